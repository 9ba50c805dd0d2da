// One mounted canvas's copy of its flow: the first load ensures the flow exists, every load reads
// it again, and change sets go to the service one at a time, in order, each with the version last
// known.
import { applyEdgeChanges, applyNodeChanges } from '@xyflow/react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { arrowToEdge, cardToNode } from '../flow-doc.js';
import { listenCards, readMark, takeRead, writeCard } from './card-store.js';
import { api } from '../service.js';
import { toast } from '../shared/toast.js';

const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);
// The list it had when every item is the very one it had, in order; else the merged list.
const unchanged = (current, merged) =>
  (merged.length === current.length && merged.every((item, index) => item === current[index]) ? current : merged);

// The board's cards after a load: merged by id into what the board holds, so that a reload keeps
// what the person holds. A card that is still the same keeps its object (nothing redraws); a changed
// one takes the service's fields over its own, keeping its selection and measured size; a card
// being dragged stays under the pointer. Cards the service no longer has go.
export function mergeNodes(current, fresh) {
  const held = new Map(current.map((node) => [node.id, node]));
  return unchanged(current, fresh.map((node) => {
    const was = held.get(node.id);
    if (!was) return node;
    const position = was.dragging ? was.position : node.position;
    if (Object.keys(node).every((key) => same(was[key], key === 'position' ? position : node[key]))) return was;
    return { ...was, ...node, position, selected: !!was.selected };
  }));
}

// The board's arrows after a load, merged by id like the cards: a selected arrow stays selected
// (so its panel stays open).
export function mergeEdges(current, fresh) {
  const held = new Map(current.map((edge) => [edge.id, edge]));
  return unchanged(current, fresh.map((edge) => {
    const was = held.get(edge.id);
    if (!was) return edge;
    const { selected, ...rest } = was;
    if (same(rest, edge)) return was;
    return { ...edge, selected: !!selected };
  }));
}

// `mapCard(card)` gives the board node of a card (default: cardToNode); `readRecord()` (optional)
// reads the host's record at the same time as the flow and hands it to `onRecord`.
export function useFlowDocument({ flowId, kind, mapCard = cardToNode, readRecord, onRecord }) {
  const [flow, setFlow] = useState(null);
  const [nodes, setNodes] = useState([]);
  const [edges, setEdges] = useState([]);
  const [error, setError] = useState('');
  const [loaded, setLoaded] = useState(false);
  const version = useRef(0);
  const ensured = useRef(false);
  const chain = useRef(Promise.resolve());
  // Change sets sent so far and those not yet answered: a read that overlapped one may show the
  // service from before it, so its answer is not laid over the board.
  const sets = useRef({ sent: 0, open: 0 });
  const live = useRef(true);
  const hooks = useRef({ mapCard, readRecord, onRecord });
  hooks.current = { mapCard, readRecord, onRecord };

  const mirror = useRef([]);
  mirror.current = nodes;

  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  // Every update of one of the flow's cards, made by this canvas or another one of the page (one
  // left while its step was still being saved), shows on the board.
  useEffect(() => listenCards(flowId, (id, data) => {
    if (!live.current) return;
    setNodes((current) => current.map((node) => (node.id === id ? { ...node, data: { ...node.data, ...data } } : node)));
  }), [flowId]);

  const load = useCallback(async () => {
    try {
      if (!ensured.current) {
        await api.ensureFlow(flowId, kind);
        ensured.current = true;
      }
      const { readRecord: read, onRecord: take, mapCard: map } = hooks.current;
      const before = { ...sets.current };
      const mark = readMark(flowId);
      const [answer, record] = await Promise.all([api.readFlow(flowId), read ? read() : Promise.resolve(undefined)]);
      if (!live.current) return false;
      if (read && take) take(record);
      if (before.open || sets.current.sent !== before.sent) {
        // The read overlapped a change set, so it may show the service from before it: it is read
        // again once the sets sent so far are answered, so the board still comes to show them.
        chain.current.then(() => {
          if (live.current) load();
        });
        return false;
      }
      const next = answer.flow || null;
      version.current = Number(next && next.version) || 0;
      setFlow(next);
      const cards = takeRead(flowId, mark, (answer.nodes || []).map((card) => map(card)));
      const arrows = (answer.edges || []).map(arrowToEdge);
      setNodes((current) => mergeNodes(current, cards));
      setEdges((current) => mergeEdges(current, arrows));
      setError('');
      setLoaded(true);
      return true;
    } catch (failure) {
      if (live.current) setError(failure.message);
      return false;
    }
  }, [flowId, kind]);

  // Queues a change set; resolves with the service's answer, or null when it was refused (the
  // sentence shows and the flow is read again).
  const send = useCallback((ops) => {
    const run = chain.current.then(async () => {
      sets.current.sent += 1;
      sets.current.open += 1;
      let answer;
      try {
        answer = await api.sendChanges(flowId, version.current, ops);
      } catch (failure) {
        sets.current.open -= 1;
        toast(failure.message, 'error');
        await load();
        return null;
      }
      sets.current.open -= 1;
      version.current = Number(answer.version) || version.current;
      const added = new Map();
      for (const event of answer.events || []) {
        if (event.kind === 'node.add' && event.payload && event.payload.node) added.set(String(event.payload.node), event);
      }
      if (added.size && live.current) {
        setNodes((current) => current.map((node) => {
          const event = added.get(node.id);
          return event ? { ...node, data: { ...node.data, addedAt: event.created_at, addedBy: event.created_by } } : node;
        }));
      }
      if (live.current) {
        setFlow((current) => current && {
          ...current, version: version.current, status: current.status === 'draft' ? 'active' : current.status,
        });
      }
      return answer;
    });
    chain.current = run.then(() => undefined, () => undefined);
    return run;
  }, [flowId, load]);

  // Updates a card from its latest data: `change` is the fields to lay over it, or a function of it
  // giving the new data (`fallback`: the data to start from when this page knows none yet). The
  // board shows it at once; answers the new data, for the change set that saves it.
  const touchCard = useCallback((id, change, fallback) => {
    const shown = mirror.current.find((node) => node.id === id);
    return writeCard(flowId, id, fallback || (shown && shown.data), change);
  }, [flowId]);

  const onNodesChange = useCallback((changes) => setNodes((current) => applyNodeChanges(changes, current)), []);
  const onEdgesChange = useCallback((changes) => setEdges((current) => applyEdgeChanges(changes, current)), []);

  return {
    flow, setFlow, nodes, setNodes, edges, setEdges, error, loaded, version, chain, load, send, touchCard, onNodesChange, onEdgesChange,
  };
}
