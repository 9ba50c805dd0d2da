// One mounted canvas's copy of its flow: the first load ensures the flow exists, every load reads
// it again, and change sets go to the service one at a time, in order, each with the version last
// known.
import { applyEdgeChanges, applyNodeChanges } from '@xyflow/react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { arrowToEdge, cardToNode } from '../flow-doc.js';
import { api } from '../service.js';
import { toast } from '../shared/toast.js';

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
  const live = useRef(true);
  const hooks = useRef({ mapCard, readRecord, onRecord });
  hooks.current = { mapCard, readRecord, onRecord };

  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  const load = useCallback(async () => {
    try {
      if (!ensured.current) {
        await api.ensureFlow(flowId, kind);
        ensured.current = true;
      }
      const { readRecord: read, onRecord: take, mapCard: map } = hooks.current;
      const [answer, record] = await Promise.all([api.readFlow(flowId), read ? read() : Promise.resolve(undefined)]);
      if (!live.current) return false;
      if (read && take) take(record);
      const next = answer.flow || null;
      version.current = Number(next && next.version) || 0;
      setFlow(next);
      setNodes((answer.nodes || []).map((card) => map(card)));
      setEdges((answer.edges || []).map(arrowToEdge));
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
      try {
        const answer = await api.sendChanges(flowId, version.current, ops);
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
      } catch (failure) {
        toast(failure.message, 'error');
        await load();
        return null;
      }
    });
    chain.current = run.then(() => undefined, () => undefined);
    return run;
  }, [flowId, load]);

  const onNodesChange = useCallback((changes) => setNodes((current) => applyNodeChanges(changes, current)), []);
  const onEdgesChange = useCallback((changes) => setEdges((current) => applyEdgeChanges(changes, current)), []);

  return {
    flow, setFlow, nodes, setNodes, edges, setEdges, error, loaded, version, chain, load, send, onNodesChange, onEdgesChange,
  };
}
