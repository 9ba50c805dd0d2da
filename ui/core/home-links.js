// What the tool screens lend Home once they are loaded: the purpose labels of the vehicle-entry
// setup, the Refinery's visible actions, and how each opens one record; and what Settings draws each
// time Home has read the tools. Without them Home reads the back end itself and a row opens its
// tool's list. Home builds on those screens, so they plug in here instead of importing Home.
import { invoke } from './bridge.js';

export const homeLinks = {
  purposeLabel: null,
  refineryActions: async () => {
    const answer = await invoke('refinery_actions');
    return Array.isArray(answer) ? answer : (answer && answer.actions) || [];
  },
  openVehicleEntry: null,
  openWeighment: null,
  openRefineryLot: null,
  toolsRead: null,
};

// A record Home opened on its tool's screen: Home's row is gone once that screen shows, so the "⋯"
// of the record's row there takes the focus before the record opens, and has it back when the
// record closes. A row filtered out or on another page leaves the focus where it is.
export function focusRowMenu(body, isTheRow) {
  const kit = window.Dravenley;
  if (!body || !kit) return;
  kit.rowActions.settle();
  const row = [...body.querySelectorAll(':scope > tr')].find(isTheRow);
  const menu = row && row.querySelector('.ra-trigger');
  if (menu && menu.getClientRects().length) menu.focus({ preventScroll: true });
}
