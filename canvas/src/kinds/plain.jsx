// The board and example kinds of the organisation's server pages: each mounts once on its own root
// when the page has one (the console's page has neither).
import { ErrorCard, FlowBoard, Toolbar } from '../board/FlowBoard.jsx';
import { useFlowDocument } from '../board/use-flow.js';
import { useEffect } from 'react';
import { canWrite, pageActionsOf, reactRootOf, recordOf, usersOf, whenLoaded } from './roots.js';

function PlainCanvas({ kind, flowId, record, writable, hostActions }) {
  const board = useFlowDocument({ flowId, kind });
  useEffect(() => {
    board.load();
  }, [board.load]);
  const title = (board.flow && board.flow.name) || (record && record.name) || flowId;
  return (
    <div className={`flow-canvas rf-kind-${kind}`}>
      <Toolbar title={title} hostActions={hostActions} />
      {board.error && !board.flow ? <ErrorCard message={board.error} /> : <FlowBoard board={board} readOnly={!writable} />}
    </div>
  );
}

export function registerPlain(kind, rootId, { ensureStyles }) {
  whenLoaded(() => {
    const root = document.getElementById(rootId);
    const flowId = root && root.getAttribute('data-flow-id');
    if (!flowId) return;
    ensureStyles();
    reactRootOf(root).render(
      <PlainCanvas kind={kind} flowId={flowId} record={recordOf(root)} writable={canWrite(root)} users={usersOf(root)}
        hostActions={pageActionsOf(root)} />,
    );
  });
}
