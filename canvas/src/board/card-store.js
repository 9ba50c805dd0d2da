// The latest data of every card this page knows, per flow, kept outside the canvases: a card's
// update starts from what the last update of it left, not from the copy a canvas held when the
// work began (a step that ends after its canvas was left, three fields filled in the same moment).
// Every canvas showing the flow hears each update; a read of the service that began before a
// card's last update keeps that update for the card.
const flows = new Map();

function flowOf(flowId) {
  const key = String(flowId);
  let flow = flows.get(key);
  if (!flow) {
    flow = { cards: new Map(), clock: 0, listeners: new Set() };
    flows.set(key, flow);
  }
  return flow;
}

// The mark a read takes as it starts (see `takeRead`).
export function readMark(flowId) {
  return flowOf(flowId).clock;
}

// The cards a read gave, begun at `mark`: each becomes the card's latest data, unless the card was
// updated here since the read began; that card keeps its update. Answers the cards to show.
export function takeRead(flowId, mark, nodes) {
  const flow = flowOf(flowId);
  return nodes.map((node) => {
    const held = flow.cards.get(node.id);
    if (held && held.written > mark) return { ...node, data: { ...node.data, ...held.data } };
    flow.cards.set(node.id, { data: node.data, written: held ? held.written : 0 });
    return node;
  });
}

// The card's latest data, else `fallback`.
export function latestData(flowId, id, fallback) {
  const held = flowOf(flowId).cards.get(id);
  return held ? held.data : fallback;
}

// Updates a card: `change` is the fields to lay over its latest data, or a function of that data
// giving the new data. Every canvas of the flow hears it; answers the new data.
export function writeCard(flowId, id, fallback, change) {
  const flow = flowOf(flowId);
  const base = latestData(flowId, id, fallback) || {};
  const data = typeof change === 'function' ? change(base) : { ...base, ...change };
  flow.clock += 1;
  flow.cards.set(id, { data, written: flow.clock });
  for (const listener of flow.listeners) listener(id, data);
  return data;
}

// Forgets a card (removed from the board).
export function forgetCard(flowId, id) {
  flowOf(flowId).cards.delete(id);
}

// `listener(id, data)` hears every card update of the flow; answers the function that stops it.
export function listenCards(flowId, listener) {
  const flow = flowOf(flowId);
  flow.listeners.add(listener);
  return () => flow.listeners.delete(listener);
}
