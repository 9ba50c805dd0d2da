// Whether something above the board owns the keyboard: a dialog of the canvas, or a layer of the
// page around it (the console's message, its dialogs, side panel, record drawer, windows). While
// one is open, no key of the board does anything.
import { dialogOpen } from './dialogs.js';

const PAGE_LAYERS = [
  '#noticeModal:not([hidden])', '.modal.is-open', '#slidePanel.is-open',
  '.rd-backdrop--open', '#paper-sim:not([hidden])',
].join(', ');

function shown(element) {
  return element.getClientRects().length > 0 && getComputedStyle(element).visibility !== 'hidden';
}

// `board`: the board's element; a layer that holds the board itself does not count.
export function pageLayerOpen(board = null) {
  return [...document.querySelectorAll(PAGE_LAYERS)].some((layer) => shown(layer) && !(board && layer.contains(board)));
}

export function layerOverBoard(board = null) {
  return dialogOpen() || pageLayerOpen(board);
}

// React Flow deletes the selection on Delete or Backspace heard anywhere on the document. This
// listener, on the document before any board's, keeps those keys from every board while a layer
// is open (the layer's own fields still get them: they are heard before the document).
if (typeof document !== 'undefined') {
  document.addEventListener('keydown', (event) => {
    if ((event.key === 'Delete' || event.key === 'Backspace') && layerOverBoard()) event.stopImmediatePropagation();
  });
}
