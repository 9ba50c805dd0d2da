// An arrow with its quantity: green while something flows, amber on a repeated pass, grey without
// a quantity; a bent arrow passes through its middle point moved by `bend`.
import { BaseEdge, EdgeLabelRenderer, getBezierPath } from '@xyflow/react';
import { formatNumber } from '../shared/format.js';

export function edgeTone(data = {}, selected = false) {
  if (selected) return 'selected';
  if ((Number(data.iteration) || 1) > 1) return 'loop';
  return data.quantity === null || data.quantity === undefined || data.quantity === '' ? 'empty' : 'flowing';
}

export function QuantityEdge({ id, sourceX, sourceY, targetX, targetY, sourcePosition, targetPosition, data = {}, selected, markerEnd }) {
  let path;
  let labelX;
  let labelY;
  const bend = data.bend && Number.isFinite(Number(data.bend.x)) ? data.bend : null;
  if (bend) {
    labelX = (sourceX + targetX) / 2 + Number(bend.x);
    labelY = (sourceY + targetY) / 2 + Number(bend.y);
    const controlX = 2 * labelX - (sourceX + targetX) / 2;
    const controlY = 2 * labelY - (sourceY + targetY) / 2;
    path = `M ${sourceX},${sourceY} Q ${controlX},${controlY} ${targetX},${targetY}`;
  } else {
    [path, labelX, labelY] = getBezierPath({ sourceX, sourceY, targetX, targetY, sourcePosition, targetPosition });
  }
  const tone = edgeTone(data, selected);
  const hasQuantity = tone !== 'empty' && data.quantity !== null && data.quantity !== undefined && data.quantity !== '';
  return (
    <>
      <BaseEdge id={id} path={path} markerEnd={markerEnd} className={`rf-edge rf-edge--${tone}`} />
      {hasQuantity ? (
        <EdgeLabelRenderer>
          <div className={`rf-edge-label rf-edge-label--${tone} nodrag nopan`}
            style={{ transform: `translate(-50%, -50%) translate(${labelX}px, ${labelY}px)` }}>
            {formatNumber(data.quantity, data.unit || 'kg')}
          </div>
        </EdgeLabelRenderer>
      ) : null}
    </>
  );
}
