// Popup menus on the page body: items with an optional icon, dangerous ones marked, dividers.
import { focusLeftWith, rememberOpener } from './focus.js';
import { guardMovedFocus, holdRestOfGesture } from './gesture.js';
import { iconClass } from './icons.jsx';
import { closeUnderLayer, closeWithPage, pageRect, portal } from './page.js';
import { placeBox } from './place.js';

let openMenuHandle = null;

// Where the menu's bottom goes when it opens upward: as far above the trigger as `y` is below it,
// or, for a menu beside the trigger (its top at the trigger's), level with the trigger's bottom.
function upwardEdge(y, trigger) {
  if (!trigger) return y;
  const r = pageRect(trigger);
  return y >= r.bottom ? r.top - (y - r.bottom) : r.bottom;
}

// `items`: { label, icon, danger, disabled, onSelect } or { divider: true }. The menu's top left
// corner is at `x`, `y`; with `right` instead of `x`, its right edge is there. Page coordinates.
// A menu that does not fit there opens upward from its trigger, else moves into the window and
// scrolls inside. Returns a close function.
export function openMenu({ x, right, y, items = [], label = '', trigger = null }) {
  if (openMenuHandle) openMenuHandle();
  const menu = portal('div', 'ra-menu ra-menu--open');
  menu.setAttribute('role', 'menu');
  if (label) menu.setAttribute('aria-label', label);
  for (const item of items) {
    if (item.divider) {
      const line = document.createElement('div');
      line.className = 'ra-divider';
      line.setAttribute('role', 'separator');
      menu.appendChild(line);
      continue;
    }
    const entry = document.createElement('button');
    entry.type = 'button';
    entry.className = `ra-item${item.danger ? ' ra-item--danger' : ''}`;
    entry.setAttribute('role', 'menuitem');
    entry.disabled = !!item.disabled;
    if (item.icon) {
      const icon = document.createElement('span');
      icon.className = iconClass(item.icon);
      icon.setAttribute('aria-hidden', 'true');
      entry.appendChild(icon);
    }
    const text = document.createElement('span');
    text.textContent = item.label;
    entry.appendChild(text);
    // The choice gives the focus back to the menu's button first, so that what the item opens
    // (a dialog) hands it back there when it closes; the rest of the press (a double click, a
    // second Enter) is held back from the button and from what the item opens.
    entry.addEventListener('click', (event) => {
      holdRestOfGesture(event);
      close({ refocus: true });
      guardMovedFocus();
      if (item.onSelect) item.onSelect();
    });
    menu.appendChild(entry);
  }
  placeBox(menu, { below: y, above: upwardEdge(y, trigger), left: x, right });
  const outside = (event) => {
    if (!menu.contains(event.target) && !(trigger && trigger.contains(event.target))) close();
  };
  // Escape closes the menu and nothing else: the key stops here, before the board, the card the
  // menu's button sits in or the page hears it.
  const key = (event) => {
    if (event.key !== 'Escape') return;
    event.preventDefault();
    event.stopImmediatePropagation();
    close({ refocus: true });
  };
  // A wheel turn closes it, unless the wheel scrolls the menu itself (one taller than the window).
  const wheel = (event) => {
    if (menu.contains(event.target) && menu.scrollHeight > menu.clientHeight) return;
    close();
  };
  document.addEventListener('pointerdown', outside, true);
  window.addEventListener('keydown', key, true);
  window.addEventListener('wheel', wheel, { capture: true, passive: true });
  const unhear = closeWithPage(close);
  const unheed = closeUnderLayer(close);
  const back = rememberOpener(trigger || document.activeElement);
  // A press outside leaves the focus where the press put it; otherwise a focus left in the menu (or
  // nowhere) goes back to the button that opened it.
  function close(how) {
    if (openMenuHandle !== close) return;
    openMenuHandle = null;
    document.removeEventListener('pointerdown', outside, true);
    window.removeEventListener('keydown', key, true);
    window.removeEventListener('wheel', wheel, { capture: true });
    unhear();
    unheed();
    const refocus = (how && how.refocus) || focusLeftWith(menu);
    const inside = menu.contains(document.activeElement);
    menu.remove();
    if (refocus || inside) back();
  }
  openMenuHandle = close;
  return close;
}
