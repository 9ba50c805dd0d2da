// The canvas of one refinery lot: the lot's flow on the board, its cards drawn with the looks of
// the lot's template, the host's actions at the end of the toolbar.
import { useCallback, useEffect, useMemo, useState } from 'react';
import { CardHandles } from '../board/CardNode.jsx';
import { CardFrame } from '../board/CardFrame.jsx';
import { ErrorCard, FlowBoard, Toolbar } from '../board/FlowBoard.jsx';
import { useFlowDocument } from '../board/use-flow.js';
import { cardToNode } from '../flow-doc.js';
import { refineryHost } from '../host.js';
import { cardLook } from './looks.js';

export const KIND = 'refinery';

function RefineryCard({ type, data, selected, isConnectable }) {
  const look = data.look || {};
  return (
    <>
      <CardHandles connectable={isConnectable} />
      <CardFrame tone={look.tone} kindLabel={look.label} icon={look.icon} title={data.label || look.label}
        selected={selected} />
    </>
  );
}


export function RefineryCanvas({ flowId, record, canWrite, users, hostActions }) {
  const [lot, setLot] = useState((record && record.lot) || null);
  const template = (lot && lot.template) || (record && record.template) || null;
  const host = refineryHost();
  const readRecord = useCallback(() => (host && typeof host.lot === 'function' ? host.lot(flowId) : Promise.resolve(undefined)), [host, flowId]);
  const onRecord = useCallback((fresh) => {
    if (fresh) setLot(fresh);
  }, []);
  const mapCard = useCallback((card) => cardToNode(card, (data) => ({ ...data, look: cardLook(card.type, template) })), [template]);
  const board = useFlowDocument({ flowId, kind: KIND, mapCard, readRecord, onRecord });

  const typesKey = [...new Set(board.nodes.map((node) => node.type))].sort().join('\n');
  const nodeTypes = useMemo(
    () => Object.fromEntries(['default', ...typesKey.split('\n').filter(Boolean)].map((type) => [type, RefineryCard])),
    [typesKey],
  );

  useEffect(() => {
    board.load();
  }, [board.load]);

  useEffect(() => {
    if (record && record.lot) setLot(record.lot);
  }, [record]);

  const title = (board.flow && board.flow.name) || (record && record.name) || flowId;
  return (
    <div className="flow-canvas rf-kind-refinery">
      <Toolbar title={title} hostActions={hostActions} />
      {board.error && !board.flow ? <ErrorCard message={board.error} />
        : <FlowBoard board={board} nodeTypes={nodeTypes} readOnly={!canWrite} />}
    </div>
  );
}
