// The canvas of one refinery lot: the lot's flow on the board, its cards drawn with the looks of
// the lot's template, the host's actions at the end of the toolbar.
import { useCallback, useEffect, useState } from 'react';
import { CardHandles } from '../board/CardNode.jsx';
import { CardFrame } from '../board/CardFrame.jsx';
import { EditorCanvas } from '../board/EditorCanvas.jsx';
import { cardToNode, savedRefineryData } from '../flow-doc.js';
import { refineryTexts } from '../history/refinery-texts.js';
import { refineryHost } from '../host.js';
import { cardLook } from './looks.js';

export const KIND = 'refinery';
const LOT_TYPES = ['lot'];
const lotCards = (nodes) => nodes.filter((node) => LOT_TYPES.includes(node.type)).map((node) => node.id);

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
  const cardTypes = (template && Array.isArray(template.card_types) && template.card_types) || [];
  const historyText = useCallback(() => refineryTexts(cardTypes), [template]);

  useEffect(() => {
    if (record && record.lot) setLot(record.lot);
  }, [record]);

  const title = (record && record.name) || flowId;
  return (
    <EditorCanvas flowId={flowId} kind={KIND} canWrite={canWrite} users={users} hostActions={hostActions} title={title}
      cardFace={RefineryCard} mapCard={mapCard} readRecord={readRecord} onRecord={onRecord} personalLayout
      startIds={lotCards} canCopy={(node) => !LOT_TYPES.includes(node.type)} savedData={savedRefineryData}
      snapshot={(node) => ({ type: node.type, label: node.data.label ?? '', data: savedRefineryData(node.data) })}
      historyText={historyText} />
  );
}
