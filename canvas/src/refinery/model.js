// What a refinery card and its lot say: the lot's facts, a card's fields and their gaps, its
// weighing and its signing, and the lot's records a card is linked to.
import { formatNumber } from '../shared/format.js';
import { matchesRef } from './records.js';

// Kilograms per unit of weight; a unit not here is not a weight.
const KG_PER = { kg: 1, g: 0.001, mg: 0.000001, t: 1000, mt: 1000, ton: 1000, tonne: 1000 };

export function kgPerUnit(unit) {
  const factor = KG_PER[String(unit ?? '').trim().toLowerCase()];
  return factor === undefined ? null : factor;
}

export function round(value, places) {
  const scale = 10 ** places;
  return Math.round(Number(value) * scale) / scale;
}

export function isEmpty(value) {
  return value === null || value === undefined || value === '' || (Array.isArray(value) && value.length === 0);
}

export function list(value) {
  return Array.isArray(value) ? value.filter((entry) => entry !== null && entry !== undefined) : [];
}

// ---- the lot's facts ----

const LOT_STATUS = { OPEN: 'Open', COMPLETED: 'Completed', CANCELLED: 'Cancelled' };

function kgText(value) {
  return isEmpty(value) ? '—' : formatNumber(value, 'kg');
}

function dayTime(value) {
  const date = isEmpty(value) ? null : new Date(String(value));
  if (!date || Number.isNaN(date.getTime())) return '—';
  return date.toLocaleString(undefined, { day: '2-digit', month: 'short', year: 'numeric', hour: '2-digit', minute: '2-digit' });
}

export function lotFact(lot, column) {
  if (!lot) return 'Loading…';
  const inputs = list(lot.inputs);
  const text = (value) => (isEmpty(value) ? '—' : String(value));
  switch (column) {
    case 'code': return text(lot.code);
    case 'material': return inputs.map((input) => input.material).filter(Boolean).join(', ');
    case 'source': return inputs.some((input) => !isEmpty(input.lot)) ? 'Material Preparation' : 'Direct Stock';
    case 'total_in': return kgText(lot.input_kg);
    case 'left': return kgText(lot.remaining_kg);
    case 'units': return list(lot.units).map((unit) => unit.code).filter(Boolean).join(', ');
    case 'batches': return String(lot.run_count ?? 0);
    case 'current_batch': return text(lot.current_run);
    case 'current_stage': return text(lot.current_stage);
    case 'status': return LOT_STATUS[lot.status] || text(lot.status);
    case 'started_on': return dayTime(lot.created_at);
    case 'started_by': return text(lot.created_by);
    default: return '—';
  }
}

// ---- fields ----

export function fieldsOf(data) {
  return list(data && data.fields).filter((field) => field && field.key);
}

export function valuesOf(data) {
  return data && data.values && typeof data.values === 'object' ? data.values : {};
}

export function fieldOfType(data, type) {
  return fieldsOf(data).find((field) => field.type === type) || null;
}

function isMissing(field, value) {
  if (!field.required) return false;
  switch (field.type) {
    case 'weighing': return !value || isEmpty(value.gross);
    case 'consumables':
      return !list(value && value.items).some((item) => !isEmpty(item.stock_id) && !isEmpty(item.quantity));
    case 'data': case 'witness': case 'steps': case 'status': return false;
    case 'yes_no': return value !== true;
    default: return typeof value === 'string' ? value.trim() === '' : isEmpty(value);
  }
}

export function missingField(data) {
  const values = valuesOf(data);
  return fieldsOf(data).find((field) => isMissing(field, values[field.key])) || null;
}

export function isComplete(data) {
  const values = valuesOf(data);
  return !missingField(data) && fieldsOf(data).filter((field) => field.type === 'weighing').every((field) => {
    const value = values[field.key] || {};
    return !isEmpty(value.gross) && !isEmpty(value.tare);
  });
}

// The value of the card's title field (the field marked `title`), when filled.
export function cardTitle(data) {
  const values = valuesOf(data);
  const field = fieldsOf(data).find((entry) => entry.title === true && !isEmpty(values[entry.key]));
  return field ? String(values[field.key]) : '';
}

// The value of a filled field whose label holds `word` (and not `unless`).
export function filledByLabel(data, word, unless) {
  const values = valuesOf(data);
  const field = fieldsOf(data).find((entry) => {
    const label = String(entry.label || '').toLowerCase();
    return label.includes(word) && !(unless && label.includes(unless)) && !isEmpty(values[entry.key]) && typeof values[entry.key] !== 'object';
  });
  return field ? String(values[field.key]) : '';
}

// ---- weighing ----

// A weight locked in kg, written in `unit`.
export function fromKg(kg, unit) {
  const factor = kgPerUnit(unit) || 1;
  return round(Number(kg) / factor, 6);
}

export function netOf(value) {
  if (!value || isEmpty(value.gross)) return null;
  return Math.max(0, Number(value.gross) - (isEmpty(value.tare) ? 0 : Number(value.tare)));
}

// The card's weighing: its weighing field with gross set (and locked, when the host locks weights).
export function cardWeighing(data, locking) {
  const values = valuesOf(data);
  const fields = fieldsOf(data).filter((field) => field.type === 'weighing');
  for (const field of fields) {
    const value = values[field.key] || {};
    if (isEmpty(value.gross) || (locking && !value.gross_lock)) continue;
    const gross = Number(value.gross);
    const tare = isEmpty(value.tare) ? 0 : Number(value.tare);
    return {
      field, gross, tare, net: Math.max(0, gross - tare), unit: field.unit || 'kg',
      locks: [['gross', value.gross_lock], ['tare', value.tare_lock]].filter(([, lock]) => lock),
    };
  }
  return fields.length ? { field: fields[0], missing: true } : null;
}

// The `__weighed` list of a body whose weights sit under `prefix`.
export function weighedList(weighing, prefix = '') {
  return weighing.locks.map(([name, lock]) => ({ path: `${prefix}${name}`, unit: weighing.unit, lock }));
}

// ---- signing ----

export function signingOf(lot, cardId) {
  const signoffs = lot && lot.signoffs && typeof lot.signoffs === 'object' ? lot.signoffs : {};
  const record = signoffs[cardId];
  return record && typeof record === 'object' ? record : null;
}

// A signing request is out while it was sent and not sent back.
export function signingOut(lot, cardId) {
  const record = signingOf(lot, cardId);
  return !!record && !record.rejected;
}

// ---- the lot's records ----

export function runsOf(lot) {
  return list(lot && lot.runs);
}

export function findRun(lot, ref) {
  return runsOf(lot).find((run) => matchesRef(run, ref)) || null;
}

export function findStage(lot, ref) {
  for (const run of runsOf(lot)) {
    const stage = list(run.stages).find((entry) => matchesRef(entry, ref));
    if (stage) return { run, stage };
  }
  return null;
}

export function findOutput(lot, ref) {
  for (const run of runsOf(lot)) {
    for (const stage of list(run.stages)) {
      const output = list(stage.outputs).find((entry) => matchesRef(entry, ref));
      if (output) return { run, stage, output };
    }
  }
  return null;
}

export function idOf(record) {
  if (!record) return null;
  if (!isEmpty(record.id)) return record.id;
  return record.client_ref ? `ref:${record.client_ref}` : null;
}

export function linkOf(data) {
  return data && data.link && typeof data.link === 'object' ? data.link : {};
}

export function cardOutput(lot, data) {
  const link = linkOf(data);
  return isEmpty(link.output_id) ? null : findOutput(lot, link.output_id);
}
