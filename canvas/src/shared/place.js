// Where a menu or a list opened from a button goes, so that each of its entries can be reached:
// below the button when it fits there, else above it when it fits there, else moved into the
// window, no higher than the window (less a margin each side), scrolling inside.
import { pageRect, pageViewport } from './page.js';

export const WINDOW_MARGIN = 8;

// A box sized by its content: the padding and border its maximum height leaves out.
function frameOf(box) {
  const style = getComputedStyle(box);
  if (style.boxSizing === 'border-box') return 0;
  return ['paddingTop', 'paddingBottom', 'borderTopWidth', 'borderBottomWidth']
    .reduce((sum, side) => sum + (parseFloat(style[side]) || 0), 0);
}

// `box`: the element placed (fixed, on the page body). `below`: its top when it opens downward;
// `above`: its bottom when it opens upward (page coordinates). `left`, or `right` for a box whose
// right edge is given: kept at least the margin inside the window. `limit`: a height it never
// passes (its own, as the caller sets it). Returns { top, left, maxHeight, upward }.
export function placeBox(box, { below, above, left, right, limit = Infinity }) {
  const view = pageViewport();
  box.style.maxHeight = Number.isFinite(limit) ? `${limit - frameOf(box)}px` : '';
  const { width, height } = pageRect(box);
  const bottomEdge = view.height - WINDOW_MARGIN;
  let top;
  let maxHeight = Number.isFinite(limit) ? limit : null;
  let upward = false;
  if (below + height <= bottomEdge) top = below;
  else if (above - height >= WINDOW_MARGIN) {
    top = above - height;
    upward = true;
  } else {
    const room = view.height - 2 * WINDOW_MARGIN;
    if (height > room) maxHeight = room;
    top = Math.max(WINDOW_MARGIN, Math.min(below, bottomEdge - Math.min(height, room)));
  }
  const start = right !== undefined && right !== null ? right - width : left;
  const x = Math.max(WINDOW_MARGIN, Math.min(start ?? 0, view.width - width - WINDOW_MARGIN));
  box.style.top = `${top}px`;
  box.style.left = `${x}px`;
  box.style.maxHeight = maxHeight === null ? '' : `${maxHeight - frameOf(box)}px`;
  return { top, left: x, maxHeight, upward };
}
