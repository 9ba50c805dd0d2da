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
