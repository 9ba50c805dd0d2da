// The flow document as the board holds it: cards and arrows read from the service become board
// nodes and edges, and each change travels in a change set as one of the change kinds below.
import { MarkerType } from '@xyflow/react';
import { roundPosition } from './shared/format.js';

export const EDGE_TYPE = 'quantity';
export const DEFAULT_UNIT = 'kg';
// Where an arrow may end on a card: the left side, the top, the bottom, and the card's exit.
export const HANDLES = { in: 'in', top: 'top', bottom: 'bottom', out: 'out', templateOut: 'next' };

function isSet(value) {
  if (value === null || value === undefined || value === '') return false;
  if (Array.isArray(value)) return value.length > 0;
  return true;
}

function hasEntries(value) {
  return !!value && typeof value === 'object' && Object.keys(value).length > 0;
}

function pick(data, keys) {
  const saved = {};
  for (const key of keys) if (isSet(data[key])) saved[key] = data[key];
  return saved;
}

// What a card's data holds when it is sent, by kind: only the keys that are set.
export function savedRefineryData(data = {}) {
  const saved = pick(data, ['fields']);
  if (hasEntries(data.values)) saved.values = data.values;
  Object.assign(saved, pick(data, ['status', 'step_status', 'shared_with', 'laid']));
  if (hasEntries(data.link)) saved.link = data.link;
  Object.assign(saved, pick(data, ['owner']));
  return saved;
}

export function savedBoardData(data = {}) {
  const saved = pick(data, ['fields', 'standard']);
  if (hasEntries(data.values)) saved.values = data.values;
  if (data.done === true) saved.done = true;
  return saved;
}

export function savedExampleData(data = {}, firstStatus = '') {
  const saved = pick(data, ['fields', 'standard']);
  if (hasEntries(data.values)) saved.values = data.values;
  if (isSet(data.status) && data.status !== firstStatus) saved.status = data.status;
  return saved;
}

// A card of the service as a board node; `mapData` is the kind's reading of the card's data.
export function cardToNode(card, mapData = (data) => ({ ...data })) {
  const position = card.position || {};
  return {
    id: String(card.id),
    type: card.type,
    position: { x: Number(position.x) || 0, y: Number(position.y) || 0 },
    data: { ...mapData(card.data || {}, card), addedAt: card.created_at, addedBy: card.created_by },
  };
}

// An arrow of the service as a board edge: the quantity line with a closed head at its end.
export function arrowToEdge(arrow) {
  const data = arrow.data || {};
  return {
    id: String(arrow.id),
    source: String(arrow.source),
    target: String(arrow.target),
    sourceHandle: arrow.sourceHandle ?? null,
    targetHandle: arrow.targetHandle ?? null,
    type: EDGE_TYPE,
    markerEnd: { type: MarkerType.ArrowClosed, width: 16, height: 16 },
    deletable: true,
    data: {
      ...data,
      quantity: data.quantity ?? null,
      unit: data.unit || DEFAULT_UNIT,
      iteration: data.iteration || 1,
    },
  };
}

// The change kinds of a change set.
export const change = {
  nodeAdd: ({ id, type, label, x, y, data, auto }) => {
    const op = { kind: 'node.add', id, type, label, x: roundPosition(x), y: roundPosition(y), data };
    if (auto) op.auto = true;
    return op;
  },
  nodeMove: ({ id, x, y }) => ({ kind: 'node.move', id, x: roundPosition(x), y: roundPosition(y) }),
  nodeUpdate: ({ id, label, data }) => ({ kind: 'node.update', id, label, data }),
  nodeRemove: (id) => ({ kind: 'node.remove', id }),
  edgeAdd: ({ id, source, sourceHandle, target, targetHandle, quantity, unit }) => {
    const op = { kind: 'edge.add', id, source, sourceHandle, target, targetHandle };
    if (quantity !== undefined && quantity !== null) op.quantity = quantity;
    if (unit) op.unit = unit;
    return op;
  },
  edgeUpdate: (id, fields) => ({ kind: 'edge.update', id, ...fields }),
  edgeRemove: (id) => ({ kind: 'edge.remove', id }),
  flowRename: (name) => ({ kind: 'flow.rename', name }),
  undo: () => ({ kind: 'undo' }),
};
