// A refinery card's fields as the operator fills them in: plain inputs, lists, and the weighing,
// witness and consumables blocks.
import { useEffect, useRef, useState } from 'react';
import { CanvasSelect } from '../shared/CanvasSelect.jsx';
import { formatNumber } from '../shared/format.js';
import { elementId } from '../shared/ids.js';
import { HeldButton } from '../shared/HeldButton.jsx';
import { toast } from '../shared/toast.js';
import { fromKg, isEmpty, list, lotFact, netOf, signingOf } from './model.js';

const TEXT_LIMITS = { text: 200, long_text: 1000 };

// The id of a control of a card's field: the card's node id is in it, so cards of one type (a card
// added twice, a duplicate) never share one, and a label names the control of its own card.
export const fieldId = (cardId, ...parts) => elementId('rr', cardId, ...parts);

function FieldLabel({ field, fallback, htmlFor }) {
  return (
    <label className="rr-field-label" htmlFor={htmlFor}>
      {field.label || fallback || field.key}
      {field.required ? <span className="rf-required"> *</span> : null}
    </label>
  );
}

// A block's title: the field's label (else the block's own name), marked when the field is required.
function BlockTitle({ field, fallback }) {
  return (
    <div className="rr-block-title">
      {field.label || fallback}
      {field.required ? <span className="rf-required"> *</span> : null}
    </div>
  );
}

// Saves when the input loses the focus, and on Enter (the focus stays), only when the value
// changed. The input stays the same element while the card is drawn again with the saved value, so
// a Tab that saved still moves on; a value changed from elsewhere is shown unless the person is
// typing in it.
function SavedInput({ id, field, value, editable, onSave, type = 'text', read = (text) => text, ...rest }) {
  const shown = value === null || value === undefined ? '' : String(value);
  const Tag = field.type === 'long_text' ? 'textarea' : 'input';
  const element = useRef(null);
  useEffect(() => {
    const input = element.current;
    if (input && document.activeElement !== input && input.value !== shown) input.value = shown;
  }, [shown]);
  const save = (input) => {
    const text = input.value.trim();
    const next = text === '' ? null : read(text);
    if (next !== (isEmpty(value) ? null : value)) onSave(next);
    return next;
  };
  return (
    <Tag ref={element} id={id} className="rf-input nodrag" defaultValue={shown} disabled={!editable}
      type={Tag === 'input' ? type : undefined} rows={Tag === 'textarea' ? 2 : undefined} {...rest}
      onKeyDown={(event) => {
        if (event.key !== 'Enter' || Tag !== 'input') return;
        const input = event.currentTarget;
        const next = save(input);
        input.value = next === null ? '' : String(next);
      }}
      onBlur={(event) => save(event.currentTarget)} />
  );
}

const number = (text) => (Number.isFinite(Number(text)) ? Number(text) : null);

function pad(value) {
  return String(value).padStart(2, '0');
}

function nowText(type, at = new Date()) {
  const date = `${at.getFullYear()}-${pad(at.getMonth() + 1)}-${pad(at.getDate())}`;
  const time = `${pad(at.getHours())}:${pad(at.getMinutes())}`;
  return type === 'date' ? date : type === 'time' ? time : `${date}T${time}`;
}

function localDateText(type, value) {
  if (type === 'time') {
    const [hours, minutes] = String(value).split(':');
    const at = new Date();
    at.setHours(Number(hours) || 0, Number(minutes) || 0);
    return at.toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit' });
  }
  const at = new Date(type === 'date' ? `${value}T00:00` : String(value));
  if (Number.isNaN(at.getTime())) return String(value);
  const options = { day: 'numeric', month: 'short', year: 'numeric' };
  if (type === 'datetime') Object.assign(options, { hour: '2-digit', minute: '2-digit' });
  return at.toLocaleString(undefined, options);
}

const AUTO_EMPTY = { date: "Today's date", time: 'The current time', datetime: 'The current date and time' };

function AutoNow({ field, value, editable, onSave }) {
  useEffect(() => {
    if (isEmpty(value) && editable) onSave(nowText(field.type));
  }, [value, editable]);
  return (
    <div className="rr-readonly" title="Filled in automatically">
      {isEmpty(value) ? AUTO_EMPTY[field.type] : localDateText(field.type, value)}
    </div>
  );
}

// ---- the weighing block ----

function useScaleReading() {
  const [reading, setReading] = useState(null);
  useEffect(() => {
    const heard = (event) => setReading(event.detail || null);
    window.addEventListener('refinery-scale-reading', heard);
    return () => window.removeEventListener('refinery-scale-reading', heard);
  }, []);
  return reading;
}

function WeighingBlock({ cardId, field, value = {}, editable, onSave, host }) {
  const unit = field.unit || 'kg';
  const [again, setAgain] = useState({});
  // The row whose lock is being asked for: both rows' buttons are held meanwhile.
  const [busy, setBusy] = useState(null);
  const reading = useScaleReading();
  const locking = !!host && typeof host.lockWeight === 'function';
  const current = value && typeof value === 'object' ? value : {};
  const net = netOf(current);

  const lock = async (row) => {
    setBusy(row);
    try {
      const taken = await host.lockWeight();
      await onSave({ ...current, [row]: fromKg(taken.weight, unit), [`${row}_lock`]: taken });
      setAgain((rows) => ({ ...rows, [row]: false }));
    } catch (failure) {
      toast(failure && failure.message ? failure.message : String(failure), 'error');
    } finally {
      setBusy(null);
    }
  };

  const row = (key, label) => {
    const empty = isEmpty(current[key]);
    if (!locking) {
      return (
        <div className="rr-weigh-row" key={key}>
          <span className="rr-weigh-name">{label}{key === 'gross' && field.required ? <span className="rf-required"> *</span> : null}</span>
          <SavedInput id={fieldId(cardId, field.key, key)} field={field} value={current[key]} editable={editable} type="number" min="0"
            read={number} onSave={(next) => onSave({ ...current, [key]: next })} />
          <span className="rr-unit">{unit}</span>
        </div>
      );
    }
    const weighing = empty || again[key];
    return (
      <div className="rr-weigh-row" key={key} data-row={key}>
        <span className="rr-weigh-name">{label}</span>
        <span className="rr-weigh-value">{empty ? '—' : formatNumber(current[key], unit)}</span>
        {editable ? (
          <HeldButton className="btn btn-ghost-dark rr-weigh-button nodrag" held={busy !== null} busy={busy === key}
            onPress={() => (weighing ? lock(key) : setAgain((rows) => ({ ...rows, [key]: true })))}>
            {weighing ? (key === 'gross' ? 'Lock Gross' : 'Lock Tare') : 'Weigh Again'}
          </HeldButton>
        ) : null}
      </div>
    );
  };

  const live = locking && (isEmpty(current.gross) || isEmpty(current.tare) || again.gross || again.tare);
  const hasReading = !!reading && Number.isFinite(Number(reading.weight));
  return (
    <div className="rr-block rr-weighing">
      <BlockTitle field={field} fallback="Weighing" />
      {live ? (
        <div className={`rr-live${hasReading && reading.stable ? ' is-stable' : ''}`}>
          <div className="rr-live-weight">{hasReading ? formatNumber(fromKg(reading.weight, unit), unit) : 'No reading'}</div>
          <div className="rr-live-state">{hasReading ? (reading.stable ? 'Stable' : 'Settling') : 'Scale'}</div>
        </div>
      ) : null}
      {row('gross', 'Gross')}
      {row('tare', 'Tare')}
      <div className="rr-weigh-row rr-weigh-net">
        <span className="rr-weigh-name">Net</span>
        <span className="rr-weigh-value">{net === null ? '—' : formatNumber(net, unit)}</span>
      </div>
    </div>
  );
}

// ---- the witness block ----

const WITNESS_ROWS = [['pic', 'PIC (Person In Charge)'], ['supervisor', 'Supervisor'], ['hod', 'HOD (Head Of Department)']];
const STEP_KEYS = { pic: 0, supervisor: 1, hod: 2 };

function signedWhen(at) {
  const date = new Date(String(at));
  return Number.isNaN(date.getTime()) ? String(at) : date.toLocaleString(undefined, { day: 'numeric', month: 'short', hour: '2-digit', minute: '2-digit' });
}

export function witnessLine(record, key) {
  if (!record) return 'Not sent for signing yet';
  if (record.rejected) {
    if (key !== 'pic') return 'Signs after the one above';
    const by = record.rejected;
    const who = by.mine ? 'you' : by.by || `the ${by.step || ''}`.trim();
    return `Sent back by ${who}: ${by.reason || ''}`;
  }
  const step = list(record.steps)[STEP_KEYS[key]];
  if (step && step.at) return `Signed by ${step.mine ? 'you' : step.name || 'someone'}, ${signedWhen(step.at)}`;
  return record.next === key ? 'Waiting to sign' : 'Signs after the one above';
}

function WitnessBlock({ field, record }) {
  return (
    <div className="rr-block rr-witness">
      <BlockTitle field={field} fallback="Signatures" />
      {WITNESS_ROWS.map(([key, label]) => (
        <div className="rr-fact" key={key} data-role={key}>
          <span className="rr-fact-name">{label}</span>
          <span className="rr-fact-value">{witnessLine(record, key)}</span>
        </div>
      ))}
    </div>
  );
}

// ---- the consumables block ----

function ConsumablesBlock({ cardId, field, value, editable, options, onSave }) {
  const items = list(value && value.items);
  const chemicals = list(options.chemicals);
  const units = list(options.output_units).map(String);
  const save = (next) => onSave({ items: next });
  const change = (index, patch) => save(items.map((item, at) => (at === index ? { ...item, ...patch } : item)));
  return (
    <div className="rr-block rr-consumables">
      <BlockTitle field={field} fallback="Consumables" />
      {items.map((item, index) => (
        <div className="rr-consumable" key={index}>
          <div className="rr-field rr-consumable-stock">
            <span className="rr-field-label">Consumable</span>
            <CanvasSelect placeholder="Choose the consumable" value={item.stock_id ?? ''} disabled={!editable}
              options={chemicals.map((entry) => ({ value: String(entry.stock_id), label: `${entry.code} · ${formatNumber(entry.available)} ${entry.unit || ''} left` }))}
              onChange={(stock) => {
                const chosen = chemicals.find((entry) => String(entry.stock_id) === stock);
                change(index, { stock_id: stock, unit: chosen ? chosen.unit : item.unit });
              }} />
          </div>
          <div className="rr-field rr-consumable-quantity">
            <label className="rr-field-label" htmlFor={fieldId(cardId, field.key, index, 'quantity')}>Quantity</label>
            <SavedInput id={fieldId(cardId, field.key, index, 'quantity')} field={field} value={item.quantity} editable={editable} type="number" min="0"
              read={number} onSave={(quantity) => change(index, { quantity })} />
          </div>
          <div className="rr-field rr-consumable-unit">
            <span className="rr-field-label">Unit</span>
            <CanvasSelect placeholder="Unit" value={item.unit ?? ''} disabled={!editable} options={units} onChange={(unit) => change(index, { unit })} />
          </div>
          {editable ? (
            <button type="button" className="btn btn-ghost-dark rr-consumable-remove nodrag" aria-label="Remove consumable" title="Remove consumable"
              onClick={() => save(items.filter((_, at) => at !== index))}>×</button>
          ) : null}
        </div>
      ))}
      {editable ? (
        <button type="button" className="btn btn-ghost-dark nodrag" onClick={() => save([...items, { stock_id: '', quantity: null, unit: '' }])}>Add Consumable</button>
      ) : null}
    </div>
  );
}

// ---- lists ----

// A list field's entries after an empty first entry that reads the list's placeholder: picking it
// clears the field.
function listOf(field, value, options) {
  let entries;
  let placeholder;
  let label = '';
  if (field.type === 'equipment') {
    entries = list(options.units).map((unit) => ({ value: String(unit.code), label: unit.name ? `${unit.code} · ${unit.name}` : String(unit.code) }));
    if (!isEmpty(value) && !entries.some((entry) => entry.value === String(value))) entries.push({ value: String(value), label: String(value) });
    placeholder = entries.length ? 'Choose the equipment' : 'No equipment is free';
    label = 'Equipment';
  } else if (field.type === 'process') {
    entries = list(options.stages).map((stage) => ({ value: String(stage.id), label: String(stage.name) }));
    placeholder = entries.length ? 'Choose the process' : 'No process added yet';
    label = 'Process';
  } else if (field.type === 'unit') {
    entries = list(options.output_units).map((unit) => ({ value: String(unit), label: String(unit) }));
    if (!isEmpty(value) && !entries.some((entry) => entry.value === String(value))) entries.push({ value: String(value), label: String(value) });
    placeholder = entries.length ? 'Choose the unit' : 'Add units in Inventory, Units of Measurement';
    label = 'Unit';
  } else {
    entries = list(field.options).map((option) => ({ value: String(option), label: String(option) }));
    placeholder = 'Choose';
  }
  return { entries: [{ value: '', label: placeholder }, ...entries], placeholder, label };
}

// One field of a card. `card` gives the lot, options, host, the card's signing record and its
// step status; `onSave(value)` stores the field's new value.
export function CardField({ field, value, editable, card, onSave }) {
  const type = field.type || 'text';
  if (type === 'steps') return null;
  const id = fieldId(card.id, field.key);
  if (type === 'weighing') return <WeighingBlock cardId={card.id} field={field} value={value} editable={editable} onSave={onSave} host={card.host} />;
  if (type === 'witness') return <WitnessBlock field={field} record={signingOf(card.lot, card.id)} />;
  if (type === 'consumables') return <ConsumablesBlock cardId={card.id} field={field} value={value} editable={editable} options={card.options} onSave={onSave} />;
  let control;
  let fallback = '';
  if (type === 'yes_no') {
    return (
      <label className="rr-field rr-check nodrag">
        <input type="checkbox" checked={value === true} disabled={!editable} onChange={(event) => onSave(event.currentTarget.checked)} />
        <span>{field.label || field.key}{field.required ? <span className="rf-required"> *</span> : null}</span>
      </label>
    );
  } else if (type === 'data') {
    control = <div className="rr-readonly" title="From Dravenley">{lotFact(card.lot, field.column)}</div>;
  } else if (type === 'status') {
    control = <div className="rr-readonly" title="Set by the card's steps">{card.stepStatus}</div>;
  } else if (['dropdown', 'equipment', 'process', 'unit'].includes(type)) {
    const { entries, placeholder, label } = listOf(field, value, card.options);
    fallback = label;
    control = (
      <CanvasSelect id={id} options={entries} value={isEmpty(value) ? '' : String(value)} placeholder={placeholder} disabled={!editable}
        onChange={(next) => onSave(next === '' ? null : next)} />
    );
  } else if (['date', 'datetime', 'time'].includes(type) && field.auto_now) {
    control = <AutoNow field={field} value={value} editable={editable} onSave={onSave} />;
  } else if (['date', 'datetime', 'time'].includes(type)) {
    control = <SavedInput id={id} field={field} value={value} editable={editable} onSave={onSave} type={type === 'datetime' ? 'datetime-local' : type} />;
  } else if (['number', 'decimal', 'percent', 'weight'].includes(type)) {
    const after = type === 'percent' ? '%' : type === 'weight' ? field.unit || 'kg' : '';
    control = (
      <div className="rr-with-unit">
        <SavedInput id={id} field={field} value={value} editable={editable} onSave={onSave} type="number" read={number}
          step={type === 'number' ? '1' : 'any'} min={after ? '0' : undefined} />
        {after ? <span className="rr-unit">{after}</span> : null}
      </div>
    );
  } else {
    control = <SavedInput id={id} field={field} value={value} editable={editable} onSave={onSave} maxLength={TEXT_LIMITS[type] || 200} />;
  }
  // Only a control of the field's own takes its label; a read-only line has none.
  const labelled = !(type === 'data' || type === 'status' || (['date', 'datetime', 'time'].includes(type) && field.auto_now));
  return (
    <div className="rr-field" data-field={field.key}>
      <FieldLabel field={field} fallback={fallback} htmlFor={labelled ? id : undefined} />
      {control}
    </div>
  );
}
