// The board and example kinds of the organisation's server pages: each mounts once on its own root
// when the page has one (the console's page has neither). Both keep their flow in the canvas
// service with the card data of their kind and add cards by the same rules; their settings give
// the looks, facts, statuses, menus and words.
import { useCallback, useEffect, useMemo, useRef } from 'react';
import { EditorCanvas } from '../board/EditorCanvas.jsx';
import { useFlowDocument } from '../board/use-flow.js';
import { arrowToEdge, cardToNode, change, HANDLES } from '../flow-doc.js';
import { ID_PREFIX, newId } from '../shared/ids.js';
import { canWrite, pageActionsOf, reactRootOf, recordOf, usersOf, whenLoaded } from './roots.js';
import { KindContext, ServerCard } from './server-card.jsx';
import './server-cards.css';

export const NEXT_DX = 390;

function ErrorCard({ title, message }) {
  return (
    <div className="flow-canvas">
      <div className="rf-error-card" role="alert">
        <div className="rf-error-title">{title}</div>
        <div className="rf-error-text">{message}</div>
      </div>
    </div>
  );
}

function ServerCanvas({ kind, settings, flowId, record, writable, users, hostActions }) {
  const mapCard = useCallback((card) => cardToNode(card), []);
  const board = useFlowDocument({ flowId, kind, mapCard });
  const editor = useRef(null);
  const mirror = useRef(board);
  mirror.current = board;

  // The first load, then the kind's own first work on the loaded flow.
  useEffect(() => {
    let live = true;
    mirror.current.load().then((loaded) => {
      if (live && loaded && settings.afterFirstLoad) settings.afterFirstLoad({ board: mirror.current, record, writable, add });
    });
    return () => {
      live = false;
    };
    // Mounted once per flow.
  }, []); // eslint-disable-line react-hooks/exhaustive-deps

  // Adds a card (with its arrow from `after`): on the board at once, then as one change set.
  const add = useCallback((node, after = null) => {
    const { setNodes, setEdges, send } = mirror.current;
    const ops = [change.nodeAdd({ id: node.id, type: node.type, label: node.data.label, x: node.position.x, y: node.position.y, data: settings.savedData(node.data), auto: node.auto })];
    setNodes((current) => [...current.map((item) => (item.selected ? { ...item, selected: false } : item)), { ...node, selected: !node.auto }]);
    if (after) {
      const arrow = { id: newId(ID_PREFIX.arrow), source: after, sourceHandle: HANDLES.out, target: node.id, targetHandle: HANDLES.in };
      setEdges((current) => [...current, arrowToEdge({ ...arrow, data: { unit: 'kg' } })]);
      ops.push(change.edgeAdd({ ...arrow, unit: 'kg' }));
    }
    return send(ops);
  }, [settings]);

  const newNode = (type, position) => {
    const count = mirror.current.nodes.filter((node) => settings.counts(node.type)).length;
    return { id: newId(ID_PREFIX.card), type, position, data: settings.newData(type, count + 1) };
  };

  const closed = !!board.flow && board.flow.status === 'closed';
  const context = useMemo(() => ({
    ...settings,
    users,
    record,
    writable: () => writable && !closed && !(editor.current && editor.current.preview),
    updateNode: (id, changes) => editor.current && editor.current.updateNode(id, changes),
    remove: (id) => {
      const node = mirror.current.nodes.find((item) => item.id === id);
      if (node && editor.current) editor.current.removeCards([node], []);
    },
    addNext: (id) => {
      const from = mirror.current.nodes.find((node) => node.id === id);
      if (!from) return;
      const followers = mirror.current.edges.filter((edge) => edge.source === id).length;
      const type = settings.nextType(from.type);
      add(newNode(type, { x: from.position.x + NEXT_DX, y: from.position.y + settings.followerDy * followers }), id);
    },
  }), [settings, users, record, writable, closed, add]);

  const addChoices = settings.addTypes.map((type) => ({
    label: settings.lookOf(type).label,
    add: (at) => add(newNode(type, at)),
  }));

  if (board.error && !board.flow) return <ErrorCard title={settings.errorTitle} message={board.error} />;
  return (
    <KindContext.Provider value={context}>
      <EditorCanvas kind={kind} flowId={flowId} canWrite={writable} users={users} hostActions={hostActions} board={board}
        title={record && record.name} cardFace={ServerCard} savedData={settings.savedData} addChoices={addChoices} addLabel={settings.addLabel}
        noun={settings.noun} nouns={settings.nouns} editWords={settings.editWords} refreshWords={settings.refreshWords}
        historyText={settings.historyText || null} canCopy={settings.canCopy}
        snapshot={(node) => ({ type: node.type, label: node.data.label ?? '', data: settings.savedData(node.data) })}
        extraActions={settings.extraActions ? () => settings.extraActions(board) : null}
        onEditor={(api) => (editor.current = api)} />
    </KindContext.Provider>
  );
}

// Mounts the kind once on its root when the page has one with a flow id.
export function registerPlain(kind, rootId, settings, { ensureStyles }) {
  whenLoaded(() => {
    const root = document.getElementById(rootId);
    const flowId = root && root.getAttribute('data-flow-id');
    if (!flowId) return;
    ensureStyles();
    reactRootOf(root).render(
      <ServerCanvas kind={kind} settings={settings} flowId={flowId} record={recordOf(root)} writable={canWrite(root)} users={usersOf(root)}
        hostActions={pageActionsOf(root)} />,
    );
  });
}
