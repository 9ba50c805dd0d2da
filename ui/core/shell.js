// The shell's state and its views: one copy for the page. Which view is shown, who may enter one
// (the operator screens set the guards) and what each view does when it is shown (the screens add
// their openings).
import { isConsoleUnreachable } from './bridge.js';

const VIEWS = ['home', 'weighment', 'prep', 'refinery', 'hardware', 'vehicle', 'settings'];
const PERSON_VIEWS = ['vehicle', 'weighment', 'prep', 'refinery'];
const ADMIN_VIEWS = ['settings', 'hardware'];

export const shell = {
  hardwareTest: false,
  consoleDevice: null,
  consoleTools: null,
  currentView: 'home',
  // The view last asked for: while its guard is still asking, the one it is going to; otherwise
  // the current view.
  nextView: 'home',
  returnView: 'home',
};

// Each request for a view takes the next number; one that waited for its guard changes the page
// only when no other request came after it, so the last press wins.
let requests = 0;

// Who may enter a view. The operator screens replace these with their sign-in and Console Admin
// checks; each resolves true when the view may be entered.
const guards = {
  requireOperator: async () => true,
  requireConsoleAdmin: async () => true,
};
export function setViewGuards(given) {
  Object.assign(guards, given);
}

// What each view does when it is shown; the screens add theirs, run in the order they were added.
const openings = {};
export function onViewShown(name, opening) {
  (openings[name] = openings[name] || []).push(opening);
}

// What Escape does while a view is shown. Such a view is a focus layer of the page's one stack
// while it shows, under every pop-up opened over it, and it leaves the focus where it is.
const escapes = {};
export function onViewEscape(name, handler) {
  escapes[name] = handler;
}

function markViewLayers(shown) {
  const kit = window.Dravenley;
  for (const [name, handler] of Object.entries(escapes)) {
    const element = byId(`${name}-view`);
    if (!element || !kit) continue;
    if (name === shown) {
      kit.openLayer(element, {
        onEscape: handler, trap: false, focus: false, isOpen: () => shell.currentView === name,
      });
    } else {
      kit.closeLayer(element, { keepFocus: true });
    }
  }
}

function byId(id) {
  return document.getElementById(id);
}

function holdsRecordDrawer(view) {
  return !!view.querySelector('[id$="-list-container"]:not([data-record-drawer="off"])');
}

export async function showView(name) {
  if (!VIEWS.includes(name)) return;
  const request = (requests += 1);
  shell.nextView = name;
  let allowed = true;
  if (ADMIN_VIEWS.includes(name) && !ADMIN_VIEWS.includes(shell.currentView)) allowed = await guards.requireConsoleAdmin();
  if (allowed && PERSON_VIEWS.includes(name)) allowed = await guards.requireOperator();
  if (request !== requests) return;
  if (!allowed) {
    shell.nextView = shell.currentView;
    return;
  }
  const from = shell.currentView;
  if (name === 'settings' && from !== 'hardware' && from !== 'settings') shell.returnView = from;
  shell.currentView = name;
  for (const view of VIEWS) {
    const element = byId(`${view}-view`);
    if (element) element.hidden = view !== name;
  }
  // The view left takes its pop-ups with it (lists, menus, dialogs, panels); a message still to be
  // read stays.
  if (from !== name && window.Dravenley && window.Dravenley.closeAllLayers) window.Dravenley.closeAllLayers();
  const shown = byId(`${name}-view`);
  document.body.classList.toggle('rd-locked', !!shown && holdsRecordDrawer(shown) && !!shown.querySelector('.rd-drawer'));
  byId('settings-btn').classList.toggle('is-active', name === 'settings');
  markViewLayers(name);
  // The focus left with the view it was in: it goes to the heading of the view shown, once now and
  // again once the view has drawn (a view drawn by its opening has no heading before).
  const focusView = () => {
    if (request === requests && window.Dravenley && window.Dravenley.focusView) window.Dravenley.focusView(shown);
  };
  focusView();
  for (const opening of openings[name] || []) {
    try {
      await opening();
    } catch (failure) {
      // A console that stopped is told by the shell's banner.
      if (!isConsoleUnreachable(failure)) console.error(failure);
    }
  }
  focusView();
}

// Drops the view still on its way, if any: the view shown stays.
export function stayOnView() {
  requests += 1;
  shell.nextView = shell.currentView;
}

// The host, and the port when given, of an address read as a URL; the text itself otherwise.
export function serverHost(address) {
  try {
    return new URL(address).host || address;
  } catch {
    return address;
  }
}
