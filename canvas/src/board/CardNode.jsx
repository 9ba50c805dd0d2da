// A card on the board: its frame and the four places an arrow may end (left, top, bottom, exit).
import { Handle, Position } from '@xyflow/react';
import { HANDLES } from '../flow-doc.js';
import { CardFrame } from './CardFrame.jsx';

export function CardHandles({ connectable = true }) {
  return (
    <>
      <Handle type="target" id={HANDLES.in} position={Position.Left} isConnectable={connectable} />
      <Handle type="target" id={HANDLES.top} position={Position.Top} isConnectable={connectable} />
      <Handle type="target" id={HANDLES.bottom} position={Position.Bottom} isConnectable={connectable} />
      <Handle type="source" id={HANDLES.out} position={Position.Right} isConnectable={connectable} />
    </>
  );
}

// The plain card: a kind label and the card's name; kinds give their own faces.
export function CardNode({ type, data, selected, isConnectable }) {
  return (
    <>
      <CardHandles connectable={isConnectable} />
      <CardFrame tone={data.tone} kindLabel={data.kindLabel || type || 'Card'} icon={data.icon} title={data.label || ''}
        status={data.statusLook} selected={selected} done={data.done === true} />
    </>
  );
}
