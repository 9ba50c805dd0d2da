// Laying a lot's template out on its board once, and moving step cards along as the lot moves.
import { change } from '../flow-doc.js';
import { savedRefineryData } from '../flow-doc.js';
import { roundPosition } from '../shared/format.js';
import { isLotType, lastStatus, lookOf } from './looks.js';
import { findOutput, findRun, findStage, linkOf, list } from './model.js';

export const LOT_CARD_ID = 'lot';

export function lotCardOf(nodes) {
  return nodes.find((node) => isLotType(node.type)) || null;
}

function templateCards(template) {
  return list(template && template.cards).filter((card) => card && card.key);
}

// The change set that lays `template` out around the lot card; null when nothing is to be done.
export function layoutChanges({ nodes, edges, template, lot, flowId, looks }) {
  const existing = lotCardOf(nodes);
  if (existing && existing.data.laid) return null;
  if (existing && !template) return null;
  const marker = template ? (template.id !== undefined && template.id !== null && template.id !== '' ? String(template.id) : 'template') : 'none';
  const cards = templateCards(template);
  const lotCard = cards.find((card) => card.type === 'lot') || null;
  const code = (lot && lot.code) || flowId;
  const ops = [];
  let lotId;
  let position;
  if (existing) {
    lotId = existing.id;
    position = existing.position;
    const fields = list(existing.data.fields).length ? existing.data.fields : list(lotCard && lotCard.fields);
    const data = { ...existing.data, fields, laid: marker };
    ops.push(change.nodeUpdate({ id: lotId, label: existing.data.label || code, data: savedRefineryData(data) }));
  } else {
    lotId = LOT_CARD_ID;
    position = { x: Number(lotCard && lotCard.x) || 0, y: Number(lotCard && lotCard.y) || 0 };
    ops.push(change.nodeAdd({
      id: lotId, type: 'lot', label: code, x: position.x, y: position.y, auto: true,
      data: savedRefineryData({ fields: list(lotCard && lotCard.fields), laid: marker }),
    }));
  }
  if (!lotCard) return { ops, lotId };

  const offset = existing && lotCard ? { x: position.x - (Number(lotCard.x) || 0), y: position.y - (Number(lotCard.y) || 0) } : { x: 0, y: 0 };
  const links = list(template.links);
  const byKey = new Map(cards.map((card) => [String(card.key), card]));
  const reached = new Set([String(lotCard.key)]);
  const queue = [String(lotCard.key)];
  while (queue.length) {
    const from = queue.shift();
    for (const link of links) {
      const to = String(link.target);
      if (String(link.source) === from && byKey.has(to) && !reached.has(to)) {
        reached.add(to);
        queue.push(to);
      }
    }
  }
  const onBoard = new Set(nodes.map((node) => node.id));
  for (const card of cards) {
    const key = String(card.key);
    if (!reached.has(key) || card.type === 'lot' || onBoard.has(key)) continue;
    const look = lookOf(looks, card.type);
    ops.push(change.nodeAdd({
      id: key, type: card.type, label: card.label || look.label,
      x: roundPosition((Number(card.x) || 0) + offset.x), y: roundPosition((Number(card.y) || 0) + offset.y),
      data: savedRefineryData({ fields: list(card.fields), status: look.statuses[0].key }),
    }));
  }
  const arrows = new Set(edges.map((edge) => edge.id));
  const end = (key) => (String(key) === String(lotCard.key) ? lotId : String(key));
  // An arrow needs a card at both ends: a link that touches a card not laid out (and not on the
  // board) is left out, so that it cannot make the service refuse the whole layout.
  const cardsThere = new Set([...onBoard, lotId, ...[...reached].filter((key) => byKey.get(key)?.type !== 'lot')]);
  links.forEach((link, index) => {
    const id = `l-${flowId}-${index + 1}`;
    if (arrows.has(id)) return;
    if (!cardsThere.has(end(link.source)) || !cardsThere.has(end(link.target))) return;
    ops.push(change.edgeAdd({ id, source: end(link.source), sourceHandle: 'out', target: end(link.target), targetHandle: 'in' }));
  });
  return { ops, lotId };
}

// A card linked to an output recorded on this console keeps the output's server id once the lot
// lists it uploaded: the console's reference of it is not kept for ever.
function uploadedOutput(link, lot) {
  if (typeof link.output_id !== 'string' || !link.output_id.startsWith('ref:')) return null;
  const found = findOutput(lot, link.output_id);
  const id = found && found.output.id;
  return id !== undefined && id !== null && id !== '' && !String(id).startsWith('ref:') ? id : null;
}

// Step cards whose stage is done (or, linked to a run only, whose run is closed) move to their
// look's last status; a card linked to an uploaded output takes its server id. Answers each card's
// change: its id and a function of its latest data giving the new data.
export function followChanges(nodes, lot, looks) {
  const changes = [];
  for (const node of nodes) {
    const link = linkOf(node.data);
    const uploaded = uploadedOutput(link, lot);
    if (uploaded !== null) {
      changes.push({ id: node.id, patch: (data) => ({ ...data, link: { ...linkOf(data), output_id: uploaded } }) });
      continue;
    }
    if (!link.run_id || link.output_id) continue;
    let finished;
    if (link.stage_id) {
      const found = findStage(lot, link.stage_id);
      finished = !!found && found.stage.status === 'DONE';
    } else {
      const run = findRun(lot, link.run_id);
      finished = !!run && run.status === 'CLOSED';
    }
    const last = lastStatus(lookOf(looks, node.type)).key;
    if (finished && node.data.status !== last) changes.push({ id: node.id, patch: { status: last } });
  }
  return changes;
}
