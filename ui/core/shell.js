// The shell's state and its views: one copy for the page. Which view is shown, who may enter one
// (the operator screens set the guards) and what each view does when it is shown (the screens add
// their openings).
const VIEWS = ['home', 'weighment', 'prep', 'refinery', 'hardware', 'vehicle', 'settings'];
const PERSON_VIEWS = ['vehicle', 'weighment', 'prep', 'refinery'];
const ADMIN_VIEWS = ['settings', 'hardware'];

export const shell = {
  hardwareTest: false,
  consoleDevice: null,
  consoleTools: null,
  currentView: 'home',
  returnView: 'home',
};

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

function byId(id) {
  return document.getElementById(id);
}

function holdsRecordDrawer(view) {
  return !!view.querySelector('[id$="-list-container"]:not([data-record-drawer="off"])');
}

export async function showView(name) {
  if (!VIEWS.includes(name)) return;
  const from = shell.currentView;
  if (ADMIN_VIEWS.includes(name) && !ADMIN_VIEWS.includes(from)) {
    if (!(await guards.requireConsoleAdmin())) return;
  }
  if (PERSON_VIEWS.includes(name)) {
    if (!(await guards.requireOperator())) return;
  }
  if (name === 'settings' && from !== 'hardware') shell.returnView = from;
  shell.currentView = name;
  for (const view of VIEWS) {
    const element = byId(`${view}-view`);
    if (element) element.hidden = view !== name;
  }
  const shown = byId(`${name}-view`);
  document.body.classList.toggle('rd-locked', !!shown && holdsRecordDrawer(shown) && !!shown.querySelector('.rd-drawer'));
  byId('settings-btn').classList.toggle('is-active', name === 'settings');
  for (const opening of openings[name] || []) {
    try {
      await opening();
    } catch (failure) {
      console.error(failure);
    }
  }
}

// The host, and the port when given, of an address read as a URL; the text itself otherwise.
export function serverHost(address) {
  try {
    return new URL(address).host || address;
  } catch {
    return address;
  }
}
