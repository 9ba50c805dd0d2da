// The lab block of a refinery card: the samples taken from its output (or recorded against the
// card), what remains, and where the samples are; once reports come back, each sample's report
// with its facts, its results and its recoverables.
import { formatNumber } from '../shared/format.js';
import {
  cardOutput, cardTitle, fieldOfType, filledByLabel, isEmpty, kgPerUnit, list, netOf, round, runsOf, valuesOf,
} from './model.js';
import { Fact } from './Fact.jsx';

// A sample record (of an output, or of a run with the card's id as `card_key`): `quantity`, `unit`,
// `material`, `card_key`, `status`, `destination` ("THIRD_PARTY" for an outside lab), `code`,
// `status_label`, `sample_type`, `lab`, `courier`, `tracking_no`, `taken_by` and, once tested,
// `report`: `files`, `tested_by`, `submitted_by`, `verified_by`, `report_date`, `report_no`,
// `results` (`test`, `result`, `method`, `remarks`), `recoverables` (`name`, `expected`,
// `recovered`) and `remarks`. People and files are texts or records with a `name`.

const nameOf = (value) => (value && typeof value === 'object' ? value.name ?? value.file_name ?? '' : value ?? '');
const text = (value) => String(nameOf(value)).trim();
const orDash = (value) => (isEmpty(text(value)) ? '-' : text(value));
const amount = (sample) => `${formatNumber(sample.quantity)} ${sample.unit || ''}`.trim();

// The name the card gives its output: its title field, a filled field named like one, its label.
export function outputName(data) {
  return cardTitle(data) || filledByLabel(data, 'name') || (data && data.label) || '';
}

export function cardSamples(lot, id, data) {
  const found = cardOutput(lot, data);
  if (found) return { found, samples: list(found.output.samples) };
  const name = outputName(data);
  const samples = [];
  for (const run of runsOf(lot)) {
    for (const sample of list(run.samples)) {
      const mine = isEmpty(sample.card_key) ? !!name && sample.material === name : String(sample.card_key) === String(id);
      if (mine) samples.push(sample);
    }
  }
  return { found: null, samples };
}

// What is left: the output's quantity, else the card's weighing net less the samples (each in the
// weighing's unit; a sample in a unit that is not a weight counts nothing), never below 0.
export function remainingText(found, samples, data) {
  if (found) return isEmpty(found.output.quantity) ? null : `${formatNumber(found.output.quantity)} ${found.output.unit || ''}`.trim();
  const field = fieldOfType(data, 'weighing');
  const net = field ? netOf(valuesOf(data)[field.key]) : null;
  if (net === null) return null;
  const unit = field.unit || 'kg';
  const perUnit = kgPerUnit(unit) || 1;
  const taken = samples.reduce((sum, sample) => sum + (Number(sample.quantity) || 0) * (kgPerUnit(sample.unit) || 0) / perUnit, 0);
  return formatNumber(round(Math.max(0, net - taken), 3), unit);
}

export function labState(samples) {
  if (samples.every((sample) => String(sample.status || '').toUpperCase() === 'DONE')) return 'Lab testing completed';
  if (samples.some((sample) => sample.destination === 'THIRD_PARTY')) return 'With the third-party lab';
  return 'With the lab';
}

function reportDate(value) {
  if (isEmpty(value)) return '';
  const date = new Date(String(value));
  return Number.isNaN(date.getTime()) ? String(value) : date.toLocaleDateString(undefined, { day: '2-digit', month: 'short', year: 'numeric' });
}

export function reportFacts(sample) {
  const report = sample.report || {};
  const kind = text(sample.sample_type);
  return [
    ['Lab', text(sample.lab)],
    ['Courier', text(sample.courier)],
    ['Tracking no', text(sample.tracking_no)],
    ['Report files', list(report.files).map(text).filter(Boolean).join(', ')],
    ['Sample', isEmpty(sample.quantity) ? '' : `${amount(sample)}${kind ? ` · ${kind}` : ''}`],
    ['Taken by', text(sample.taken_by)],
    ['Tested by', text(report.tested_by)],
    ['Submitted by', text(report.submitted_by)],
    ['Verified by', text(report.verified_by)],
    ['Report date', reportDate(report.report_date)],
    ['Report no', text(report.report_no)],
  ].filter(([, value]) => value !== '');
}

function Table({ heads, rows, className }) {
  if (!rows.length) return null;
  return (
    <table className={`rr-table ${className}`}>
      <thead><tr>{heads.map((head) => <th key={head}>{head}</th>)}</tr></thead>
      <tbody>
        {rows.map((row, index) => <tr key={index}>{row.map((cell, at) => <td key={at}>{orDash(cell)}</td>)}</tr>)}
      </tbody>
    </table>
  );
}

function Report({ sample }) {
  const report = sample.report || {};
  const heading = [sample.destination === 'THIRD_PARTY' ? 'Third-Party Lab Report' : 'Lab Report', text(sample.code), text(sample.status_label)]
    .filter(Boolean).join(' ');
  return (
    <div className="rr-report">
      <div className="rr-block-title">{heading}</div>
      {reportFacts(sample).map(([name, value]) => <Fact key={name} name={name} value={value} />)}
      <Table className="rr-results" heads={['Test', 'Result', 'Method', 'Remarks']}
        rows={list(report.results).map((row) => [row.test, row.result, row.method, row.remarks])} />
      <Table className="rr-recoverables" heads={['Recoverable', 'Expected', 'Recovered']}
        rows={list(report.recoverables).map((row) => [row.name ?? row.recoverable, row.expected, row.recovered])} />
      {isEmpty(text(report.remarks)) ? null : <div className="rr-report-remarks">{text(report.remarks)}</div>}
    </div>
  );
}

export function LabBlock({ lot, id, data }) {
  const { found, samples } = cardSamples(lot, id, data);
  if (!samples.length) return null;
  const remaining = remainingText(found, samples, data);
  const reported = samples.filter((sample) => sample.report && typeof sample.report === 'object');
  return (
    <div className="rr-block rr-lab">
      <Fact name="Sample Taken" value={samples.map(amount).join(' + ')} />
      {remaining !== null ? <Fact name="Remaining" value={remaining} /> : null}
      {reported.length ? reported.map((sample, index) => <Report key={sample.id ?? index} sample={sample} />)
        : <Fact name="Lab" value={labState(samples)} />}
    </div>
  );
}
