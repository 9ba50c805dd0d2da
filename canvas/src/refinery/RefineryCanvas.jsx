// The canvas of one refinery lot: the lot's flow on the board, laid out once from the lot's
// template, its cards drawn with their looks, fields and menus, and its steps run through the host.
import { useReactFlow } from '@xyflow/react';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { ErrorCard, FIT_OPTIONS, FlowBoard, Toolbar } from '../board/FlowBoard.jsx';
import { useFlowDocument } from '../board/use-flow.js';
import { change, savedRefineryData } from '../flow-doc.js';
import { refineryHost } from '../host.js';
import { Icon } from '../shared/icons.jsx';
import { newId, ID_PREFIX } from '../shared/ids.js';
import { openMenu } from '../shared/menu.js';
import { toast } from '../shared/toast.js';
import { deletable } from './card-menu.js';
import { followChanges, layoutChanges } from './layout.js';
import { buildLooks, lastStatus, lookOf } from './looks.js';
import { list, runsOf, valuesOf } from './model.js';
import { RefineryCard, RefineryContext } from './RefineryCard.jsx';
import { runAction } from './steps.js';
import './refinery.css';

export const KIND = 'refinery';
export const SIGNED_CANT_GO = "A signed card can't be deleted.";
export const SENT_FOR_SIGNING = 'Sent for signing. The PIC is told in Dravenley.';

// Fits the view each time `signal` grows.
function FitOnSignal({ signal }) {
  const flow = useReactFlow();
  useEffect(() => {
    if (signal > 0) requestAnimationFrame(() => flow.fitView({ padding: FIT_OPTIONS.padding, maxZoom: FIT_OPTIONS.maxZoom }));
  }, [signal, flow]);
  return null;
}

// What decides when the options are read again: the statuses of the lot's runs and stages.
function progressKey(lot) {
  return runsOf(lot).map((run) => `${run.id}:${run.status}:${list(run.stages).map((stage) => `${stage.id}:${stage.status}`).join(',')}`).join('|');
}

function templateCardFields(template, type) {
  const card = list(template && template.cards).find((entry) => entry && entry.type === type);
  return card ? list(card.fields) : [];
}

export function RefineryCanvas({ flowId, record, canWrite, hostActions }) {
  const [lot, setLot] = useState((record && record.lot) || null);
  const [options, setOptions] = useState({});
  const [fits, setFits] = useState(0);
  const template = (lot && lot.template) || (record && record.template) || null;
  const looks = useMemo(() => buildLooks(template), [template]);
  const host = refineryHost();
  const readRecord = useCallback(async () => {
    const current = refineryHost();
    if (!current || typeof current.lot !== 'function') return (record && record.lot) || undefined;
    try {
      return await current.lot(flowId);
    } catch {
      return (record && record.lot) || undefined;
    }
  }, [flowId, record]);
  const onRecord = useCallback((fresh) => {
    if (fresh) setLot(fresh);
  }, []);
  const board = useFlowDocument({ flowId, kind: KIND, readRecord, onRecord });
  const latest = useRef({});
  latest.current = { lot, options, looks, nodes: board.nodes, edges: board.edges, template };

  const typesKey = [...new Set(board.nodes.map((node) => node.type))].sort().join('\n');
  const nodeTypes = useMemo(
    () => Object.fromEntries(['default', ...typesKey.split('\n').filter(Boolean)].map((type) => [type, RefineryCard])),
    [typesKey],
  );

  const readOptions = useCallback(async () => {
    const current = refineryHost();
    if (!current || typeof current.options !== 'function') return;
    try {
      const given = await current.options();
      if (given && typeof given === 'object') setOptions(given);
    } catch {
      // The options it had stay.
    }
  }, []);

  useEffect(() => {
    board.load();
  }, [board.load]);

  const progress = progressKey(lot);
  useEffect(() => {
    readOptions();
  }, [readOptions, progress]);

  useEffect(() => {
    const changed = (event) => {
      if (!event.detail || String(event.detail.code) !== String(flowId)) return;
      board.load();
      readOptions();
    };
    document.addEventListener('refinery:canvas-changed', changed);
    return () => document.removeEventListener('refinery:canvas-changed', changed);
  }, [flowId, board.load, readOptions]);

  // The template is laid out once per mounting, when both the flow and the lot are there.
  const laid = useRef(false);
  useEffect(() => {
    if (laid.current || !board.loaded || !lot || !canWrite) return;
    laid.current = true;
    const planned = layoutChanges({ nodes: board.nodes, edges: board.edges, template, lot, flowId, looks });
    if (!planned) return;
    board.send(planned.ops).then(async (answer) => {
      if (answer) await board.load();
      setFits((count) => count + 1);
    });
  }, [board.loaded, lot, canWrite]);

  // Step cards follow the lot's progress.
  useEffect(() => {
    if (!board.loaded || !lot || !canWrite || !laid.current) return;
    const ops = followChanges(board.nodes, lot, looks);
    if (!ops.length) return;
    const moved = new Map(ops.map((op) => [op.id, op.data.status]));
    board.setNodes((nodes) => nodes.map((node) => (moved.has(node.id) ? { ...node, data: { ...node.data, status: moved.get(node.id) } } : node)));
    board.send(ops);
  }, [lot, board.loaded]);

  const takeLot = useCallback((fresh) => {
    if (!fresh) return;
    setLot(fresh);
    latest.current.lot = fresh;
    document.dispatchEvent(new CustomEvent('refinery:lot-changed', { detail: { lot: fresh } }));
  }, []);

  const updateCard = useCallback(async (node, label, data) => {
    const saved = savedRefineryData(data);
    board.setNodes((nodes) => nodes.map((entry) => (entry.id === node.id ? { ...entry, data: { ...data, label } } : entry)));
    return board.send([change.nodeUpdate({ id: node.id, label, data: saved })]);
  }, [board.send, board.setNodes]);

  const currentNode = (node) => latest.current.nodes.find((entry) => entry.id === node.id) || node;

  const setValue = useCallback((node, field, value) => {
    const current = currentNode(node);
    const values = valuesOf(current.data);
    if (JSON.stringify(values[field.key] ?? null) === JSON.stringify(value ?? null)) return undefined;
    const data = { ...current.data, values: { ...values, [field.key]: value } };
    if (field.type === 'process') data.owner = value === null || value === '' ? undefined : value;
    return updateCard(current, current.data.label, data);
  }, [updateCard]);

  const stepContext = (node) => {
    const { lot: at, options: choices, looks: all, nodes, edges } = latest.current;
    const current = refineryHost();
    return {
      node: currentNode(node), nodes, edges, lot: at, options: choices, looks: all, look: lookOf(all, node.type), host: current,
      locking: !!current && typeof current.lockWeight === 'function',
      act: async (path, body) => {
        const fresh = await current.act(at.code || flowId, path, body);
        takeLot(fresh);
        return fresh;
      },
      updateCard: (label, data) => updateCard(node, label, data),
    };
  };

  const setStatus = async (node, key) => {
    const look = lookOf(latest.current.looks, node.type);
    for (const job of look.jobs) {
      if (job && job.when === `status:${key}` && !(await runAction(job.action, stepContext(node)))) return;
    }
    const current = currentNode(node);
    await updateCard(current, current.data.label, { ...current.data, status: key });
  };

  const addCard = async (source, type) => {
    const { looks: all, nodes, edges, template: plan } = latest.current;
    const look = lookOf(all, type);
    const leaving = edges.filter((edge) => edge.source === source.id).length;
    const from = nodes.find((entry) => entry.id === source.id) || source;
    const id = newId(ID_PREFIX.card);
    const data = { label: look.label, status: look.statuses[0].key, fields: templateCardFields(plan, type) };
    const x = from.position.x + 390;
    const y = from.position.y + 190 * leaving;
    const answer = await board.send([
      change.nodeAdd({ id, type, label: look.label, x, y, data: savedRefineryData(data) }),
      change.edgeAdd({ id: newId(ID_PREFIX.arrow), source: source.id, sourceHandle: 'out', target: id, targetHandle: 'in' }),
    ]);
    if (answer) {
      await board.load();
      board.setNodes((current) => current.map((entry) => ({ ...entry, selected: entry.id === id })));
    }
    return id;
  };

  const mergeInto = async (node, type) => {
    const { looks: all, nodes, edges } = latest.current;
    const look = lookOf(all, type);
    const target = nodes.find((entry) => entry.type === type && entry.data.status !== lastStatus(look).key);
    if (!target) return addCard(node, type);
    if (edges.some((edge) => edge.source === node.id && edge.target === target.id)) {
      toast(`This card already goes into ${target.data.label || look.label}.`, 'info');
      return null;
    }
    const answer = await board.send([change.edgeAdd({ id: newId(ID_PREFIX.arrow), source: node.id, sourceHandle: 'out', target: target.id, targetHandle: 'in' })]);
    if (answer) await board.load();
    return target.id;
  };

  const removeCard = async (node) => {
    if (!deletable(node, latest.current.lot, canWrite)) {
      toast(SIGNED_CANT_GO, 'error');
      return;
    }
    const answer = await board.send([change.nodeRemove(node.id)]);
    if (answer) await board.load();
  };

  const duplicate = async (node) => {
    const current = currentNode(node);
    const data = { fields: list(current.data.fields) };
    const answer = await board.send([change.nodeAdd({
      id: newId(ID_PREFIX.card), type: current.type, label: current.data.label || '', x: current.position.x + 40, y: current.position.y + 40,
      data: savedRefineryData(data),
    })]);
    if (answer) await board.load();
  };

  const requestSigning = async (node) => {
    const current = refineryHost();
    try {
      await current.requestSigning(latest.current.lot.code, node.id, node.data.label || '');
      toast(SENT_FOR_SIGNING, 'success');
      const fresh = await current.lot(flowId);
      takeLot(fresh);
    } catch (failure) {
      toast(failure && failure.message ? failure.message : String(failure), 'error');
    }
  };

  const runEntry = async (node, entry) => {
    switch (entry.kind) {
      case 'sign': return requestSigning(node);
      case 'mark': return setStatus(node, entry.status);
      case 'add': return addCard(node, entry.type);
      case 'merge': return mergeInto(node, entry.type);
      case 'duplicate': return duplicate(node);
      case 'delete': return removeCard(node);
      default: break;
    }
    const { item } = entry;
    if (item.action) {
      if (!(await runAction(item.action, stepContext(node)))) return undefined;
      if (item.status) {
        const current = currentNode(node);
        await updateCard(current, current.data.label, { ...current.data, step_status: item.status });
      }
      return undefined;
    }
    if (item.status) return setStatus(node, item.status);
    return undefined;
  };

  const openCardMenu = (node, entries, { x, y, trigger }) => {
    openMenu({
      x, y, trigger, label: 'Card menu',
      items: entries.map((entry) => (entry.divider ? entry : { ...entry, onSelect: () => runEntry(node, entry) })),
    });
  };

  const refresh = async () => {
    await board.load();
    readOptions();
  };

  const canvas = {
    lot, options, looks, canWrite, host, setValue, openCardMenu, addNext: addCard,
  };
  const code = (lot && lot.code) || (record && record.name) || flowId;
  const title = host ? <strong className="rr-lot-code">{code}</strong> : (board.flow && board.flow.name) || code;
  return (
    <RefineryContext.Provider value={canvas}>
      <div className="flow-canvas rf-kind-refinery">
        <Toolbar title={title} hostActions={hostActions}>
          {host && typeof host.back === 'function' ? (
            <button type="button" className="btn btn-ghost-dark rr-tool" onClick={() => host.back()}>
              <Icon name="rotate-left" className="rr-back-icon" /> Back
            </button>
          ) : null}
          <button type="button" className="btn btn-ghost-dark rr-tool" title="Load the latest lot and canvas" onClick={refresh}>
            <Icon name="refresh" /> Refresh
          </button>
        </Toolbar>
        {board.error && !board.flow ? <ErrorCard message={board.error} />
          : (
            <FlowBoard board={board} nodeTypes={nodeTypes} readOnly={!canWrite}>
              <FitOnSignal signal={fits} />
            </FlowBoard>
          )}
      </div>
    </RefineryContext.Provider>
  );
}

