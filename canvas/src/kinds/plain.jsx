// The board and example kinds of the organisation's server pages: each mounts once on its own root
// when the page has one (the console's page has neither).
import { EditorCanvas } from '../board/EditorCanvas.jsx';
import { canWrite, pageActionsOf, reactRootOf, recordOf, usersOf, whenLoaded } from './roots.js';

function PlainCanvas({ kind, flowId, record, writable, users, hostActions }) {
  return (
    <EditorCanvas kind={kind} flowId={flowId} canWrite={writable} users={users} hostActions={hostActions}
      title={record && record.name} />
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
