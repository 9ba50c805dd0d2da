// Popup menus on the page body: items with an optional icon, dangerous ones marked, dividers.
import { focusLeftWith, rememberOpener } from './focus.js';
import { holdRestOfGesture } from './gesture.js';
import { iconClass } from './icons.jsx';
import { closeWithPage, pageRect, portal } from './page.js';

let openMenuHandle = null;

// Keeps a menu at least this far from the window's left edge when it is placed by its right edge.
const EDGE_GAP = 8;

// `items`: { label, icon, danger, disabled, onSelect } or { divider: true }. The menu's top left
// corner is at `x`, `y`; with `right` instead of `x`, its right edge is there (at least 8 px from the
// window's left edge). Page coordinates. Returns a close function.
export function openMenu({ x, right, y, items = [], label = '', trigger = null }) {
  if (openMenuHandle) openMenuHandle();
  const menu = portal('div', 'ra-menu ra-menu--open');
  menu.setAttribute('role', 'menu');
  if (label) menu.setAttribute('aria-label', label);
  menu.style.left = `${x ?? 0}px`;
  menu.style.top = `${y}px`;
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
    // (a dialog) hands it back there when it closes; the rest of a double click is held back.
    entry.addEventListener('click', (event) => {
      holdRestOfGesture(event);
      close({ refocus: true });
      if (item.onSelect) item.onSelect();
    });
    menu.appendChild(entry);
  }
  if (right !== undefined && right !== null) menu.style.left = `${Math.max(EDGE_GAP, right - pageRect(menu).width)}px`;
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
  document.addEventListener('pointerdown', outside, true);
  window.addEventListener('keydown', key, true);
  window.addEventListener('wheel', close, { capture: true, passive: true });
  const unhear = closeWithPage(close);
  const back = rememberOpener(trigger || document.activeElement);
  // A press outside leaves the focus where the press put it; otherwise a focus left in the menu (or
  // nowhere) goes back to the button that opened it.
  function close(how) {
    if (openMenuHandle !== close) return;
    openMenuHandle = null;
    document.removeEventListener('pointerdown', outside, true);
    window.removeEventListener('keydown', key, true);
    window.removeEventListener('wheel', close, { capture: true });
    unhear();
    const refocus = (how && how.refocus) || focusLeftWith(menu);
    const inside = menu.contains(document.activeElement);
    menu.remove();
    if (refocus || inside) back();
  }
  openMenuHandle = close;
  return close;
}
