// The pannable, zoomable board (React Flow) with the toolbar above it. Kinds give the card faces
// (`nodeTypes`) and the board's state (useFlowDocument).
import { Background, MiniMap, ReactFlow, ReactFlowProvider, useReactFlow } from '@xyflow/react';
import { useEffect, useRef } from 'react';
import { EDGE_TYPE } from '../flow-doc.js';
import { CardNode } from './CardNode.jsx';
import { QuantityEdge } from './QuantityEdge.jsx';

export const FIT_OPTIONS = { padding: 0.2, maxZoom: 1, duration: 300 };
const EDGE_TYPES = { [EDGE_TYPE]: QuantityEdge };
const DEFAULT_NODE_TYPES = { default: CardNode };

// Fits everything in view once, on the frame after the first load.
function FirstFit({ ready }) {
  const flow = useReactFlow();
  const done = useRef(false);
  useEffect(() => {
    if (!ready || done.current) return;
    done.current = true;
    requestAnimationFrame(() => flow.fitView({ padding: FIT_OPTIONS.padding, maxZoom: FIT_OPTIONS.maxZoom }));
  }, [ready, flow]);
  return null;
}

// A DOM element the host made (its action buttons) shown at the end of the toolbar.
export function HostActions({ element }) {
  const slot = useRef(null);
  useEffect(() => {
    const box = slot.current;
    if (!box || !element) return undefined;
    box.appendChild(element);
    return () => {
      if (element.parentNode === box) box.removeChild(element);
    };
  }, [element]);
  return <div className="rf-toolbar-host" ref={slot} />;
}

export function Toolbar({ title, children, hostActions }) {
  return (
    <div className="rf-toolbar">
      <div className="rf-toolbar-title">{title}</div>
      <div className="rf-toolbar-tools">{children}</div>
      <HostActions element={hostActions} />
    </div>
  );
}

// `board`: the answer of useFlowDocument. `nodeTypes`: the kind's card faces.
function Board({ board, nodeTypes, readOnly, children }) {
  return (
    <div className="rf-board-area">
      <ReactFlow
        nodes={board.nodes}
        edges={board.edges}
        nodeTypes={nodeTypes || DEFAULT_NODE_TYPES}
        edgeTypes={EDGE_TYPES}
        onNodesChange={board.onNodesChange}
        onEdgesChange={board.onEdgesChange}
        nodesDraggable={!readOnly}
        nodesConnectable={!readOnly}
        elementsSelectable
        deleteKeyCode={null}
        minZoom={0.1}
        proOptions={{ hideAttribution: true }}
      >
        <Background gap={20} size={1} />
        <MiniMap className="rf-map" pannable zoomable style={{ width: 168, height: 110 }} />
        <FirstFit ready={board.loaded} />
        {children}
      </ReactFlow>
    </div>
  );
}

export function FlowBoard(props) {
  return (
    <ReactFlowProvider>
      <Board {...props} />
    </ReactFlowProvider>
  );
}

// What a kind shows in place of the board when its flow could not be read.
export function ErrorCard({ message }) {
  return (
    <div className="rf-error-card" role="alert">
      <div className="rf-error-title">Couldn't open this canvas</div>
      <div className="rf-error-text">{message}</div>
    </div>
  );
}
