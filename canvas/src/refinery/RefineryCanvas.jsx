// The canvas of one refinery lot: the lot's flow on the board editor, laid out once from the lot's
// template, its cards drawn with their looks, fields and menus, and its steps run through the host
// (the console's, or the refinery service of the page's own server when there is none).
import { useStoreApi } from '@xyflow/react';
import { useCallback, useContext, useEffect, useMemo, useRef, useState } from 'react';
import { EditorCanvas } from '../board/EditorCanvas.jsx';
import { BoardFit } from '../board/fit-shown.js';
import { withPersonalLayout } from '../board/editor-layout.js';
import { latestData } from '../board/card-store.js';
import { useFlowDocument } from '../board/use-flow.js';
import { arrowToEdge, cardToNode, change, savedRefineryData } from '../flow-doc.js';
import { refineryTexts } from '../history/refinery-texts.js';
import { refineryHost } from '../host.js';
import { LineIcon } from '../shared/line-icons.jsx';
import { newId, ID_PREFIX } from '../shared/ids.js';
import { openMenu } from '../shared/menu.js';
import { toast } from '../shared/toast.js';
import { deletable } from './card-menu.js';
import { followChanges, layoutChanges } from './layout.js';
import { buildLooks, isLotType, lastStatus, lookOf } from './looks.js';
import { list, runsOf, valuesOf } from './model.js';
import { RefineryCard, RefineryContext } from './RefineryCard.jsx';
import { serverHost, signEntry } from './server-host.js';
import { runAction } from './steps.js';
import { CanvasName } from './CanvasName.jsx';
import './refinery.css';

export const KIND = 'refinery';
export const SIGNED_CANT_GO = "A signed card can't be deleted.";
export const SENT_FOR_SIGNING = 'Sent for signing. The PIC is told in Dravenley.';

// Fits the view each time `signal` grows (once the board shows).
function FitOnSignal({ signal }) {
  const fit = useContext(BoardFit);
  useEffect(() => {
    if (signal > 0 && fit) fit({ padding: 0.2, maxZoom: 1 });
  }, [signal, fit]);
  return null;
}

// Hands `into` a reader of the board's centre in board units. The pane's own size is used, not
// window coordinates, so a page zoomed as a whole still finds the centre it shows.
function BoardCentre({ into }) {
  const store = useStoreApi();
  useEffect(() => {
    into.current = () => {
      const { width, height, transform: [x, y, zoom] } = store.getState();
      return { x: (width / 2 - x) / zoom, y: (height / 2 - y) / zoom };
    };
  }, [store, into]);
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

// The cards (by flow and card id) whose menu entry is running.
const runningCards = new Set();

const messageOf = (failure) => (failure && failure.message ? failure.message : String(failure));
const lotCardIds = (nodes) => nodes.filter((node) => isLotType(node.type)).map((node) => node.id);
const copyable = (node) => !isLotType(node.type);
// A copy keeps a card's type, label and fields: its values, status and links stay behind.
const snapshot = (node) => ({ type: node.type, label: node.data.label ?? '', data: savedRefineryData({ fields: node.data.fields }) });

export function RefineryCanvas({ flowId, record, canWrite, users, hostActions }) {
  const [lot, setLot] = useState((record && record.lot) || null);
  const [options, setOptions] = useState({});
  const [fits, setFits] = useState(0);
  const [previewing, setPreviewing] = useState(false);
  // View mode: the person looks around and changes nothing, as on a board they cannot write.
  const [viewing, setViewing] = useState(false);
  const server = useMemo(() => serverHost(), []);
  const hosted = !!refineryHost();
  // The host as each call finds it: the console's, else the page's own server.
  const hostNow = useCallback(() => refineryHost() || server, [server]);
  const template = (lot && lot.template) || (record && record.template) || null;
  const looks = useMemo(() => buildLooks(template), [template]);
  const readRecord = useCallback(async () => {
    try {
      const fresh = await hostNow().lot(flowId);
      return fresh || (record && record.lot) || undefined;
    } catch {
      return (record && record.lot) || undefined;
    }
  }, [flowId, record, hostNow]);
  const onRecord = useCallback((fresh) => {
    if (fresh) setLot(fresh);
  }, []);
  const mapCard = useMemo(() => withPersonalLayout(cardToNode, flowId), [flowId]);
  const board = useFlowDocument({ flowId, kind: KIND, mapCard, readRecord, onRecord });
  const editor = useRef(null);
  const closed = !!board.flow && board.flow.status === 'closed';
  const writable = canWrite && !closed && !previewing && !viewing;
  const latest = useRef({});
  latest.current = { lot, options, looks, nodes: board.nodes, edges: board.edges, template, writable };

  const typesKey = [...new Set(board.nodes.map((node) => node.type))].sort().join('\n');
  const nodeTypes = useMemo(
    () => Object.fromEntries(['default', ...typesKey.split('\n').filter(Boolean)].map((type) => [type, RefineryCard])),
    [typesKey],
  );
  // The lot card and signed cards never go, whatever deletes them.
  const nodes = useMemo(
    () => board.nodes.map((node) => ({ ...node, deletable: deletable(node, lot, writable) })),
    [board.nodes, lot, writable],
  );
  const shown = useMemo(() => ({ ...board, nodes }), [board, nodes]);

  const readOptions = useCallback(async () => {
    try {
      const given = await hostNow().options();
      if (given && typeof given === 'object') setOptions(given);
    } catch {
      // The options it had stay.
    }
  }, [hostNow]);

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
    if (laid.current || !board.loaded || !lot || !canWrite || closed) return;
    laid.current = true;
    const planned = layoutChanges({ nodes: board.nodes, edges: board.edges, template, lot, flowId, looks });
    if (!planned) return;
    board.send(planned.ops).then(async (answer) => {
      if (answer) await board.load();
      setFits((count) => count + 1);
    });
  }, [board.loaded, lot, canWrite, closed]);

  // Step cards follow the lot's progress.
  useEffect(() => {
    if (!board.loaded || !lot || !canWrite || closed || !laid.current) return;
    const changes = followChanges(board.nodes, lot, looks);
    if (!changes.length) return;
    board.send(changes.map(({ id, patch }) => {
      const data = board.touchCard(id, patch);
      return change.nodeUpdate({ id, label: data.label ?? '', data: savedRefineryData(data) });
    }));
  }, [lot, board.loaded]);

  const takeLot = useCallback((fresh) => {
    if (!fresh) return;
    setLot(fresh);
    latest.current.lot = fresh;
    document.dispatchEvent(new CustomEvent('refinery:lot-changed', { detail: { lot: fresh } }));
  }, []);

  // Updates a card from its latest data, also when this canvas was left meanwhile: `patch` is the
  // fields to lay over it, or a function of it giving the new data.
  const updateCard = useCallback(async (node, patch) => {
    const data = board.touchCard(node.id, patch, currentNode(node).data);
    return board.send([change.nodeUpdate({ id: node.id, label: data.label ?? '', data: savedRefineryData(data) })]);
  }, [board.send, board.touchCard]);

  const currentNode = (node) => latest.current.nodes.find((entry) => entry.id === node.id) || node;

  const setValue = useCallback((node, field, value) => {
    if (!latest.current.writable) return undefined;
    const values = valuesOf(latestData(flowId, node.id, currentNode(node).data));
    if (JSON.stringify(values[field.key] ?? null) === JSON.stringify(value ?? null)) return undefined;
    return updateCard(node, (data) => {
      const next = { ...data, values: { ...valuesOf(data), [field.key]: value } };
      if (field.type === 'process') next.owner = value === null || value === '' ? undefined : value;
      return next;
    });
  }, [updateCard, flowId]);

  const stepContext = (node) => {
    const { lot: at, options: choices, looks: all, nodes: cards, edges } = latest.current;
    const current = hostNow();
    return {
      node: currentNode(node), nodes: cards, edges, lot: at, options: choices, looks: all, look: lookOf(all, node.type), host: current,
      locking: typeof current.lockWeight === 'function',
      act: async (path, body) => {
        const fresh = await current.act(at.code || flowId, path, body);
        takeLot(fresh);
        return fresh;
      },
      updateCard: (patch) => updateCard(node, patch),
    };
  };

  const setStatus = async (node, key) => {
    const look = lookOf(latest.current.looks, node.type);
    for (const job of look.jobs) {
      if (job && job.when === `status:${key}` && !(await runAction(job.action, stepContext(node)))) return;
    }
    await updateCard(node, { status: key });
  };

  // A card and the arrow that joins it (either may be none) go on the board at once and to the
  // service in one change set; they count for the next card placed straight after (a second "+"
  // counts the first's arrow), and a change set the service refuses takes them off again.
  // `pick`: the new card is selected alone.
  const putOnBoard = (card, arrow, pick = false) => {
    const ops = [];
    let node = null;
    if (card) {
      ops.push(change.nodeAdd(card));
      node = { ...mapCard({ id: card.id, type: card.type, position: { x: ops[0].x, y: ops[0].y }, data: { ...card.data, label: card.label } }), selected: pick };
    }
    if (arrow) ops.push(change.edgeAdd(arrow));
    const unpick = (entry) => (pick && entry.selected ? { ...entry, selected: false } : entry);
    const withCard = (current) => [...current.map(unpick), ...(node ? [node] : [])];
    const withArrow = (current) => [...current.map(unpick), ...(arrow ? [arrowToEdge({ ...arrow, data: {} })] : [])];
    latest.current.nodes = withCard(latest.current.nodes);
    latest.current.edges = withArrow(latest.current.edges);
    board.setNodes(withCard);
    board.setEdges(withArrow);
    return board.send(ops);
  };

  // A new card of `type` at `at`, with the look's label and first status and the template's fields
  // for that type; `from` (a card) gets an arrow to it in the same change set. It shows at once,
  // selected alone.
  const placeCard = (type, at, from = null) => {
    const look = lookOf(latest.current.looks, type);
    const id = newId(ID_PREFIX.card);
    const data = { label: look.label, status: look.statuses[0].key, fields: templateCardFields(latest.current.template, type) };
    const arrow = from ? { id: newId(ID_PREFIX.arrow), source: from.id, sourceHandle: 'out', target: id, targetHandle: 'in' } : null;
    putOnBoard({ id, type, label: look.label, x: at.x, y: at.y, data: savedRefineryData(data) }, arrow, true);
    return id;
  };

  const addCard = (source, type) => {
    const { nodes: cards, edges } = latest.current;
    const from = cards.find((entry) => entry.id === source.id) || source;
    const leaving = edges.filter((edge) => edge.source === source.id).length;
    return placeCard(type, { x: from.position.x + 390, y: from.position.y + 190 * leaving }, from);
  };

  // The rail's add button: one choice per look the operator may add, else a plain task card,
  // landing at the board's centre less 140 across and 60 up.
  const centre = useRef(null);
  const addChoices = useMemo(() => {
    const keys = Object.values(looks).filter((look) => !look.fromApp && look.key !== 'task').map((look) => look.key);
    return (keys.length ? keys : ['task']).map((type) => ({
      key: type, type, label: looks[type].label,
      add: (at) => {
        const middle = centre.current ? centre.current() : { x: at.x + 140, y: at.y + 60 };
        return placeCard(type, { x: middle.x - 140, y: middle.y - 60 });
      },
    }));
  }, [looks]);

  const mergeInto = async (node, type) => {
    const { looks: all, nodes: cards, edges } = latest.current;
    const look = lookOf(all, type);
    const target = cards.find((entry) => entry.type === type && entry.data.status !== lastStatus(look).key);
    if (!target) return addCard(node, type);
    if (edges.some((edge) => edge.source === node.id && edge.target === target.id)) {
      toast(`This card already goes into ${target.data.label || look.label}.`, 'info');
      return null;
    }
    putOnBoard(null, { id: newId(ID_PREFIX.arrow), source: node.id, sourceHandle: 'out', target: target.id, targetHandle: 'in' });
    return target.id;
  };

  // Deleting cards: only those that may go, with every arrow selected or touching them.
  const deleteCards = (cards, arrows, api) => {
    const { lot: at, edges, writable: may } = latest.current;
    const going = cards.filter((node) => deletable(node, at, may));
    if (cards.some((node) => !isLotType(node.type) && !going.includes(node))) toast(SIGNED_CANT_GO, 'error');
    const ids = new Set(going.map((node) => node.id));
    const chosen = new Set(arrows.map((edge) => edge.id));
    const lines = edges.filter((edge) => chosen.has(edge.id) || ids.has(edge.source) || ids.has(edge.target));
    if (!going.length && !lines.length) return null;
    return api.removeCards(going, lines);
  };

  // The card menu's Duplicate is the board's, for this one card.
  const duplicate = (node) => (editor.current ? editor.current.duplicate([currentNode(node)]) : null);

  const requestSigning = async (node) => {
    const current = hostNow();
    try {
      await current.requestSigning(latest.current.lot.code, node.id, node.data.label || '');
      toast(SENT_FOR_SIGNING, 'success');
      takeLot(await current.lot(flowId));
    } catch (failure) {
      toast(messageOf(failure), 'error');
    }
  };

  // One entry of a card's menu at a time: while a card's step runs (a dialog it opened included),
  // that card's menu shows its entries unusable, on this mounting or the next.
  const runEntry = async (node, entry) => {
    const key = `${flowId}\n${node.id}`;
    if (!latest.current.writable || runningCards.has(key)) return undefined;
    runningCards.add(key);
    try {
      return await runCardEntry(node, entry);
    } finally {
      runningCards.delete(key);
    }
  };

  const runCardEntry = async (node, entry) => {
    switch (entry.kind) {
      case 'sign': return requestSigning(node);
      case 'signer': return signEntry(entry, { host: hostNow(), lot: latest.current.lot, node: currentNode(node), takeLot });
      case 'mark': return setStatus(node, entry.status);
      case 'add': return addCard(node, entry.type);
      case 'merge': return mergeInto(node, entry.type);
      case 'duplicate': return duplicate(node);
      case 'delete': return editor.current ? deleteCards([currentNode(node)], [], editor.current) : null;
      default: break;
    }
    const { item } = entry;
    if (item.action) {
      if (!(await runAction(item.action, stepContext(node)))) return undefined;
      // Over the card as the step left it (its link among it), whether or not this canvas is
      // still shown.
      if (item.status) await updateCard(node, { step_status: item.status });
      return undefined;
    }
    if (item.status) return setStatus(node, item.status);
    return undefined;
  };

  // Opened while the card's step runs, the menu shows every entry unusable; they stay so in that
  // menu, drawn for the card as it was before the step (opened again, it shows the card as it is).
  const openCardMenu = (node, entries, { right, y, trigger }) => {
    const running = runningCards.has(`${flowId}\n${node.id}`);
    openMenu({
      right, y, trigger, label: 'Card actions',
      items: entries.map((entry) => (entry.divider ? entry
        : { ...entry, disabled: entry.disabled || running, onSelect: () => runEntry(node, entry) })),
    });
  };

  const onEditor = useCallback((api) => {
    editor.current = api;
    setPreviewing(!!api.preview);
    setViewing(api.mode === 'view');
  }, []);

  const addNext = (node, type) => (latest.current.writable ? addCard(node, type) : null);
  const canvas = {
    lot, options, looks, canWrite: writable, host: hostNow(), hosted, setValue, openCardMenu, addNext,
  };
  // The history names statuses as the cards do: a type without statuses of its own has the looks'.
  const historyText = useCallback(
    () => refineryTexts(Object.values(looks).map((look) => ({ key: look.key, statuses: look.statuses }))),
    [looks],
  );
  const code = (lot && lot.code) || (record && record.name) || flowId;
  const consoleHost = refineryHost();
  const start = hosted
    ? () => <strong className="rr-lot-code">{code}</strong>
    : (api) => <CanvasName flow={board.flow} fallback={code} writable={writable} onRename={api.rename} setFlow={board.setFlow} />;
  const lead = consoleHost && typeof consoleHost.back === 'function' ? (
    <div className="rf-rail-group">
      <button type="button" className="rf-rail-button" title="Back" aria-label="Back" onClick={() => consoleHost.back()}>
        <LineIcon name="arrow-left" />
      </button>
    </div>
  ) : null;
  return (
    <RefineryContext.Provider value={canvas}>
      <EditorCanvas flowId={flowId} kind={KIND} canWrite={canWrite} users={users} hostActions={hostActions} title={code}
        board={shown} nodeTypes={nodeTypes} mapCard={cardToNode} personalLayout startIds={lotCardIds} canCopy={copyable}
        snapshot={snapshot} savedData={savedRefineryData} historyText={historyText} noun="card" nouns="cards"
        addChoices={addChoices} editWords="Edit the lot's cards" refreshWords="Load the latest lot and canvas" lead={lead}
        start={start} deleteCards={deleteCards} onEditor={onEditor}>
        <FitOnSignal signal={fits} />
        <BoardCentre into={centre} />
      </EditorCanvas>
    </RefineryContext.Provider>
  );
}
