// The face of a refinery card: its frame and status chip, its facts, the batch QR, its fields,
// its samples, its step status, the menu button and the exit.
import { createContext, useContext, useEffect, useState } from 'react';
import { CardHandles } from '../board/CardNode.jsx';
import { CardFrame } from '../board/CardFrame.jsx';
import { Icon } from '../shared/icons.jsx';
import { pageRect } from '../shared/page.js';
import { toast } from '../shared/toast.js';
import { cardMenu } from './card-menu.js';
import { CardField } from './fields.jsx';
import { Facts } from './Fact.jsx';
import { LabBlock } from './LabBlock.jsx';
import { isDoneStatus, isLotType, lookOf } from './looks.js';
import {
  fieldOfType, fieldsOf, findRun, findStage, isEmpty, linkOf, lotFact, signingOut, valuesOf,
} from './model.js';

// What every card of the canvas reads: the lot, the options, the looks, the host and the canvas's
// operations (setValue, openCardMenu, addNext).
export const RefineryContext = createContext(null);

function stepStatusText(look, data, lot) {
  const link = linkOf(data);
  const run = link.run_id ? findRun(lot, link.run_id) : null;
  if (look.menuItems.some((item) => item && item.action === 'start_batch') && run && run.status === 'CLOSED') return 'Done';
  const key = data.step_status || data.status;
  const status = look.statuses.find((entry) => entry.step && entry.key === key);
  return status ? status.label : 'Not started';
}

function chipOf(look, data) {
  const plain = look.statuses.filter((status) => !status.step);
  const status = plain.find((entry) => entry.key === data.status) || plain[0] || look.statuses[0];
  return status ? { label: status.label, tone: status.tone || 'open' } : null;
}

// The signers of the card's batch or finished stage.
function Signers({ lot, data }) {
  const link = linkOf(data);
  let witness = null;
  if (link.stage_id) {
    const found = findStage(lot, link.stage_id);
    if (found && found.stage.status === 'DONE') witness = (found.stage.witness && found.stage.witness.end) || found.stage.witness;
  } else if (link.run_id) {
    const run = findRun(lot, link.run_id);
    witness = run && run.witness;
  }
  if (!witness || typeof witness !== 'object') return null;
  const name = (...keys) => {
    for (const key of keys) {
      const entry = witness[key];
      if (entry && typeof entry === 'object' && entry.name) return entry.name;
      if (typeof entry === 'string' && entry) return entry;
    }
    return '';
  };
  const supervisor = name('controller', 'supervisor', 'controller_name');
  const hod = name('hod', 'hod_name');
  return <Facts facts={[['Supervisor', supervisor ? `Signed by ${supervisor}` : 'Waiting'], ['HOD', hod ? `Signed by ${hod}` : 'Waiting']]} />;
}

function QrBlock({ host, lot, run, stage }) {
  const [image, setImage] = useState('');
  const code = String(stage.trace_code);
  useEffect(() => {
    let live = true;
    setImage('');
    if (host && typeof host.qrImage === 'function') {
      Promise.resolve(host.qrImage(stage.trace_url || code, code)).then((url) => live && setImage(url || ''), () => live && setImage(''));
    }
    return () => {
      live = false;
    };
  }, [host, stage.trace_url, code]);
  const print = async () => {
    try {
      await host.printLabel({
        code, url: stage.trace_url || '', lot: lot.code, batch: run.code || '', stage: stage.label || '', at: stage.started_at || null,
      });
    } catch (failure) {
      toast(failure && failure.message ? failure.message : String(failure), 'error');
    }
  };
  return (
    <div className="rr-block rr-qr">
      {image ? <img className="rr-qr-image" src={image} alt={`QR of ${code}`} /> : <div className="rr-qr-image rr-qr-empty" />}
      <div className="rr-qr-side">
        <div className="rr-qr-code">{code}</div>
        {host && typeof host.printLabel === 'function' ? (
          <button type="button" className="btn btn-ghost-dark nodrag" onClick={print}>Print Label</button>
        ) : null}
      </div>
    </div>
  );
}

export function RefineryCard({ id, type, data, selected, isConnectable }) {
  const canvas = useContext(RefineryContext);
  const { lot, looks, canWrite } = canvas;
  const look = lookOf(looks, type);
  const node = { id, type, data };
  const isLot = isLotType(type);
  const header = data.access === 'header';
  const done = !isLot && isDoneStatus(look, data.status);
  const fields = fieldsOf(data);
  const values = valuesOf(data);
  const editable = canWrite && (!data.access || data.access === 'edit') && !done && !signingOut(lot, id);
  const entries = header ? [] : cardMenu({ node, look, looks, lot, canWrite, isLotCard: isLot, hosted: canvas.hosted });
  const nextType = canWrite && look.menu.add_next ? look.next.find((key) => looks[key]) : null;

  let status = null;
  if (isLot) status = lot ? (lot.status === 'COMPLETED' ? { label: 'Completed', tone: 'done' } : { label: 'Open', tone: 'open' }) : null;
  else if (!header) status = chipOf(look, data);

  const openMenu = (event) => {
    event.stopPropagation();
    const r = pageRect(event.currentTarget);
    canvas.openCardMenu(node, entries, { right: r.right, y: r.bottom + 4, trigger: event.currentTarget });
  };

  let body = null;
  if (isLot) {
    body = fields.length ? fields.map((field) => (
      <CardField key={field.key} field={field} value={values[field.key]} editable={editable}
        card={{ ...canvas, id, stepStatus: '' }} onSave={(value) => canvas.setValue(node, field, value)} />
    )) : (
      <Facts facts={[['Material', lotFact(lot, 'material')], ['Total In', lotFact(lot, 'total_in')], ['Remaining', lotFact(lot, 'left')],
        ['Status', lotFact(lot, 'status')]]} />
    );
  } else if (!header) {
    const link = linkOf(data);
    const staged = link.stage_id && !link.output_id ? findStage(lot, link.stage_id) : null;
    const stepStatus = stepStatusText(look, data, lot);
    body = (
      <>
        {fieldOfType(data, 'witness') ? null : <Signers lot={lot} data={data} />}
        {staged && !isEmpty(staged.stage.trace_code) ? <QrBlock host={canvas.host} lot={lot} run={staged.run} stage={staged.stage} /> : null}
        {fields.map((field) => (
          <CardField key={field.key} field={field} value={values[field.key]} editable={editable}
            card={{ ...canvas, id, stepStatus }} onSave={(value) => canvas.setValue(node, field, value)} />
        ))}
        <LabBlock lot={lot} id={id} data={data} />
        {fieldOfType(data, 'status') ? null : (
          <div className="rr-field"><span className="rr-field-label">Status</span><div className="rr-readonly" title="Set by the card's steps">{stepStatus}</div></div>
        )}
      </>
    );
  }

  return (
    <div className="rr-node" data-card={id}>
      <CardHandles connectable={isConnectable} sides={!isLot} onAdd={nextType ? () => canvas.addNext(node, nextType) : null}
        addLabel={nextType ? `Add ${looks[nextType].label}` : undefined} />
      <CardFrame tone={look.tone} kindLabel={look.label} icon={look.icon} title={data.label || look.label} status={status}
        selected={selected} done={done}>
        {body}
      </CardFrame>
      {entries.length ? (
        <button type="button" className="rr-menu-button nodrag" aria-label="Actions" title="Actions" onClick={openMenu}>
          <Icon name="three-dots" />
        </button>
      ) : null}
    </div>
  );
}
