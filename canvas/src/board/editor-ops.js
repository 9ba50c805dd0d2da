// What each editing gesture sends: the change sets of deleting, connecting, reconnecting, moving
// an arrow's end, copying and pasting, and the tidy layout of the cards in columns.
import { change, DEFAULT_UNIT, HANDLES } from '../flow-doc.js';
import { roundPosition } from '../shared/format.js';
import { ID_PREFIX, newId } from '../shared/ids.js';

export const CARD_SIZE = { width: 280, height: 120 };
export const COLUMN_GAP = 120;
export const ROW_GAP = 48;

const idsOf = (items) => new Set(items.map((item) => (typeof item === 'string' ? item : item.id)));

// Deleting cards and arrows: an arrow goes on its own only when both its ends stay (the service
// removes a card's arrows with it).
export function deleteOps(cards, arrows, edges) {
  const gone = idsOf(cards);
  const byId = new Map(edges.map((edge) => [edge.id, edge]));
  const ops = [];
  for (const id of idsOf(arrows)) {
    const edge = byId.get(id);
    if (edge && (gone.has(edge.source) || gone.has(edge.target))) continue;
    ops.push(change.edgeRemove(id));
  }
  for (const id of gone) ops.push(change.nodeRemove(id));
  return ops;
}

export const validConnection = (connection) => !!connection && !!connection.source && !!connection.target && connection.source !== connection.target;

// A drawn arrow: the board edge and its change.
export function connectArrow(connection) {
  const id = newId(ID_PREFIX.arrow);
  const arrow = {
    id, source: connection.source, target: connection.target,
    sourceHandle: connection.sourceHandle ?? null, targetHandle: connection.targetHandle ?? null,
  };
  return { arrow, ops: [change.edgeAdd({ ...arrow, unit: DEFAULT_UNIT })] };
}

// An arrow's end moved: between the same two cards only the handles change; to other cards a new
// arrow (pass 1, the old quantity and unit) takes the old one's place.
export function reconnectOps(old, connection) {
  if (old.source === connection.source && old.target === connection.target) {
    return {
      replacement: null,
      ops: [change.edgeUpdate(old.id, { sourceHandle: connection.sourceHandle ?? null, targetHandle: connection.targetHandle ?? null })],
    };
  }
  const data = old.data || {};
  const replacement = {
    id: newId(ID_PREFIX.arrow), source: connection.source, target: connection.target,
    sourceHandle: connection.sourceHandle ?? null, targetHandle: connection.targetHandle ?? null,
    quantity: data.quantity ?? null, unit: data.unit || DEFAULT_UNIT,
  };
  return { replacement, ops: [change.edgeRemove(old.id), change.edgeAdd(replacement)] };
}

// The handle an arrow end takes for a side of the arrow panel; Right is the exit.
export const SIDE_HANDLES = { left: HANDLES.in, top: HANDLES.top, bottom: HANDLES.bottom, right: HANDLES.out };

export function sideOfHandle(handle) {
  if (handle === HANDLES.in) return 'left';
  if (handle === HANDLES.top) return 'top';
  if (handle === HANDLES.bottom) return 'bottom';
  return 'right';
}

// Moving one end of an arrow to a side: nothing when it is already there.
// An arrow without a target handle ends on the left side.
export function endSide(edge, end) {
  if (end === 'target') return sideOfHandle(edge.targetHandle ?? HANDLES.in);
  return sideOfHandle(edge.sourceHandle ?? null);
}

export function moveEndOps(edge, end, side) {
  const handle = SIDE_HANDLES[side];
  if (!handle || endSide(edge, end) === side) return [];
  const sourceHandle = end === 'source' ? handle : edge.sourceHandle ?? null;
  const targetHandle = end === 'target' ? handle : edge.targetHandle ?? null;
  return [change.edgeUpdate(edge.id, { sourceHandle, targetHandle })];
}

export function moveOps(cards) {
  return cards.map((card) => change.nodeMove({ id: card.id, x: card.position.x, y: card.position.y }));
}

// Copying: the cards the kind lets copy and the arrows between two of them.
export function copyOf(nodes, edges, canCopy, snapshot) {
  return copyOfCards(nodes.filter((node) => node.selected), edges, canCopy, snapshot);
}

// The same for the `given` cards, selected or not.
export function copyOfCards(given, edges, canCopy, snapshot) {
  const cards = given.filter((node) => canCopy(node));
  if (!cards.length) return null;
  const ids = new Set(cards.map((card) => card.id));
  return {
    cards: cards.map((card) => ({ id: card.id, position: { ...card.position }, ...snapshot(card) })),
    arrows: edges.filter((edge) => ids.has(edge.source) && ids.has(edge.target)).map((edge) => ({
      source: edge.source, target: edge.target, sourceHandle: edge.sourceHandle ?? null, targetHandle: edge.targetHandle ?? null,
      quantity: edge.data ? edge.data.quantity ?? null : null, unit: (edge.data && edge.data.unit) || DEFAULT_UNIT,
    })),
  };
}

// Placing a copy with its top-left card at `at`: new ids, the change set, and the new cards and
// arrows as the service will hold them.
export function pasteOps(copy, at) {
  const left = Math.min(...copy.cards.map((card) => card.position.x));
  const top = Math.min(...copy.cards.map((card) => card.position.y));
  const ids = new Map(copy.cards.map((card) => [card.id, newId(ID_PREFIX.card)]));
  const cards = copy.cards.map((card) => ({
    id: ids.get(card.id), type: card.type, label: card.label ?? '', data: card.data || {},
    x: roundPosition(at.x + card.position.x - left), y: roundPosition(at.y + card.position.y - top),
  }));
  const arrows = copy.arrows.map((arrow) => ({
    ...arrow, id: newId(ID_PREFIX.arrow), source: ids.get(arrow.source), target: ids.get(arrow.target),
  }));
  return { cards, arrows, ops: [...cards.map(change.nodeAdd), ...arrows.map(change.edgeAdd)] };
}

const sizeOf = (node) => ({
  width: (node.measured && node.measured.width) || node.width || CARD_SIZE.width,
  height: (node.measured && node.measured.height) || node.height || CARD_SIZE.height,
});

// The tidy layout: columns by the longest path along the arrows (the arrows that close a cycle
// left out), rows by the cards that lead in, every column centred on the tallest. Answers the new
// position of every card by id.
export function tidyPositions(nodes, edges, startIds = []) {
  const ids = nodes.map((node) => node.id);
  const known = new Set(ids);
  const out = new Map(ids.map((id) => [id, []]));
  for (const edge of edges) if (known.has(edge.source) && known.has(edge.target) && edge.source !== edge.target) out.get(edge.source).push(edge);
  const entered = new Set(edges.filter((edge) => known.has(edge.source)).map((edge) => edge.target));
  const starts = [...startIds.filter((id) => known.has(id)), ...ids.filter((id) => !entered.has(id)), ...ids];
  const state = new Map();
  const kept = [];
  for (const start of starts) {
    if (state.has(start)) continue;
    const stack = [[start, 0]];
    state.set(start, 'open');
    while (stack.length) {
      const top = stack[stack.length - 1];
      const leaving = out.get(top[0]);
      if (top[1] >= leaving.length) {
        state.set(top[0], 'done');
        stack.pop();
        continue;
      }
      const edge = leaving[top[1]];
      top[1] += 1;
      const seen = state.get(edge.target);
      if (seen === 'open') continue;
      kept.push(edge);
      if (!seen) {
        state.set(edge.target, 'open');
        stack.push([edge.target, 0]);
      }
    }
  }
  const incoming = new Map(ids.map((id) => [id, []]));
  for (const edge of kept) incoming.get(edge.target).push(edge.source);
  const column = new Map();
  const columnOf = (id, trail = new Set()) => {
    if (column.has(id)) return column.get(id);
    trail.add(id);
    let depth = 0;
    for (const from of incoming.get(id)) if (!trail.has(from)) depth = Math.max(depth, columnOf(from, trail) + 1);
    trail.delete(id);
    column.set(id, depth);
    return depth;
  };
  for (const id of ids) columnOf(id);
  const byId = new Map(nodes.map((node) => [node.id, node]));
  const columns = [];
  for (const id of ids) (columns[column.get(id)] ||= []).push(byId.get(id));
  const row = new Map();
  for (const cards of columns) {
    if (!cards) continue;
    const rank = (card) => {
      const from = incoming.get(card.id).filter((id) => row.has(id));
      return from.length ? from.reduce((sum, id) => sum + row.get(id), 0) / from.length : card.position.y / 190;
    };
    const ranked = cards.map((card) => ({ card, rank: rank(card) }));
    ranked.sort((a, b) => a.rank - b.rank || a.card.position.y - b.card.position.y);
    ranked.forEach((entry, index) => row.set(entry.card.id, index));
    cards.splice(0, cards.length, ...ranked.map((entry) => entry.card));
  }
  const heightOf = (cards) => cards.reduce((sum, card) => sum + sizeOf(card).height, 0) + ROW_GAP * (cards.length - 1);
  const tallest = Math.max(0, ...columns.filter(Boolean).map(heightOf));
  const positions = new Map();
  let x = 0;
  for (const cards of columns) {
    if (!cards) continue;
    let y = (tallest - heightOf(cards)) / 2;
    for (const card of cards) {
      positions.set(card.id, { x: Math.round(x), y: Math.round(y) });
      y += sizeOf(card).height + ROW_GAP;
    }
    x += Math.max(CARD_SIZE.width, ...cards.map((card) => sizeOf(card).width)) + COLUMN_GAP;
  }
  return positions;
}

// The cards a tidy moves (by more than 1 px), at their new places.
export function tidyMoves(nodes, edges, startIds = []) {
  const positions = tidyPositions(nodes, edges, startIds);
  return nodes.filter((node) => {
    const next = positions.get(node.id);
    return next && (Math.abs(next.x - node.position.x) > 1 || Math.abs(next.y - node.position.y) > 1);
  }).map((node) => ({ ...node, position: positions.get(node.id) }));
}
