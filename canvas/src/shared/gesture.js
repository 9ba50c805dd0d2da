// A press that opens a menu item's work or a dialog belongs to a gesture that may go on, and the
// rest of it must not land on what the press put there.
//
// The mouse: the second click of a double click, and the double click itself, land on whatever the
// first click put under the pointer (a dialog's backdrop, the board, which zooms in on a double
// click). They are held back until a new press begins.
//
// The keys: a control a layer puts the focus on (a dialog's confirm button, its first field, the
// button a closed menu or dialog gives the focus back to) takes no Enter or Space within the
// double-click time of the move, nor the repeats of a key held down since before it, however long.
// The root element carries data-focus-guard while that time runs. A key of another kind (Tab,
// Escape) or a press after that time is the person's own and works as usual.
//
// In the console's window the UI kit already guards every focus a press moves, the canvas's
// included; the keys are then left to it (two guards would each hold the key the other let pass).
// The canvas keeps its own for a page without the kit.

// The double-click time of the desktop (Windows' default).
export const DOUBLE_CLICK_MS = 500;

const TYPES = ['mousedown', 'mouseup', 'click', 'dblclick'];
const PRESS_KEYS = new Set(['Enter', ' ', 'Spacebar']);
let holding = false;

function hold(event) {
  if (event.type === 'mousedown' && event.detail <= 1) {
    stopHolding();
    return;
  }
  if (event.type === 'dblclick' || event.detail >= 2) {
    event.preventDefault();
    event.stopImmediatePropagation();
  }
}

function stopHolding() {
  holding = false;
  for (const type of TYPES) window.removeEventListener(type, hold, true);
}

function startHolding() {
  if (holding) return;
  holding = true;
  for (const type of TYPES) window.addEventListener(type, hold, true);
}

// Holds back the rest of the gesture of `event` when it is a click of the mouse.
export function holdRestOfGesture(event = window.event) {
  if (!event || event.type !== 'click' || !(event.detail >= 1)) return;
  startHolding();
}

// A toggle turns once a gesture: a second press within the double-click time of the press that
// turned it (the second click of a double click, a second Enter or Space) would only turn it back,
// and leaves it as the first press left it. A press that follows other presses (the panel closed
// by its own button, then the toggle pressed again) is a gesture of its own and turns it. `last`
// is a ref holding when it turned last, and after how many presses.
export function turnOnce(last, turn) {
  return (...args) => {
    const now = performance.now();
    const was = last.current;
    if (was && now - was.at < DOUBLE_CLICK_MS && presses - was.presses <= 1) return;
    last.current = { at: now, presses };
    turn(...args);
  };
}

// ---- the keys ----

// The last press, by a key or by the pointer, and the press keys down now.
let lastPress = { by: null, at: -Infinity };
const keysDown = new Set();
// { at: the control guarded, since: when the move came, keys: press keys held since before it }
let guard = null;
let guardTimer = 0;

// How many presses have begun: pointer presses, and Enter or Space put down.
let presses = 0;

function notePress(event) {
  if (event.type === 'pointerdown' || event.type === 'mousedown') {
    if (event.type === 'pointerdown') presses += 1;
    lastPress = { by: 'pointer', at: performance.now() };
    return;
  }
  if (!PRESS_KEYS.has(event.key)) return;
  if (event.type === 'keydown') {
    keysDown.add(event.key);
    if (!event.repeat) {
      presses += 1;
      lastPress = { by: 'key', at: performance.now() };
    }
  } else {
    keysDown.delete(event.key);
    // Space presses a button when it is let go.
    lastPress = { by: 'key', at: performance.now() };
  }
}

// A field that takes typed text: a blank typed there is no press (Enter still is: it sends its form).
function typesText(element) {
  if (!element || !element.matches) return false;
  if (element.isContentEditable || element.matches('textarea')) return true;
  return element.matches('input') && !/^(button|submit|reset|checkbox|radio|image|file|color|range|hidden)$/.test(element.type);
}

function endGuardTime() {
  guardTimer = 0;
  document.documentElement.removeAttribute('data-focus-guard');
  if (guard && !guard.keys.size) guard = null;
}

function dropGuard() {
  guard = null;
  if (guardTimer) {
    clearTimeout(guardTimer);
    endGuardTime();
  }
}

// The UI kit's guard, when the page has it.
function kitGuard() {
  const kit = typeof window !== 'undefined' ? window.Dravenley : null;
  return kit && typeof kit.guardFocus === 'function' ? kit.guardFocus : null;
}

function guardKeys(event) {
  if (!guard || !PRESS_KEYS.has(event.key)) return;
  if (!guard.at.isConnected || document.activeElement !== guard.at) {
    dropGuard();
    return;
  }
  if (event.key !== 'Enter' && typesText(guard.at)) return;
  let refused = performance.now() - guard.since < DOUBLE_CLICK_MS;
  if (guard.keys.has(event.key)) {
    refused = true;
    if (event.type === 'keyup') {
      guard.keys.delete(event.key);
      if (!guard.keys.size && !guardTimer) guard = null;
    }
  }
  if (!refused) return;
  event.preventDefault();
  event.stopImmediatePropagation();
}

if (typeof window !== 'undefined') {
  // Every press is noted, the refused ones too, before the guard hears it.
  for (const type of ['keydown', 'keyup', 'pointerdown', 'mousedown']) window.addEventListener(type, notePress, true);
  for (const type of ['keydown', 'keypress', 'keyup']) window.addEventListener(type, guardKeys, true);
  // A page hidden meanwhile never hears the key let go.
  window.addEventListener('blur', () => keysDown.clear());
}

// A layer has just put the focus on `element` (a dialog opening on it, a closed layer giving it
// back): the rest of the press that led here does not reach it. By a key, or with a press key
// held: that key's repeats and any Enter or Space within the double-click time are refused there.
// By the mouse: the rest of its double click is held back.
export function guardMovedFocus(element = document.activeElement) {
  const now = performance.now();
  const recent = now - lastPress.at < DOUBLE_CLICK_MS;
  if (recent && lastPress.by === 'pointer') startHolding();
  if (!element || element === document.body || element === document.documentElement) return;
  const kitGuardFocus = kitGuard();
  if (kitGuardFocus) {
    kitGuardFocus(element);
    return;
  }
  const held = new Set(keysDown);
  const byKey = recent && lastPress.by === 'key';
  if (!byKey && !held.size) return;
  guard = { at: element, since: byKey ? now : -Infinity, keys: held };
  if (!byKey) return;
  document.documentElement.setAttribute('data-focus-guard', '');
  clearTimeout(guardTimer);
  guardTimer = setTimeout(endGuardTime, DOUBLE_CLICK_MS);
}
