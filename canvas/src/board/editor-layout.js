// A person's own arrangement of the cards, kept on this PC for kinds that ask for it: card id to
// position under "flow-layout:<flow>:<user>". Unreadable values count as empty; failed writes are
// ignored.
import { layoutUser, parseJson } from '../host.js';
import { roundPosition } from '../shared/format.js';

export function layoutKey(flowId) {
  return `flow-layout:${flowId}:${layoutUser()}`;
}

export function readLayout(flowId) {
  let text = null;
  try {
    text = window.localStorage.getItem(layoutKey(flowId));
  } catch {
    return {};
  }
  const value = parseJson(text, {});
  return value && typeof value === 'object' && !Array.isArray(value) ? value : {};
}

export function storeLayout(flowId, cards) {
  const layout = readLayout(flowId);
  for (const card of cards) layout[card.id] = { x: roundPosition(card.position.x), y: roundPosition(card.position.y) };
  try {
    window.localStorage.setItem(layoutKey(flowId), JSON.stringify(layout));
  } catch {
    // A full or blocked storage keeps the service's positions.
  }
}

// A card node at its stored position when it has one.
export function placed(node, layout) {
  const spot = layout[node.id];
  if (!spot || !Number.isFinite(Number(spot.x)) || !Number.isFinite(Number(spot.y))) return node;
  return { ...node, position: { x: Number(spot.x), y: Number(spot.y) } };
}

// A kind's card mapping with the person's stored positions laid over it.
export function withPersonalLayout(mapCard, flowId) {
  return (card) => placed(mapCard(card), readLayout(flowId));
}
