// The refinery kind's own words for its history: a template laid out with the lot card reads as
// one line, and the steps a card went through read as what happened in the refinery.
import { formatNumber } from '../shared/format.js';
import { HIDDEN } from './describe.js';

// The lot card is a card of type lot, or start.
const LOT_TYPES = ['lot', 'start'];
const hasValue = (value) => value !== null && value !== undefined && value !== '';
const linkOf = (side) => (side && side.data && side.data.link && typeof side.data.link === 'object' ? side.data.link : {});
const dataOf = (side) => (side && side.data && typeof side.data === 'object' ? side.data : {});

function statusLabel(cardTypes, type, key) {
  const own = cardTypes.find((entry) => entry && entry.key === type);
  const inOwn = own && Array.isArray(own.statuses) ? own.statuses.find((status) => status && status.key === key) : null;
  if (inOwn && inOwn.label) return inOwn.label;
  for (const entry of cardTypes) {
    const found = Array.isArray(entry && entry.statuses) ? entry.statuses.find((status) => status && status.key === key) : null;
    if (found && found.label) return found.label;
  }
  return String(key);
}

// A describer for one reading of the list (it remembers the laying group and the cards' types).
// `cardTypes`: the lot template's card types.
export function refineryTexts(cardTypes = []) {
  const types = new Map();
  let layingGroup = null;
  const laid = (data) => hasValue(data.laid) && data.laid !== 'none';
  return (event, context) => {
    const payload = event.payload && typeof event.payload === 'object' ? event.payload : {};
    const group = hasValue(payload.group) ? payload.group : null;
    if (event.kind === 'node.add') {
      if (payload.node !== undefined) types.set(String(payload.node), payload.type);
      if (LOT_TYPES.includes(payload.type)) {
        layingGroup = group;
        return laid(payload.data || {}) ? 'Laid out the template' : `Put lot ${payload.label ?? ''} on the canvas`;
      }
      return group !== null && group === layingGroup ? HIDDEN : null;
    }
    if (event.kind === 'edge.add') return group !== null && group === layingGroup ? HIDDEN : null;
    if (event.kind !== 'node.update') return null;
    const before = payload.before || {};
    const after = payload.after || {};
    const card = context.card(payload.node);
    const type = types.get(String(payload.node));
    if (laid(dataOf(after)) && dataOf(after).laid !== dataOf(before).laid) {
      layingGroup = group;
      return 'Laid out the template';
    }
    const was = linkOf(before);
    const is = linkOf(after);
    if (hasValue(is.run_id) && is.run_id !== was.run_id && !hasValue(is.stage_id)) return `Started batch ${is.run_code || after.label || ''}`;
    if (hasValue(is.output_id) && is.output_id !== was.output_id) {
      // The output recorded here taking the server's id once uploaded is the same output again.
      if (String(was.output_id ?? '').startsWith('ref:')) return HIDDEN;
      return `Recorded the output of ${card}`;
    }
    if (hasValue(is.stage_id) && is.stage_id !== was.stage_id) return `Ran the process ${card}`;
    if (hasValue(is.loss_kg) && is.loss_kg !== was.loss_kg) return `Recorded a loss of ${formatNumber(is.loss_kg)} kg on ${card}`;
    if (hasValue(dataOf(after).status) && dataOf(after).status !== dataOf(before).status) {
      return `Moved ${card} to ${statusLabel(cardTypes, type, dataOf(after).status)}`;
    }
    if ((before.label ?? '') === (after.label ?? '') && JSON.stringify(dataOf(before)) !== JSON.stringify(dataOf(after))) return `Filled in ${card}`;
    return null;
  };
}
