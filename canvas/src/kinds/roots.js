// What every kind reads from its root element and the page around it.
import { createRoot } from 'react-dom/client';
import { parseJson } from '../host.js';

const reactRoots = new WeakMap();

// One React root per root element, kept for the element's lifetime.
export function reactRootOf(element) {
  let root = reactRoots.get(element);
  if (!root) {
    root = createRoot(element);
    reactRoots.set(element, root);
  }
  return root;
}

// Runs `start` once the document has loaded (at once when it already has).
export function whenLoaded(start) {
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start, { once: true });
  else start();
}

function asObject(value) {
  return value && typeof value === 'object' && !Array.isArray(value) ? value : {};
}

// Person id to name: the JSON of "refinery-flow-users", else the root's data-users, else empty.
export function usersOf(root) {
  const element = document.getElementById('refinery-flow-users');
  if (element) return asObject(parseJson(element.textContent, {}));
  if (root && root.hasAttribute('data-users')) return asObject(parseJson(root.getAttribute('data-users'), {}));
  return {};
}

// The record a root carries: its data-record JSON, none when unreadable.
export function recordOf(root) {
  const record = parseJson(root.getAttribute('data-record'), null);
  return record && typeof record === 'object' && !Array.isArray(record) ? record : null;
}

export function canWrite(root) {
  return root.getAttribute('data-can-write') === 'true';
}

// The page's own action buttons: the first `data-canvas-actions` element inside the root's
// nearest ancestor that holds one (the body and above are not searched).
export function pageActionsOf(root) {
  for (let node = root.parentElement; node && node !== document.body && node !== document.documentElement; node = node.parentElement) {
    const found = node.querySelector('[data-canvas-actions]');
    if (found) return found;
  }
  return null;
}
