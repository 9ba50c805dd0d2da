// An arrow with its quantity: green while something flows, amber when it runs backwards or
// repeats a pass, grey without a quantity; its head takes the same colour (the selected colour
// when picked). A picked arrow on a writable board can be bent by dragging it and straightened by
// a double-click.
import { BaseEdge, EdgeLabelRenderer, useInternalNode, useStoreApi } from '@xyflow/react';
import { createContext, useContext, useId } from 'react';
import { formatNumber } from '../shared/format.js';
import { zoomOf } from '../shared/page.js';
import { arrowPath, bendOf, edgeTone, labelParts, passOf } from './edge-path.js';

export { edgeTone } from './edge-path.js';

// What the editor lends its arrows: whether they may be bent, and how a bend is shown and kept.
// Boards without an editor leave it empty and their arrows cannot be bent.
export const ArrowEditing = createContext(null);

const GRAB_WIDTH = 18;
const DRAG_START = 3;

function useBackwards(source, target, sourceX, targetX) {
  const from = useInternalNode(source);
  const to = useInternalNode(target);
  if (from && to) return to.internals.positionAbsolute.x < from.internals.positionAbsolute.x;
  return targetX < sourceX;
}

// The wide invisible line that takes the drag of a picked arrow.
function GrabLine({ id, path, bend, editing }) {
  const store = useStoreApi();
  const onPointerDown = (event) => {
    if (event.button !== 0) return;
    event.stopPropagation();
    const start = { x: event.clientX, y: event.clientY };
    const base = bend || { x: 0, y: 0 };
    const scale = (store.getState().transform[2] || 1) * zoomOf(event.currentTarget);
    let shown = null;
    const move = (next) => {
      if (!shown && Math.hypot(next.clientX - start.x, next.clientY - start.y) <= DRAG_START) return;
      shown = {
        x: Math.round(base.x + (next.clientX - start.x) / scale),
        y: Math.round(base.y + (next.clientY - start.y) / scale),
      };
      editing.previewBend(id, shown);
    };
    const up = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
      window.removeEventListener('pointercancel', up);
      if (shown) editing.saveBend(id, shown);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
    window.addEventListener('pointercancel', up);
  };
  const onDoubleClick = (event) => {
    event.stopPropagation();
    if (bend) editing.saveBend(id, null);
  };
  return (
    <path className="rf-edge-grab nopan nodrag" d={path} fill="none" stroke="transparent" strokeWidth={GRAB_WIDTH}
      onPointerDown={onPointerDown} onDoubleClick={onDoubleClick} />
  );
}

export function QuantityEdge({
  id, source, target, sourceX, sourceY, targetX, targetY, sourcePosition, targetPosition, data = {}, selected, markerEnd,
}) {
  const editing = useContext(ArrowEditing);
  const headId = `rf-head-${useId().replace(/[^a-zA-Z0-9_-]/g, '')}`;
  const backwards = useBackwards(source, target, sourceX, targetX);
  const bend = bendOf(data);
  const { path, labelX, labelY } = arrowPath({
    sourceX, sourceY, targetX, targetY, sourcePosition, targetPosition, bend, pass: passOf(data),
  });
  const tone = edgeTone(data, backwards);
  const look = `rf-edge--${tone}${selected ? ' is-selected' : ''}`;
  const label = labelParts(data, formatNumber);
  return (
    <>
      {markerEnd ? (
        <defs>
          <marker id={headId} className={`rf-edge-head ${look}`} viewBox="-10 -10 20 20" markerUnits="strokeWidth"
            markerWidth="16" markerHeight="16" orient="auto-start-reverse" refX="0" refY="0">
            <polyline points="-5,-4 0,0 -5,4 -5,-4" strokeLinecap="round" strokeLinejoin="round" strokeWidth="1" />
          </marker>
        </defs>
      ) : null}
      <BaseEdge id={id} path={path} markerEnd={markerEnd ? `url(#${headId})` : undefined} className={`rf-edge ${look}`} />
      {selected && editing && editing.writable ? <GrabLine id={id} path={path} bend={bend} editing={editing} /> : null}
      {label.length ? (
        <EdgeLabelRenderer>
          <div className={`rf-edge-label rf-edge-label--${tone}${selected ? ' is-selected' : ''} nodrag nopan`}
            style={{ transform: `translate(-50%, -50%) translate(${labelX}px, ${labelY}px)` }}>
            {label.map(({ part, text }) => <span key={part} className={`rf-edge-${part}`}>{text}</span>)}
          </div>
        </EdgeLabelRenderer>
      ) : null}
    </>
  );
}
