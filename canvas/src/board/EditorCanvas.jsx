// The board editor every canvas kind shares: the board with its tool rail and toolbar, the
// editing gestures sent as change sets one at a time, undo, refresh, the tidy layout, the arrow
// panel, closing and reopening, and the version history with its preview and restore.
import { Background, MiniMap, ReactFlow, ReactFlowProvider, useReactFlow, useStoreApi } from '@xyflow/react';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { arrowToEdge, cardToNode, change, EDGE_TYPE } from '../flow-doc.js';
import { HistoryPanel, VersionBar, confirmRestore } from '../history/HistoryPanel.jsx';
import { api } from '../service.js';
import { CanvasSelect } from '../shared/CanvasSelect.jsx';
import { confirmDialog } from '../shared/dialogs.js';
import { keepFocusThroughEscape, leaveToPart, useFocusBackOnClose } from '../shared/focus.js';
import { turnOnce } from '../shared/gesture.js';
import { HeldButton } from '../shared/HeldButton.jsx';
import { layerOverBoard } from '../shared/layers.js';
import { Icon } from '../shared/icons.jsx';
import { LineIcon } from '../shared/line-icons.jsx';
import { openMenu } from '../shared/menu.js';
import { pageRect } from '../shared/page.js';
import { usePageScheme } from '../shared/theme.js';
import { toast } from '../shared/toast.js';
import { CardNode, NextCard } from './CardNode.jsx';
import {
  CARD_SIZE, connectArrow, copyOf, copyOfCards, deleteOps, endSide, moveEndOps, moveOps, pasteOps, reconnectOps, tidyMoves, validConnection,
} from './editor-ops.js';
import { placed, readLayout, storeLayout } from './editor-layout.js';
import { BoardFit, useFitWhenMeasured, useFitWhenShown } from './fit-shown.js';
import { clipboardOf, putOnClipboard, useClipboard } from './clipboard.js';
import { ErrorCard, HostActions } from './FlowBoard.jsx';
import { ArrowEditing, QuantityEdge } from './QuantityEdge.jsx';
import { useFlowDocument } from './use-flow.js';
import './editor.css';

const EDGE_TYPES = { [EDGE_TYPE]: QuantityEdge };
const FIT = { padding: 0.2, maxZoom: 1 };
// The map's frame and its drawing: React Flow draws the drawing at the size its style names.
const MAP_SIZE = { width: 168, height: 110 };
const SIDES = [['left', 'Left'], ['top', 'Top'], ['bottom', 'Bottom'], ['right', 'Right']].map(([value, label]) => ({ value, label }));
const STATUS_TEXT = { draft: 'Draft', active: 'Active', closed: 'Closed' };

function typing(target) {
  return !!target && (target.isContentEditable || ['INPUT', 'TEXTAREA', 'SELECT'].includes(target.tagName));
}

function RailButton({ label, icon, onClick, disabled = false, pressed, popup = false }) {
  return (
    <button type="button" className={`rf-rail-button${pressed ? ' is-on' : ''}`} title={label} aria-label={label}
      aria-pressed={pressed === undefined ? undefined : pressed} aria-haspopup={popup ? 'menu' : undefined} disabled={disabled} onClick={onClick}>
      <LineIcon name={icon} />
    </button>
  );
}

function ArrowPanel({ edge, writable, onMoveEnd, onStraighten, onRemove, onClose }) {
  const select = (end, label) => (
    <label className="rf-field">
      <span>{label}</span>
      <CanvasSelect options={SIDES} value={endSide(edge, end)} onChange={(side) => onMoveEnd(edge, end, side)} />
    </label>
  );
  const panelRef = useRef(null);
  useFocusBackOnClose(panelRef);
  return (
    <aside className="rf-panel rf-arrow-panel" ref={panelRef} tabIndex={-1}>
      <div className="rf-panel-head">
        <h3>Connection</h3>
        <button type="button" className="rf-panel-close" aria-label="Close panel" title="Close panel" onClick={onClose}>
          <Icon name="close" />
        </button>
      </div>
      {writable ? (
        <div className="rf-panel-body">
          {select('source', 'Start Position')}
          {select('target', 'End Position')}
          {edge.data && edge.data.bend ? (
            <button type="button" className="btn" onClick={(event) => {
              // The button goes with the bend: the panel keeps the focus, not the next button.
              leaveToPart(event, panelRef.current);
              onStraighten(edge);
            }}>Straighten Line</button>
          ) : null}
          <button type="button" className="btn btn-danger" onClick={() => onRemove(edge)}>Remove Connection</button>
        </div>
      ) : null}
    </aside>
  );
}

function StatusPill({ flow, writable, onStatus }) {
  const status = (flow && flow.status) || 'draft';
  const [busy, setBusy] = useState(false);
  useEffect(() => setBusy(false), [status]);
  const closed = status === 'closed';
  const act = async () => {
    if (!closed) {
      const sure = await confirmDialog({
        title: 'Close this canvas?', message: 'No one can change it until it is reopened. It stays here to look at.', confirmLabel: 'Close canvas',
      });
      if (!sure) return;
    }
    setBusy(true);
    if (!(await onStatus(closed ? 'active' : 'closed'))) setBusy(false);
  };
  return (
    <div className="rf-status">
      <span className={`rf-status-pill rf-status-pill--${status}`}>{STATUS_TEXT[status] || STATUS_TEXT.draft}</span>
      {writable && flow && flow.can_close ? (
        <HeldButton className="btn rf-status-lock" held={busy} onPress={() => { act(); }} aria-label={closed ? 'Reopen' : 'Close'}
          title={closed ? 'Let people change this canvas again' : 'Make this canvas read-only'}>
          <LineIcon name={closed ? 'unlock' : 'lock'} />{closed ? 'Reopen' : 'Close'}
        </HeldButton>
      ) : null}
    </div>
  );
}

function Editor(props) {
  const {
    flowId, kind, canWrite, users, hostActions, title, nodeTypes: givenTypes, cardFace = null, mapCard = cardToNode, readRecord, onRecord,
    personalLayout = false, startIds = () => [], canCopy = () => true, snapshot, noun = 'card', nouns = 'cards',
    addChoices = [], addLabel = 'Add card', historyText = null, editWords = 'Edit the canvas',
    refreshWords = 'Load the latest canvas without reloading the page', lead = null, extraActions = null,
    savedData = (data) => data.saved || {}, onEditor = null, board: given = null, children = null, start = null, deleteCards = null,
    addNext = null, canFollow = null, nextLabel = 'Add the next card',
  } = props;
  const view = useReactFlow();
  const store = useStoreApi();
  // The board's centre in board units, from the pane's own size and transform: window coordinates
  // would miss it on a page zoomed as a whole.
  const boardCentre = useCallback(() => {
    const { width, height, transform: [x, y, zoom] } = store.getState();
    return { x: (width / 2 - x) / zoom, y: (height / 2 - y) / zoom };
  }, [store]);
  const mapped = useCallback((card) => {
    const node = mapCard(card);
    return personalLayout ? placed(node, readLayout(flowId)) : node;
  }, [mapCard, personalLayout, flowId]);
  // A kind that keeps the flow document itself hands it over as `board` (and loads it itself).
  const own = useFlowDocument({ flowId, kind, mapCard: mapped, readRecord, onRecord });
  const board = given || own;
  const { nodes, edges, setNodes, setEdges, send, load, flow } = board;
  const [mode, setMode] = useState(canWrite ? 'edit' : 'view');
  const [tool, setTool] = useState('select');
  const [map, setMap] = useState(false);
  const [panel, setPanel] = useState(null);
  const [preview, setPreview] = useState(null);
  const [refreshing, setRefreshing] = useState(false);
  const scheme = usePageScheme();
  const mirror = useRef({ nodes, edges });
  mirror.current = { nodes, edges };
  const areaRef = useRef(null);
  // A face for every card type shown, the live board's and a shown version's alike: the kind's single
  // face, else its face for that type, else its default face. (A type left out would fall to React
  // Flow's own nodes, which draw "input" or "output" as bare text without the card's handles.)
  const typesKey = [...new Set([...nodes, ...(preview ? preview.nodes : [])].map((node) => node.type))].filter(Boolean).sort().join('\n');
  const nodeTypes = useMemo(() => {
    const given = (!cardFace && givenTypes) || {};
    const face = cardFace || given.default || CardNode;
    return Object.fromEntries(['default', ...typesKey.split('\n').filter(Boolean)].map((type) => [type, given[type] || face]));
  }, [cardFace, typesKey, givenTypes]);

  const closed = !!flow && flow.status === 'closed';
  const readOnly = closed || !!preview;
  const editing = canWrite && mode === 'edit' && !readOnly;
  const fit = useFitWhenShown(areaRef, !(board.error && !flow));
  const fitAll = useCallback((duration = 300) => fit({ ...FIT, duration }), [fit]);
  const fitMeasured = useFitWhenMeasured(fit);

  useEffect(() => {
    if (!given) load();
  }, [given, load]);
  // The first load fits everything in view, once the board shows.
  const fitted = useRef(false);
  useEffect(() => {
    if (!board.loaded || fitted.current) return;
    fitted.current = true;
    fit(FIT);
  }, [board.loaded, fit]);

  const clearSelection = useCallback(() => {
    setNodes((current) => current.map((node) => (node.selected ? { ...node, selected: false } : node)));
    setEdges((current) => current.map((edge) => (edge.selected ? { ...edge, selected: false } : edge)));
  }, [setNodes, setEdges]);

  // Work that must wait its turn behind the change sets.
  const inChain = useCallback((work) => {
    const run = board.chain.current.then(work);
    board.chain.current = run.then(() => undefined, () => undefined);
    return run;
  }, [board.chain]);

  const moveCards = useCallback((cards) => {
    if (!cards.length) return null;
    if (personalLayout) {
      storeLayout(flowId, cards);
      return null;
    }
    return send(moveOps(cards));
  }, [personalLayout, flowId, send]);

  const onDelete = useCallback((cards, arrows) => {
    const ops = deleteOps(cards, arrows, mirror.current.edges);
    clearSelection();
    return ops.length ? send(ops) : null;
  }, [send, clearSelection]);

  const removeCards = useCallback((cards, arrows) => {
    const gone = new Set(cards.map((card) => card.id));
    const arrowIds = new Set(arrows.map((arrow) => arrow.id));
    setNodes((current) => current.filter((node) => !gone.has(node.id)));
    setEdges((current) => current.filter((edge) => !arrowIds.has(edge.id) && !gone.has(edge.source) && !gone.has(edge.target)));
    return onDelete(cards, arrows);
  }, [setNodes, setEdges, onDelete]);

  const onConnect = useCallback(async (connection) => {
    if (!validConnection(connection)) return;
    const { arrow, ops } = connectArrow(connection);
    setNodes((current) => current.map((node) => (node.selected ? { ...node, selected: false } : node)));
    setEdges((current) => [...current.map((edge) => (edge.selected ? { ...edge, selected: false } : edge)),
      { ...arrowToEdge({ ...arrow, data: { unit: 'kg' } }), selected: true }]);
    const answer = await send(ops);
    const first = answer && Array.isArray(answer.events) ? answer.events[0] : null;
    const pass = first && first.payload ? Number(first.payload.iteration) : 0;
    if (pass) setEdges((current) => current.map((edge) => (edge.id === arrow.id ? { ...edge, data: { ...edge.data, iteration: pass } } : edge)));
  }, [send, setNodes, setEdges]);

  const onReconnect = useCallback((old, connection) => {
    if (!validConnection(connection)) return;
    const { replacement, ops } = reconnectOps(old, connection);
    if (replacement) {
      setEdges((current) => [...current.filter((edge) => edge.id !== old.id),
        arrowToEdge({ ...replacement, data: { quantity: replacement.quantity, unit: replacement.unit } })]);
    } else {
      setEdges((current) => current.map((edge) => (edge.id === old.id
        ? { ...edge, sourceHandle: connection.sourceHandle ?? null, targetHandle: connection.targetHandle ?? null } : edge)));
    }
    send(ops);
  }, [send, setEdges]);

  const updateEdge = useCallback((id, fields) => {
    setEdges((current) => current.map((edge) => (edge.id === id ? { ...edge, data: { ...edge.data, ...fields } } : edge)));
    return send([change.edgeUpdate(id, fields)]);
  }, [send, setEdges]);

  // The changes go over the card's latest data (`changes` may be a function of it).
  const updateNode = useCallback((id, changes) => {
    const node = mirror.current.nodes.find((item) => item.id === id);
    if (!node) return null;
    const data = board.touchCard(id, changes, node.data);
    return send([change.nodeUpdate({ id, label: data.label ?? '', data: savedData(data) })]);
  }, [send, board.touchCard, savedData]);

  const rename = useCallback((name) => send([change.flowRename(name)]), [send]);

  // Bending an arrow: shown while it is dragged, kept on release; none straightens it.
  const previewBend = useCallback((id, bend) => {
    setEdges((current) => current.map((edge) => (edge.id === id ? { ...edge, data: { ...edge.data, bend: bend || null } } : edge)));
  }, [setEdges]);
  const saveBend = useCallback((id, bend) => updateEdge(id, { bend: bend || null }), [updateEdge]);

  const moveEnd = useCallback((edge, end, side) => {
    const ops = moveEndOps(edge, end, side);
    if (!ops.length) return null;
    setEdges((current) => current.map((item) => (item.id === edge.id
      ? { ...item, sourceHandle: ops[0].sourceHandle, targetHandle: ops[0].targetHandle } : item)));
    return send(ops);
  }, [send, setEdges]);

  const refresh = useCallback(async () => {
    setRefreshing(true);
    clearSelection();
    await load();
    setRefreshing(false);
  }, [load, clearSelection]);

  const undo = useCallback(async () => {
    const answer = await send([change.undo()]);
    if (answer) {
      clearSelection();
      await load();
    }
  }, [send, load, clearSelection]);

  const tidy = useCallback(() => {
    const { nodes: current, edges: arrows } = mirror.current;
    const moves = tidyMoves(current, arrows, startIds(current));
    if (moves.length) {
      const at = new Map(moves.map((card) => [card.id, card.position]));
      setNodes((now) => now.map((node) => (at.has(node.id) ? { ...node, position: at.get(node.id) } : node)));
      moveCards(moves);
    }
    setTimeout(() => fitAll(), 60);
  }, [startIds, setNodes, moveCards, fitAll]);

  const setStatus = useCallback((status) => inChain(async () => {
    try {
      const answer = await api.setStatus(flowId, board.version.current, status);
      if (answer.flow) {
        board.version.current = Number(answer.flow.version) || board.version.current;
        board.setFlow(answer.flow);
      }
      clearSelection();
      toast(answer.message, 'success');
      return true;
    } catch (failure) {
      toast(failure.message, 'error');
      await load();
      return false;
    }
  }), [inChain, flowId, board, clearSelection, load]);

  // Copy, cut, paste and duplicate.
  const copyable = useCallback((node) => canCopy(node), [canCopy]);
  const snap = useCallback((node) => (snapshot ? snapshot(node) : { type: node.type, label: node.data.label ?? '', data: node.data.saved || {} }), [snapshot]);
  const placeCopy = useCallback((copy, at) => {
    const { cards, arrows, ops } = pasteOps(copy, at);
    const fresh = new Set(cards.map((card) => card.id));
    setNodes((current) => [...current.map((node) => (node.selected ? { ...node, selected: false } : node)),
      ...cards.map((card) => ({ ...mapCard({ id: card.id, type: card.type, position: { x: card.x, y: card.y }, data: { ...card.data, label: card.label } }), selected: true }))]);
    setEdges((current) => [...current.map((edge) => (edge.selected ? { ...edge, selected: false } : edge)),
      ...arrows.map((arrow) => ({ ...arrowToEdge({ ...arrow, data: { quantity: arrow.quantity, unit: arrow.unit } }), selected: fresh.has(arrow.source) }))]);
    setPanel(null);
    return send(ops);
  }, [mapCard, send, setNodes, setEdges]);
  const copy = useCallback(() => {
    const taken = copyOf(mirror.current.nodes, mirror.current.edges, copyable, snap);
    if (!taken) return null;
    putOnClipboard(kind, taken);
    const n = taken.cards.length;
    toast(`Copied ${n} ${n === 1 ? noun : nouns}.`, 'success');
    return taken;
  }, [copyable, snap, kind, noun, nouns]);
  const selectedCards = () => mirror.current.nodes.filter((node) => node.selected);
  const selectedArrows = () => mirror.current.edges.filter((edge) => edge.selected);
  // The kind's own delete (`deleteCards(cards, arrows, editor)`) when it has one.
  const removeSelection = () => (deleteCards
    ? deleteCards(selectedCards(), selectedArrows(), editorApi) : removeCards(selectedCards(), selectedArrows()));
  const cut = () => {
    if (copy()) removeSelection();
  };
  const paste = () => {
    const taken = clipboardOf(kind);
    if (!taken) return;
    const centre = boardCentre();
    placeCopy(taken, { x: centre.x - CARD_SIZE.width / 2, y: centre.y - 60 });
  };
  // The copy lands 40 across and 60 down from the cards it copies, selected in their place.
  // `given`: the cards to copy (a card's own menu); else the selection.
  const duplicate = (given) => {
    const cards = Array.isArray(given) ? given : mirror.current.nodes.filter((node) => node.selected);
    const taken = copyOfCards(cards, mirror.current.edges, copyable, snap);
    if (!taken) return null;
    const left = Math.min(...taken.cards.map((card) => card.position.x));
    const top = Math.min(...taken.cards.map((card) => card.position.y));
    return placeCopy(taken, { x: left + 40, y: top + 60 });
  };
  const clipboard = useClipboard(kind);
  const anyCopyable = nodes.some((node) => node.selected && copyable(node));
  const anySelected = nodes.some((node) => node.selected) || edges.some((edge) => edge.selected);

  // Version history.
  // Each version asked for, and each return to the current board, takes a turn: an answer that
  // arrives after the person moved on (to another version, or back) is not shown.
  // The version shown, or on its way (its seq, while asked for or shown; null for the current
  // board): a second press of its row asks for nothing again.
  const turns = useRef(0);
  const showing = useRef(null);
  const leaveVersion = useCallback(() => {
    turns.current += 1;
    showing.current = null;
    fitMeasured(null);
    setPreview(null);
  }, [fitMeasured]);
  const showVersion = useCallback(async (version, mayRestore) => {
    if (!version.current && showing.current !== null && Number(showing.current) === Number(version.seq)) return;
    turns.current += 1;
    const turn = turns.current;
    if (version.current) {
      showing.current = null;
      fitMeasured(null);
      setPreview(null);
      return;
    }
    showing.current = version.seq;
    try {
      const since = Math.max(0, (Number(version.first_seq) || 0) - 1);
      const answer = await api.flowAt(flowId, version.seq, since);
      if (turn !== turns.current) return;
      const changes = answer.changes || {};
      const marked = (part, id) => {
        const lists = changes[part] || {};
        if ((lists.added || []).map(String).includes(id)) return 'is-version-added';
        if ((lists.changed || []).map(String).includes(id)) return 'is-version-changed';
        return undefined;
      };
      const lock = { selectable: false, draggable: false, connectable: false, deletable: false, selected: false };
      const shown = (answer.nodes || []).map((card) => {
        const node = mapped(card);
        return { ...node, ...lock, className: marked('nodes', node.id) };
      });
      setPreview({
        version, mayRestore, flow: answer.flow || null, changes,
        nodes: shown,
        edges: (answer.edges || []).map((arrow) => {
          const edge = arrowToEdge(arrow);
          return { ...edge, ...lock, className: marked('edges', edge.id) };
        }),
      });
      clearSelection();
      // The fit waits until every card of the version is drawn and measured.
      fitMeasured(shown, { ...FIT, duration: 200 });
    } catch (failure) {
      if (turn !== turns.current) return;
      showing.current = null;
      toast(failure.message, 'error');
    }
  }, [flowId, mapped, clearSelection, fitMeasured]);
  const restoreVersion = useCallback(async (version) => {
    if (!(await confirmRestore(version))) return;
    await inChain(async () => {
      try {
        const answer = await api.restore(flowId, board.version.current, version.seq);
        board.version.current = Number(answer.version) || board.version.current;
        leaveVersion();
        clearSelection();
        await load();
        toast(answer.message || 'The canvas is back to that version.', 'success');
      } catch (failure) {
        toast(failure.message, 'error');
        await load();
      }
    });
  }, [inChain, flowId, board.version, clearSelection, load, leaveVersion]);
  const renamePreview = useCallback((seq, name) => {
    setPreview((current) => (current && Number(current.version.seq) === Number(seq)
      ? { ...current, version: { ...current.version, name: name || null } } : current));
  }, []);
  // History and the map toggle turn once for a double click or a double press of Enter.
  const historyTurned = useRef(null);
  const mapTurned = useRef(null);
  const togglePanel = turnOnce(historyTurned, () => {
    setPanel((current) => (current === 'history' ? null : 'history'));
    leaveVersion();
  });
  const toggleMap = turnOnce(mapTurned, () => setMap((on) => !on));

  // Keys: the editing shortcuts, the tools, and Escape out of a shown version.
  const keys = useRef(null);
  keys.current = (event) => {
    if (event.defaultPrevented || typing(event.target) || !areaRef.current || !areaRef.current.isConnected) return;
    if (areaRef.current.offsetParent === null) return;
    // An open dialog, or a layer of the page (the console's message among them), owns the
    // keyboard: no shortcut of the board runs under it.
    if (layerOverBoard(areaRef.current)) return;
    if (event.key === 'Escape' && preview && !document.querySelector('.ra-menu--open')) {
      leaveVersion();
      return;
    }
    if (!editing || event.shiftKey || event.altKey) return;
    const key = event.key.toLowerCase();
    if (!(event.ctrlKey || event.metaKey)) {
      if (key === 'h') setTool('hand');
      if (key === 'v') setTool('select');
      return;
    }
    const selection = window.getSelection && window.getSelection();
    if (selection && String(selection) !== '') return;
    const actions = {
      z: () => undo(), c: anyCopyable && copy, x: anyCopyable && cut, d: anyCopyable && duplicate, v: !!clipboardOf(kind) && paste,
    };
    const act = actions[key];
    if (!act) return;
    event.preventDefault();
    act();
  };
  useEffect(() => {
    const listen = (event) => keys.current(event);
    document.addEventListener('keydown', listen);
    return () => document.removeEventListener('keydown', listen);
  }, []);
  // The arrow keys on a focused card would move it on the board only (React Flow's own keyboard
  // move is never sent, and the next load puts the card back): cards move by dragging.
  useEffect(() => {
    const area = areaRef.current;
    if (!area) return undefined;
    const hold = (event) => {
      if (event.key.startsWith('Arrow') && event.target instanceof Element && event.target.classList.contains('react-flow__node')) event.stopPropagation();
    };
    area.addEventListener('keydown', hold);
    return () => area.removeEventListener('keydown', hold);
  }, [board.error && !flow]);
  useEffect(() => {
    const area = areaRef.current;
    return area ? keepFocusThroughEscape(area) : undefined;
  }, [board.error && !flow]);

  const shownNodes = preview ? preview.nodes : nodes;
  const shownEdges = preview ? preview.edges : edges;
  const oneArrow = !preview && !panel ? edges.filter((edge) => edge.selected) : [];
  const addCard = (choice) => {
    const centre = boardCentre();
    if (choice && choice.add) choice.add({ x: centre.x - CARD_SIZE.width / 2, y: centre.y - CARD_SIZE.height / 2 }, editorApi);
  };
  // One choice is added at once; several open a menu to the button's right.
  const chooseCard = (event) => {
    if (addChoices.length === 1) {
      addCard(addChoices[0]);
      return;
    }
    const button = event.currentTarget;
    const box = pageRect(button);
    openMenu({
      x: box.right + 8, y: box.top, label: addLabel, trigger: button,
      items: addChoices.map((choice) => ({ label: choice.label, icon: choice.icon, onSelect: () => addCard(choice) })),
    });
  };
  const editorApi = {
    mode, editing, board, send, moveCards, onDelete, removeCards, updateEdge, moveEnd, refresh, undo, tidy, fitAll, setStatus, clearSelection,
    showVersion, leaveVersion, restoreVersion, renamePreview, preview, copy, paste, duplicate, onConnect, onReconnect,
    updateNode, rename, previewBend, saveBend,
  };
  const latestApi = useRef(editorApi);
  latestApi.current = editorApi;
  const arrowEditing = useMemo(() => ({ writable: editing, previewBend, saveBend }), [editing, previewBend, saveBend]);
  const nextCard = useMemo(() => (addNext ? { addNext: (node) => addNext(node, latestApi.current), canFollow, label: nextLabel } : null),
    [addNext, canFollow, nextLabel]);
  useEffect(() => {
    if (onEditor) onEditor(editorApi);
  });
  if (board.error && !flow) return <ErrorCard message={board.error} />;

  return (
    <>
      <div className="rf-toolbar">
        <div className="rf-toolbar-title">{start ? start(editorApi) : (flow && flow.name) || title || flowId}</div>
        <div className="rf-toolbar-tools">
          {canWrite && !readOnly ? (
            <div className="rf-modes" role="group" aria-label="Canvas mode">
              <button type="button" className={`btn${mode === 'edit' ? ' is-on' : ''}`} title={editWords} aria-pressed={mode === 'edit'} onClick={() => setMode('edit')}>
                <LineIcon name="pencil" />Edit
              </button>
              <button type="button" className={`btn${mode === 'view' ? ' is-on' : ''}`} title="Look around without changing anything" aria-pressed={mode === 'view'} onClick={() => setMode('view')}>
                <LineIcon name="eye" />View
              </button>
            </div>
          ) : null}
          <button type="button" className={`btn rf-icon-button${map ? ' is-on' : ''}`} aria-pressed={map} onClick={toggleMap}
            title={map ? 'Hide the map' : 'Show a map of all the wiring'} aria-label={map ? 'Hide the map' : 'Show a map of all the wiring'}>
            <LineIcon name="map" />
          </button>
        </div>
        <div className="rf-toolbar-end">
          {extraActions ? extraActions(editorApi) : null}
          <StatusPill flow={flow} writable={canWrite && !preview && (closed || mode === 'edit')} onStatus={setStatus} />
          <HeldButton className={`btn${refreshing ? ' is-busy' : ''}`} title={refreshWords} held={refreshing} aria-busy={refreshing} onPress={refresh}>
            <Icon name="refresh" />Refresh
          </HeldButton>
          {editing ? <button type="button" className="btn" title="Undo the last change (Ctrl+Z)" onClick={undo}><Icon name="rotate-left" />Undo</button> : null}
          <button type="button" className={`btn${panel === 'history' ? ' is-on' : ''}`} title="Version History" aria-pressed={panel === 'history'} onClick={togglePanel}>
            <Icon name="history" />History
          </button>
        </div>
        <HostActions element={hostActions} />
      </div>
      <div className="rf-board-area rf-editor-area" ref={areaRef}>
        <ArrowEditing.Provider value={arrowEditing}>
          <NextCard.Provider value={nextCard}>
            <BoardFit.Provider value={fit}>
              <ReactFlow
                nodes={shownNodes}
                edges={shownEdges}
                nodeTypes={nodeTypes}
                edgeTypes={EDGE_TYPES}
                onNodesChange={preview ? undefined : board.onNodesChange}
                onEdgesChange={preview ? undefined : board.onEdgesChange}
                onNodeDragStop={(event, node, dragged) => editing && moveCards(dragged && dragged.length ? dragged : [node])}
                onDelete={({ nodes: cards, edges: arrows }) => onDelete(cards, arrows)}
                // A kind with its own delete takes the Delete key too, so the key says what the rail says.
                onBeforeDelete={deleteCards ? async () => {
                  removeSelection();
                  return false;
                } : undefined}
                onConnect={onConnect}
                onReconnect={onReconnect}
                isValidConnection={validConnection}
                nodesDraggable={editing}
                nodesConnectable={editing}
                edgesReconnectable={editing}
                elementsSelectable={!preview}
                deleteKeyCode={editing ? ['Delete', 'Backspace'] : null}
                selectionOnDrag={editing && tool === 'select'}
                panOnDrag={editing && tool === 'select' ? [1, 2] : true}
                multiSelectionKeyCode={['Shift', 'Control', 'Meta']}
                selectionMode="partial"
                panOnScroll
                connectionMode="loose"
                onContextMenu={(event) => event.preventDefault()}
                minZoom={0.2}
                maxZoom={2}
                colorMode={scheme}
                proOptions={{ hideAttribution: true }}
              >
                <Background gap={20} size={1.6} />
                {map ? <MiniMap className="rf-map" style={MAP_SIZE} pannable zoomable /> : null}
                {children}
              </ReactFlow>
            </BoardFit.Provider>
          </NextCard.Provider>
        </ArrowEditing.Provider>
        <div className="rf-rail" role="toolbar" aria-label="Canvas tools" aria-orientation="vertical">
          {lead}
          {editing ? (
            <div className="rf-rail-group">
              <RailButton label="Hand: drag to move around (H)" icon="hand" pressed={tool === 'hand'} onClick={() => setTool('hand')} />
              <RailButton label="Select: drag a box to pick cards (V)" icon="box-select" pressed={tool === 'select'} onClick={() => setTool('select')} />
            </div>
          ) : null}
          {editing ? (
            <div className="rf-rail-group">
              {addChoices.length ? <RailButton label={addLabel} icon="plus" popup={addChoices.length > 1} onClick={chooseCard} /> : null}
              <RailButton label="Copy (Ctrl+C)" icon="copy" disabled={!anyCopyable} onClick={copy} />
              <RailButton label="Cut (Ctrl+X)" icon="cut" disabled={!anyCopyable} onClick={cut} />
              <RailButton label="Paste (Ctrl+V)" icon="paste" disabled={!clipboard} onClick={paste} />
              <RailButton label="Duplicate (Ctrl+D)" icon="duplicate" disabled={!anyCopyable} onClick={duplicate} />
              <RailButton label="Delete (Del)" icon="trash" disabled={!anySelected} onClick={removeSelection} />
            </div>
          ) : null}
          <div className="rf-rail-group">
            {(editing || (personalLayout && !preview)) ? <RailButton label="Tidy layout" icon="layout" onClick={tidy} /> : null}
            <RailButton label="Zoom in" icon="zoom-in" onClick={() => view.zoomIn({ duration: 200 })} />
            <RailButton label="Zoom out" icon="zoom-out" onClick={() => view.zoomOut({ duration: 200 })} />
            <RailButton label="Fit everything on screen" icon="fit" onClick={() => fitAll()} />
          </div>
        </div>
        {preview ? <VersionBar preview={preview} onRestore={restoreVersion} onBack={leaveVersion} /> : null}
        {oneArrow.length === 1 ? (
          <ArrowPanel edge={oneArrow[0]} writable={editing} onMoveEnd={moveEnd} onStraighten={(edge) => saveBend(edge.id, null)}
            onRemove={(edge) => removeCards([], [edge])} onClose={clearSelection} />
        ) : null}
        {panel === 'history' ? (
          <HistoryPanel flowId={flowId} version={flow ? flow.version : 0} users={users} canWrite={canWrite} closed={closed}
            kindText={historyText} editor={editorApi} onClose={() => {
              setPanel(null);
              leaveVersion();
            }} />
        ) : null}
      </div>
    </>
  );
}

// `props`: flowId, kind, canWrite, users, hostActions and the kind's settings (see Editor). Among
// them: `addChoices`, the cards the rail's add button offers ({ label, icon, add(at, editor) }; with
// more than one a menu opens); `addNext(node, editor)` with `canFollow(node)` and `nextLabel`, the
// "+" exit of the plain card face that adds the card following it.
export function EditorCanvas(props) {
  return (
    <div className={`flow-canvas rf-kind-${props.kind}`}>
      <ReactFlowProvider>
        <Editor {...props} />
      </ReactFlowProvider>
    </div>
  );
}
