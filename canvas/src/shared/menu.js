// Popup menus on the page body: items with an optional icon, dangerous ones marked, dividers.
import { iconClass } from './icons.jsx';
import { pageRect, portal } from './page.js';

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
    entry.addEventListener('click', () => {
      close();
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
    close();
  };
  document.addEventListener('pointerdown', outside, true);
  window.addEventListener('keydown', key, true);
  window.addEventListener('wheel', close, { capture: true, passive: true });
  function close() {
    if (openMenuHandle !== close) return;
    openMenuHandle = null;
    document.removeEventListener('pointerdown', outside, true);
    window.removeEventListener('keydown', key, true);
    window.removeEventListener('wheel', close, { capture: true });
    menu.remove();
  }
  openMenuHandle = close;
  return close;
}
