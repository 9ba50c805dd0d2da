// A card on the board: its frame and the four places an arrow may end (left, top, bottom, exit).
import { Handle, Position, useNodeId, useStore } from '@xyflow/react';
import { createContext, useContext } from 'react';
import { HANDLES } from '../flow-doc.js';
import { LineIcon } from '../shared/line-icons.jsx';
import { CardFrame } from './CardFrame.jsx';

// What the editor lends the default card face: adding the card that follows one, when the kind
// can (`canFollow(node)`, `addNext(node)`, `label`).
export const NextCard = createContext(null);

const SIDE_HANDLES = [[HANDLES.in, Position.Left], [HANDLES.top, Position.Top], [HANDLES.bottom, Position.Bottom]];

// The side handles of a card that an arrow ends on, as one text (stable between renders). An
// arrow without a target handle ends on "in".
export function linkedHandles(edges, id) {
  const linked = new Set();
  for (const edge of edges) {
    if (edge.target === id) linked.add(edge.targetHandle ?? HANDLES.in);
    if (edge.source === id && edge.sourceHandle) linked.add(edge.sourceHandle);
  }
  return SIDE_HANDLES.map(([handle]) => handle).filter((handle) => linked.has(handle)).join(' ');
}

// `onAdd` (with `addLabel`): on a board that can connect, the exit is a "+" button that adds the
// next card and cannot start a line; otherwise it is a plain handle. `sides` false leaves out the
// three side handles (a card nothing may lead into).
//
// Arrows join any handle to any (the board connects in loose mode), so every handle is a source:
// React Flow looks for an arrow's start among source handles only, and for its end among all of
// them. The exit comes first, so an arrow without a start handle leaves by the exit; a hidden,
// unlinked end at the left side comes before every source, so one without an end handle enters
// on the left.
export function CardHandles({ connectable = true, onAdd = null, addLabel = 'Add the next card', sides = true }) {
  const id = useNodeId();
  const linked = useStore((state) => linkedHandles(state.edges, id)).split(' ');
  const adds = connectable && typeof onAdd === 'function';
  return (
    <>
      {sides ? (
        <Handle type="target" id={HANDLES.in} position={Position.Left} isConnectable={connectable} isConnectableStart={false}
          className="rf-handle-end" aria-hidden="true" />
      ) : null}
      {adds ? (
        <Handle type="source" id={HANDLES.out} position={Position.Right} isConnectable={connectable} isConnectableStart={false}
          className="rf-handle rf-handle--out rf-handle-add">
          <button type="button" className="rf-handle-add-button nodrag nopan" title={addLabel} aria-label={addLabel}
            onClick={(event) => {
              event.stopPropagation();
              onAdd();
            }}>
            <LineIcon name="plus" />
          </button>
        </Handle>
      ) : (
        <Handle type="source" id={HANDLES.out} position={Position.Right} isConnectable={connectable} className="rf-handle rf-handle--out" />
      )}
      {sides ? SIDE_HANDLES.map(([handle, position]) => (
        <Handle key={handle} type="source" id={handle} position={position} isConnectable={connectable}
          className={`rf-handle rf-handle--${handle}${linked.includes(handle) ? ' is-linked' : ''}`} />
      )) : null}
    </>
  );
}

// The plain card: a kind label and the card's name; kinds give their own faces.
export function CardNode({ id, type, data, selected, isConnectable }) {
  const next = useContext(NextCard);
  const node = { id, type, data };
  const follows = next && (!next.canFollow || next.canFollow(node));
  return (
    <>
      <CardHandles connectable={isConnectable} onAdd={follows ? () => next.addNext(node) : null} addLabel={next && next.label} />
      <CardFrame tone={data.tone} kindLabel={data.kindLabel || type || 'Card'} icon={data.icon} title={data.label || ''}
        status={data.statusLook} selected={selected} done={data.done === true} />
    </>
  );
}
