// The refinery kind: the canvas of one refinery lot on the root "refinery-flow-root", mounted at
// start, again on `soft-nav:loaded`, and for each `refinery:lot` the host sends.
import { refineryHost } from '../host.js';
import { RefineryCanvas } from '../refinery/RefineryCanvas.jsx';
import { canWrite, pageActionsOf, reactRootOf, recordOf, usersOf, whenLoaded } from './roots.js';

export const REFINERY_ROOT = 'refinery-flow-root';

let ensure = () => Promise.resolve();
const closeBoxes = new WeakMap();

// The host's Close button, made once per root element.
function hostActionsOf(root) {
  const host = refineryHost();
  if (!host) return pageActionsOf(root);
  let box = closeBoxes.get(root);
  if (!box) {
    box = document.createElement('div');
    box.className = 'action-buttons';
    const close = document.createElement('button');
    close.type = 'button';
    close.className = 'btn btn-danger';
    close.textContent = 'Close';
    close.addEventListener('click', () => {
      const current = refineryHost();
      if (current && typeof current.closeLot === 'function') current.closeLot();
    });
    box.appendChild(close);
    closeBoxes.set(root, box);
  }
  return box;
}

export function mountRefinery(root, flowId, record) {
  if (!root || !flowId) return;
  ensure();
  const person = root.getAttribute('data-flow-user') || '';
  reactRootOf(root).render(
    <RefineryCanvas key={`${flowId}:${person}`} flowId={String(flowId)} record={record} canWrite={canWrite(root)}
      users={usersOf(root)} hostActions={hostActionsOf(root)} />,
  );
}

function mountFromAttributes() {
  const root = document.getElementById(REFINERY_ROOT);
  if (!root) return;
  const lot = root.getAttribute('data-lot');
  const flowId = root.getAttribute('data-flow-id') || lot;
  mountRefinery(root, flowId, recordOf(root) || (lot ? { name: lot } : null));
}

function lotShown(event) {
  const lot = event.detail && event.detail.lot;
  if (!lot || !lot.code) return;
  mountRefinery(document.getElementById(REFINERY_ROOT), lot.code, { name: lot.code, template: lot.template, lot });
}

export function register({ ensureStyles }) {
  ensure = ensureStyles;
  whenLoaded(mountFromAttributes);
  document.addEventListener('soft-nav:loaded', mountFromAttributes);
  document.addEventListener('refinery:lot', lotShown);
}
