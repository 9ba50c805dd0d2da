// A click that opens a menu item's work or a dialog belongs to a gesture that may go on: the
// second click of a double click, and the double click itself, land on whatever the first click
// put there (a dialog's backdrop, the board, which zooms in on a double click). They are held
// back until a new press begins.
const TYPES = ['mousedown', 'mouseup', 'click', 'dblclick'];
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

// Holds back the rest of the gesture of `event` when it is a click of the mouse.
export function holdRestOfGesture(event = window.event) {
  if (holding || !event || event.type !== 'click' || !(event.detail >= 1)) return;
  holding = true;
  for (const type of TYPES) window.addEventListener(type, hold, true);
}
