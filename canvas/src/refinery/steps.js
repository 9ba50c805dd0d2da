// The refinery steps a card's menu runs: each checks the card and the lot, asks for what it still
// needs, hands the host a path and a body, and links the card to the record the step made.
import { confirmDialog, formDialog } from '../shared/dialogs.js';
import { formatNumber } from '../shared/format.js';
import { toast } from '../shared/toast.js';
import { newRecord, SAVED_NOT_SHOWN } from './records.js';
import {
  cardOutput, cardTitle, cardWeighing, fieldOfType, filledByLabel, findRun, findStage, idOf, isEmpty, kgPerUnit, linkOf,
  list, round, runsOf, signingOf, valuesOf, weighedList,
} from './model.js';

export const LOT_LOADING = 'The lot is still loading. Try again in a moment.';
export const LOCK_FIRST = 'Lock the gross weight from the scale on this card first.';
export const SEND_FOR_SIGNING_FIRST = 'Send this card for signing first. The PIC, the Supervisor and the HOD sign it in Dravenley.';
export const RUN_PROCESS_FIRST = 'Run the process on the card before this one first.';

const NEVER_SEALED = ['SCRUBBER', 'VENT', 'TREATMENT'];
const TARGETS = {
  team: { destination: 'NEXT_STAGE', title: 'Send to Next Process', kind: 'INTERMEDIATE' },
  warehouse: { destination: 'WAREHOUSE', title: 'Send to Warehouse', kind: 'PRODUCT' },
  vault: { destination: 'VAULT', title: 'Send to Vault', kind: 'PRODUCT' },
};

// A step stopped with a sentence; `done` says whether it still counts as done.
class Stop extends Error {
  constructor(message, type = 'error', done = false) {
    super(message);
    this.type = type;
    this.done = done;
  }
}
const CANCELLED = new Stop('', 'info');

function info(message, done = true) {
  return new Stop(message, 'info', done);
}

const text = (value) => (isEmpty(value) ? '' : String(value));

// ---- finding things around a card ----

// Cards reached from `id` nearest first: following arrows backwards, or with `both` either way.
function cardsAround(ctx, id, both = false) {
  const seen = new Set([id]);
  const order = [];
  let layer = [id];
  while (layer.length) {
    const next = [];
    for (const at of layer) {
      for (const edge of ctx.edges) {
        const other = edge.target === at ? edge.source : both && edge.source === at ? edge.target : null;
        if (other && !seen.has(other)) {
          seen.add(other);
          next.push(other);
        }
      }
    }
    order.push(...next);
    layer = next;
  }
  return order.map((key) => ctx.nodes.find((node) => node.id === key)).filter(Boolean);
}

const cardsBefore = (ctx, id) => cardsAround(ctx, id);
const cardsJoined = (ctx, id) => cardsAround(ctx, id, true);

function stageOfCards(ctx, cards, withoutOutput) {
  for (const card of cards) {
    const link = linkOf(card.data);
    if (!link.stage_id || (withoutOutput && link.output_id)) continue;
    const found = findStage(ctx.lot, link.stage_id);
    if (found) return found;
  }
  return null;
}

// The stage an output step works on.
function outputStage(ctx) {
  const found = stageOfCards(ctx, cardsBefore(ctx, ctx.node.id), false) || stageOfCards(ctx, cardsJoined(ctx, ctx.node.id), true);
  if (found) return found;
  const running = [];
  for (const run of runsOf(ctx.lot)) for (const stage of list(run.stages)) if (stage.status === 'IN_PROGRESS') running.push({ run, stage });
  return running.length === 1 ? running[0] : null;
}

// ---- the checks every step shares ----

function weighingCheck(ctx) {
  const weighing = cardWeighing(ctx.node.data, ctx.locking);
  if (weighing && weighing.missing) {
    if (ctx.locking) throw new Stop(LOCK_FIRST);
    return null;
  }
  return weighing;
}

function signingCheck(ctx) {
  if (!fieldOfType(ctx.node.data, 'witness')) return null;
  const record = signingOf(ctx.lot, ctx.node.id);
  if (record && record.done) return { card: ctx.node.id, needs_signing: true };
  if (record) throw new Stop(`This card is waiting for the ${record.next_label || 'next signer'} to sign.`);
  throw new Stop(SEND_FOR_SIGNING_FIRST);
}

function witnessValue(ctx) {
  const field = fieldOfType(ctx.node.data, 'witness');
  const value = field ? valuesOf(ctx.node.data)[field.key] : null;
  return { field, value: value && typeof value === 'object' ? value : {} };
}

function people(ctx, role) {
  const witnesses = (ctx.options.witnesses || {})[role];
  return list(witnesses).map((person) => ({ value: text(person.user_id), label: text(person.name) }));
}

async function ask(dialog) {
  const values = await formDialog(dialog);
  if (!values) throw CANCELLED;
  return values;
}

function amount(typed) {
  const number = Number(typed);
  return typed !== '' && Number.isFinite(number) ? number : typed;
}

// The card's new data, from its latest data as the step ends: its link, a label when the step
// names one, and, without signing, its witness field's people set. (The card may have changed
// while the step ran; the step lays over what it has then.)
function linked(link, { label, witnessPeople, extra } = {}) {
  return (data) => {
    const next = { ...data, link: { ...linkOf(data), ...link }, ...(extra || {}) };
    if (label) next.label = label;
    const field = fieldOfType(data, 'witness');
    if (field && witnessPeople) {
      const held = valuesOf(data)[field.key];
      const people = held && typeof held === 'object' ? { ...held } : {};
      for (const [role, person] of Object.entries(witnessPeople)) if (person) people[role] = person;
      next.values = { ...valuesOf(data), [field.key]: people };
    }
    return next;
  };
}

// ---- start a batch ----

async function startBatch(ctx) {
  const link = linkOf(ctx.node.data);
  if (link.run_id) {
    throw info(link.run_code ? `This card already started batch ${link.run_code}.` : 'This card already started its batch.');
  }
  const inputs = list(ctx.lot.inputs).filter((input) => Number(input.remaining) > 0);
  if (!inputs.length) throw new Stop("All of this lot's input is already taken by batches.");
  const weighing = weighingCheck(ctx);
  const signing = signingCheck(ctx);
  const witness = witnessValue(ctx).value;
  const fields = [];
  if (inputs.length > 1) {
    fields.push({
      key: 'input', label: 'Input', type: 'select',
      options: inputs.map((input, index) => ({ value: String(index), label: `${input.lot || input.material} (${formatNumber(input.remaining)} ${input.unit || ''} left)` })),
    });
  }
  if (!weighing) {
    fields.push({
      key: 'quantity', label: `How much (${inputs[0].unit || ''})`, type: 'number', value: inputs[0].remaining,
      hint: "All that's left of the lot is filled in; change it to take part of it.",
    });
  }
  if (!signing && !witness.supervisor) fields.push({ key: 'controller', label: 'Supervisor', type: 'select', options: people(ctx, 'controller') });
  if (!signing && !witness.hod) fields.push({ key: 'hod', label: 'HOD (Head Of Department)', type: 'select', options: people(ctx, 'hod') });
  const values = fields.length
    ? await ask({ title: 'Start a Batch', message: `Batch from lot ${ctx.lot.code}.`, fields, confirmLabel: 'Start Batch' })
    : {};
  // The input chosen by its place in the list, so that inputs without ids are told apart too.
  const input = inputs[Number(values.input)] || inputs[0];
  const body = {};
  if (!isEmpty(input.id)) body.input_id = input.id;
  else body.lot = text(input.material);
  const controller = values.controller || text(witness.supervisor);
  const hod = values.hod || text(witness.hod);
  if (signing) Object.assign(body, signing);
  else {
    if (controller) body.controller_user_id = controller;
    if (hod) body.hod_user_id = hod;
    if (witness.pic) body.pic_user_id = witness.pic;
  }
  if (weighing) Object.assign(body, { gross: weighing.gross, tare: weighing.tare, unit: weighing.unit, __weighed: weighedList(weighing) });
  else Object.assign(body, { quantity: amount(values.quantity ?? ''), unit: input.unit });

  const fresh = await ctx.act('/runs', body);
  const run = newRecord(runsOf(ctx.lot), runsOf(fresh)) || runsOf(fresh)[runsOf(fresh).length - 1];
  if (!run) throw new Stop(SAVED_NOT_SHOWN, 'warning', true);
  await ctx.updateCard(linked({ run_id: idOf(run), run_code: run.code || '' }, {
    label: run.code ? String(run.code) : '', witnessPeople: signing ? null : { supervisor: values.controller, hod: values.hod },
  }));
  toast(`Batch ${run.code || ''} started.`, 'success');
}

// ---- seal checks ----

export function qrCode(scanned) {
  const parts = String(scanned ?? '').trim().replace(/\/+$/, '').split('/');
  return parts[parts.length - 1].trim().toUpperCase();
}

async function sealChecks(outputs) {
  const sealed = outputs.filter((output) => output.sealed);
  const early = sealed.find((output) => isEmpty(output.trace_code));
  if (early) throw new Stop(`${early.material}'s batch gets its QR once it reaches Dravenley; take it in after its label is on.`);
  const checks = [];
  for (const output of sealed.filter((entry) => !entry.seal_check)) {
    const values = await ask({
      title: `Check the Seal on ${output.material}`,
      message: `${formatNumber(output.quantity)} ${output.unit || ''}, seal ${output.seal_no || ''}. Scan the batch's QR on it, then check the seal.`,
      confirmLabel: 'Take In',
      fields: [
        { key: 'qr', label: 'QR', required: true, placeholder: 'Scan the QR or type its code' },
        { key: 'seal_no', label: 'Seal number', required: true, placeholder: 'As on the seal now' },
        { key: 'intact', label: 'Seal unbroken', type: 'select', required: true, options: [{ value: 'yes', label: 'Yes, unbroken' }, { value: 'no', label: 'No, broken or tampered' }] },
        { key: 'reason', label: 'Reason', hint: 'Only when the seal differs or is broken: a Supervisor or HOD takes it in, with the reason.' },
      ],
    });
    if (qrCode(values.qr) !== String(output.trace_code).trim().toUpperCase()) {
      throw new Stop(`The QR scanned is not ${output.trace_code}. Scan the label on ${output.material}.`);
    }
    checks.push({ output_id: output.id, code: values.qr, seal_no: values.seal_no, intact: values.intact, reason: values.reason });
  }
  return checks;
}

// ---- run a process ----

async function runProcess(ctx) {
  if (linkOf(ctx.node.data).stage_id) throw info('This card already runs a stage.');
  let run = null;
  for (const card of cardsBefore(ctx, ctx.node.id)) {
    const ref = linkOf(card.data).run_id;
    run = ref ? findRun(ctx.lot, ref) : null;
    if (run) break;
  }
  if (!run) {
    const open = runsOf(ctx.lot).filter((entry) => entry.status === 'OPEN');
    if (open.length === 1) [run] = open;
  }
  if (!run) throw new Stop('Start the batch on the card before this one first.');
  const weighing = weighingCheck(ctx);
  const signing = signingCheck(ctx);
  const values = valuesOf(ctx.node.data);
  const processField = fieldOfType(ctx.node.data, 'process');
  const stages = list(ctx.options.stages);
  const chosen = processField ? stages.find((stage) => String(stage.id) === text(values[processField.key])) : null;
  const equipmentField = fieldOfType(ctx.node.data, 'equipment');
  const equipment = equipmentField ? text(values[equipmentField.key]) : '';
  const witness = witnessValue(ctx).value;
  const fields = [];
  if (!chosen) {
    const processes = list(ctx.options.processes).map((entry) => text(entry.label)).filter(Boolean);
    fields.push(processes.length
      ? { key: 'process', label: 'Process', type: 'select', options: processes }
      : { key: 'process', label: 'Process', value: cardTitle(ctx.node.data) });
    const names = stages.map((stage) => text(stage.name)).filter(Boolean);
    fields.push(names.length ? { key: 'stage', label: 'Stage', type: 'select', options: names } : { key: 'stage', label: 'Stage' });
  }
  if (!equipment) {
    const units = list(ctx.options.units);
    fields.push(units.length
      ? { key: 'equipment', label: 'Equipment', type: 'select', options: units.map((unit) => ({ value: text(unit.code), label: unit.name ? `${unit.code} · ${unit.name}` : text(unit.code) })) }
      : { key: 'equipment', label: 'Equipment', placeholder: 'e.g. Furnace 1' });
  }
  if (!signing && !witness.supervisor) fields.push({ key: 'controller', label: 'Supervisor', type: 'select', options: people(ctx, 'controller') });
  const answers = fields.length
    ? await ask({ title: 'Run a Process', message: `On batch ${run.code || ''}.`, fields, confirmLabel: 'Start Process' })
    : {};

  const hasStages = list(run.stages).length > 0;
  const waiting = [];
  for (const stage of list(run.stages)) {
    for (const output of list(stage.outputs)) if (output.destination === 'NEXT_STAGE' && !output.used) waiting.push(output);
  }
  if (hasStages && !waiting.length) throw new Stop(`Nothing on batch ${run.code || ''} is waiting for a next stage.`);
  const checks = await sealChecks(waiting);

  const body = {};
  if (checks.length) body.seal_checks = checks;
  if (chosen) body.stage_id = String(chosen.id);
  else Object.assign(body, { process: answers.process, stage: answers.stage });
  body.equipment = answers.equipment || equipment;
  const controller = answers.controller || text(witness.supervisor);
  if (signing) Object.assign(body, signing);
  else if (controller) body.controller_user_id = controller;
  if (hasStages) body.sources = waiting.map((output) => output.id);
  else body.source = 'input';
  if (weighing) Object.assign(body, { gross: weighing.gross, tare: weighing.tare, __weighed: weighedList(weighing) });

  const fresh = await ctx.act(`/runs/${run.id}/stages`, body);
  const freshRun = findRun(fresh, run.id) || findRun(fresh, idOf(run));
  const stage = freshRun ? newRecord(list(run.stages), list(freshRun.stages)) : null;
  if (!stage) throw new Stop(SAVED_NOT_SHOWN, 'warning', true);
  const name = chosen ? text(chosen.name) : answers.stage;
  await ctx.updateCard(linked({ run_id: idOf(run), stage_id: idOf(stage) }, {
    label: name || '', witnessPeople: signing ? null : { supervisor: answers.controller },
  }));
  toast(`${stage.label || name} started on batch ${run.code || ''}.`, 'success');
}

// ---- outputs ----

function placeFields(places, placeLabel, binLabel, required = true) {
  const list_ = list(places);
  return [
    { key: 'place', label: placeLabel, type: 'select', required, options: list_.map((place) => ({ value: text(place.id), label: text(place.name) })) },
    {
      key: 'bin', label: binLabel, type: 'select', required,
      dependsOn: { key: 'place', options: Object.fromEntries(list_.map((place) => [text(place.id), list(place.bins).map((bin) => ({ value: text(bin.id), label: text(bin.code) }))])) },
    },
  ];
}

function targetPlaces(ctx, target) {
  return target === 'vault'
    ? placeFields(ctx.options.vaults, 'Vault', 'Bin')
    : placeFields(ctx.options.warehouses, 'Warehouse', 'Storage Location');
}

// What the stage's card used: its consumables and its figures.
function consumption(ctx, stage) {
  const card = ctx.nodes.find((node) => {
    const link = linkOf(node.data);
    return link.stage_id && !link.output_id && findStage(ctx.lot, link.stage_id)?.stage === stage;
  });
  if (!card) return { chemical_used: false, chemicals: [], params: [] };
  const values = valuesOf(card.data);
  const chemicals = [];
  const params = [];
  for (const field of list(card.data.fields)) {
    const value = values[field.key];
    if (field.type === 'consumables') {
      for (const item of list(value && value.items)) {
        if (!isEmpty(item.stock_id) && !isEmpty(item.quantity)) chemicals.push({ stock_id: String(item.stock_id), quantity: item.quantity, unit: item.unit || '' });
      }
    } else if (['number', 'decimal', 'percent'].includes(field.type) && !isEmpty(value)) {
      params.push({ label: field.label || field.key, value: String(value), unit: '' });
    }
  }
  return { chemical_used: chemicals.length > 0, chemicals, params };
}

async function sendReturned(ctx, found, target) {
  const { run, output } = found;
  if (!target || target === 'team') throw info(`${output.material} is back with your team. Send it to the warehouse or the vault, or start the next process with it.`);
  if (String(output.id).startsWith('ref:')) throw info(`${output.material} has not reached Dravenley yet. Try again in a moment.`, false);
  const values = await ask({
    title: TARGETS[target].title,
    message: output.receipt_reason ? `${output.material} was sent back: ${output.receipt_reason}` : `${output.material} was sent back.`,
    confirmLabel: 'Send',
    fields: targetPlaces(ctx, target),
  });
  await ctx.act(`/runs/${run.id}/outputs/${output.id}/reroute`, {
    destination: TARGETS[target].destination, warehouse_id: values.place || '', bin_id: values.bin || '',
  });
  toast(`${output.material} sent to the ${target === 'vault' ? 'vault' : 'warehouse'} to be accepted.`, 'success');
}

async function recordOutput(ctx, target) {
  const found = cardOutput(ctx.lot, ctx.node.data);
  if (linkOf(ctx.node.data).output_id) {
    const output = found && found.output;
    if (output && output.receipt_status === 'PENDING') throw info(`${output.material} is waiting to be accepted.`);
    if (output && output.receipt_status === 'RETURNED' && output.destination === 'NEXT_STAGE' && !output.used) return sendReturned(ctx, found, target);
    throw info('This output is already sent.');
  }
  const at = outputStage(ctx);
  if (!at) throw new Stop(RUN_PROCESS_FIRST);
  const { run, stage } = at;
  const weighing = weighingCheck(ctx);
  const signing = signingCheck(ctx);
  const aim = target ? TARGETS[target] : null;
  const kinds = list(ctx.options.kinds).filter((kind) => !aim || list(kind.destinations).includes(aim.destination));
  const typed = filledByLabel(ctx.node.data, 'type', 'sample').toLowerCase();
  const named = typed ? kinds.find((kind) => String(kind.key).toLowerCase() === typed || String(kind.label).toLowerCase() === typed) : null;
  const takenKind = named ? named.key : aim ? aim.kind : null;
  const first = list(run.stages)[0] === stage;
  const fields = [
    { key: 'material', label: 'Output Name', required: true, placeholder: 'e.g. Aluminium Ingot', value: cardTitle(ctx.node.data) || filledByLabel(ctx.node.data, 'name') || ctx.node.data.label || '' },
    { key: 'form', label: 'Output Form', required: true, placeholder: 'e.g. Liquid', value: filledByLabel(ctx.node.data, 'form') },
  ];
  if (!takenKind) fields.push({ key: 'kind', label: 'Type', type: 'select', options: kinds.map((kind) => ({ value: text(kind.key), label: text(kind.label) })) });
  if (!weighing) fields.push({ key: 'quantity', label: 'Net weight (kg)', type: 'number' });
  if (target === 'vault' || target === 'warehouse') fields.push(...targetPlaces(ctx, target));
  else if (target === 'team') fields.push({ key: 'next', label: 'Next Process', type: 'select', options: list(ctx.options.stages).map((entry) => ({ value: text(entry.id), label: text(entry.name) })) });
  else {
    fields.push({ key: 'destination', label: 'Goes to', type: 'select', required: true, options: list(ctx.options.destinations).map((entry) => ({ value: text(entry.key), label: text(entry.label) })) });
    fields.push(...placeFields(ctx.options.warehouses, 'Warehouse', 'Storage Location', false).map((field) => ({ ...field, hint: field.key === 'bin' ? 'For Warehouse or Unable to Process.' : undefined })));
  }
  if (first) {
    fields.push({ key: 'seal_no', label: 'Seal number', placeholder: 'As on the seal', required: !!target && takenKind !== 'OFF_GAS' });
    fields.push({ key: 'seal_photo', label: 'Photo of it sealed', type: 'photo' });
  }
  const values = await ask({
    title: aim ? aim.title : 'Record Output Weight',
    message: `From ${stage.label || 'the stage'} on batch ${run.code || ''}.`,
    confirmLabel: target ? 'Send' : 'Record Output',
    fields,
  });
  const kind = takenKind || values.kind;
  const destination = aim ? aim.destination : values.destination;
  const sealed = first && kind !== 'OFF_GAS' && !NEVER_SEALED.includes(destination);
  if (sealed && !values.seal_no) throw new Stop(`Enter the seal number on ${values.material}: the first process's outputs are sealed.`);
  const output = {
    material: values.material, kind, form: values.form, destination, warehouse_id: values.place || '', bin_id: values.bin || '',
  };
  if (target === 'team') output.next_team_id = values.next || '';
  if (weighing) Object.assign(output, { gross: weighing.gross, tare: weighing.tare, unit: weighing.unit });
  else Object.assign(output, { quantity: amount(values.quantity ?? ''), unit: 'kg' });
  if (sealed) {
    output.seal_no = values.seal_no;
    if (values.seal_photo) output.seal_photo = values.seal_photo;
  }
  const weighed = weighing ? weighedList(weighing, 'outputs.0.') : [];
  const path = stage.status === 'IN_PROGRESS'
    ? `/runs/${run.id}/stages/${stage.id}/complete`
    : `/runs/${run.id}/stages/${stage.id}/outputs`;
  const body = stage.status === 'IN_PROGRESS'
    ? { ...consumption(ctx, stage), ...(signing || {}), remarks: '', outputs: [output], __weighed: weighed }
    : { outputs: [output], card_key: ctx.node.id, __weighed: weighed };
  const fresh = await ctx.act(path, body);
  const freshStage = findStage(fresh, stage.id);
  const made = freshStage ? newRecord(list(stage.outputs), list(freshStage.stage.outputs)) : null;
  if (!made) throw new Stop(SAVED_NOT_SHOWN, 'warning', true);
  await ctx.updateCard(linked({ run_id: idOf(run), stage_id: idOf(stage), output_id: idOf(made) }, {
    label: values.material, extra: target === 'team' ? { shared_with: [String(values.next || '')] } : null,
  }));
  let message = `${values.material} recorded.`;
  if (target) {
    const nextName = list(ctx.options.stages).find((entry) => text(entry.id) === values.next);
    const place = target === 'team' ? text(nextName && nextName.name) : `the ${target}`;
    message = `${values.material} sent to ${place}${target === 'team' ? '' : ' to be accepted'}.`;
  }
  if (sealed) message += " Stick the batch's QR label on it.";
  toast(message, 'success');
}

// ---- recall ----

async function recallOutput(ctx) {
  const found = cardOutput(ctx.lot, ctx.node.data);
  if (!found || found.output.receipt_status !== 'PENDING') throw info('Nothing to recall. This output is not waiting to be accepted.', false);
  const { run, output } = found;
  const where = output.destination === 'VAULT' ? 'vault' : 'warehouse';
  const sure = await confirmDialog({
    title: 'Recall Output', message: `Take ${output.material} back from the ${where}? It stays with your team.`, confirmLabel: 'Recall',
  });
  if (!sure) throw CANCELLED;
  await ctx.act(`/runs/${run.id}/outputs/${output.id}/reroute`, { destination: 'NEXT_STAGE', recall: true });
  toast(`${output.material} is back with your team.`, 'success');
}

// ---- samples ----

async function sendToLab(ctx) {
  const found = cardOutput(ctx.lot, ctx.node.data);
  const at = found || outputStage(ctx);
  if (!at) throw new Stop(RUN_PROCESS_FIRST);
  const { run } = at;
  const outside = list(ctx.options.third_party_labs);
  let third = false;
  if (outside.length) {
    const where = await ask({
      title: 'Send to Lab', confirmLabel: 'Next',
      fields: [{ key: 'to', label: 'Send To', type: 'select', required: true, value: 'ours', options: [{ value: 'ours', label: 'Our Lab' }, { value: 'third', label: 'Third-Party Lab' }] }],
    });
    third = where.to === 'third';
  }
  const labs = list(ctx.options.labs);
  const staffed = labs.filter((lab) => list(lab.people).length);
  const labPeople = list(ctx.options.lab_people);
  if (!third && !staffed.length) {
    if (labs.length) throw new Stop('No lab has people yet. Add them in Lab, Workflow Settings.');
    if (!labPeople.length) throw new Stop("Nobody can work in the Lab yet. Give someone's role access to the Lab first.");
  }
  const sampleTypes = ctx.look.sampleTypes;
  if (!sampleTypes.length) throw new Stop('This card has no sample types. Add them to the card in Settings.');
  const material = (found && found.output.material) || cardTitle(ctx.node.data) || ctx.node.data.label || 'the output';
  const units = list(ctx.options.sample_units).map(text);
  const unitChoices = units.length ? units : ['g'];
  const personOptions = (people_) => list(people_).map((person) => ({ value: text(person.id ?? person.user_id), label: text(person.name) }));
  const fields = [];
  if (third) fields.push({ key: 'third', label: 'Third-Party Lab', type: 'select', required: true, value: outside.length === 1 ? text(outside[0].id) : '', options: outside.map((lab) => ({ value: text(lab.id), label: text(lab.name) })) });
  if (staffed.length) fields.push({ key: 'lab', label: third ? 'Sent By Lab' : 'Lab', type: 'select', required: true, value: staffed.length === 1 ? text(staffed[0].id) : '', options: staffed.map((lab) => ({ value: text(lab.id), label: text(lab.name) })) });
  fields.push({ key: 'quantity', label: 'Quantity Taken', type: 'number', required: true });
  fields.push({ key: 'unit', label: 'Unit', type: 'select', required: true, value: unitChoices.includes('g') ? 'g' : unitChoices[0], options: unitChoices });
  fields.push({ key: 'sample_type', label: 'Sample Type', type: 'select', required: true, options: sampleTypes.map((entry) => (typeof entry === 'object' ? { value: text(entry.key ?? entry.label), label: text(entry.label ?? entry.key) } : text(entry))) });
  if (third) fields.push({ key: 'tests', label: 'Tests Wanted' });
  else if (staffed.length) {
    fields.push({ key: 'taken_by', label: 'Taken By', type: 'select', required: true, options: personOptions(staffed[0].people), dependsOn: { key: 'lab', options: Object.fromEntries(staffed.map((lab) => [text(lab.id), personOptions(lab.people)])) } });
  } else fields.push({ key: 'taken_by', label: 'Taken By', type: 'select', required: true, options: personOptions(labPeople) });
  fields.push({ key: 'remarks', label: 'Sample Remarks' });
  const values = await ask({ title: 'Send to Lab', message: `Sample of ${material} from batch ${run.code || ''}.`, fields, confirmLabel: 'Send' });
  const body = {};
  if (found && !String(found.output.id).startsWith('ref:')) body.output_id = found.output.id;
  Object.assign(body, {
    material, quantity: amount(values.quantity), unit: values.unit, sample_type: values.sample_type, taken_by: values.taken_by || '', card_key: ctx.node.id,
  });
  if (staffed.length) body.lab_id = values.lab;
  body.remarks = values.remarks || '';
  if (third) Object.assign(body, { destination: 'THIRD_PARTY', third_party_lab_id: values.third, tests: values.tests || '' });
  await ctx.act(`/runs/${run.id}/samples`, body);
  if (third) {
    const lab = outside.find((entry) => text(entry.id) === values.third);
    toast(`Sample handed over to be sent to ${(lab && lab.name) || 'the lab'}.`, 'success');
  } else {
    const person = !staffed.length ? labPeople.find((entry) => text(entry.id ?? entry.user_id) === values.taken_by) : null;
    toast(`Sample sent to ${(person && person.name) || 'the lab'}.`, 'success');
  }
}

// ---- loss ----

async function recordLoss(ctx) {
  const own = linkOf(ctx.node.data).stage_id;
  const at = (own && findStage(ctx.lot, own)) || stageOfCards(ctx, cardsBefore(ctx, ctx.node.id), false);
  if (!at) throw new Stop('Run the process before this card first.');
  const { stage } = at;
  if (stage.status !== 'DONE') throw new Stop("Record the stage's outputs first; the loss is what's left over.");
  const input = stage.input || {};
  const weights = [{ quantity: input.quantity, unit: input.unit }, ...list(stage.outputs)];
  // A figure in a unit that is not a weight can't be added up in kilograms.
  const odd = weights.find((entry) => kgPerUnit(entry.unit || 'kg') === null);
  if (odd) throw info(`The loss can't be worked out: "${odd.unit}" is not a unit of weight.`, false);
  const kg = (entry) => (Number(entry.quantity) || 0) * kgPerUnit(entry.unit || 'kg');
  const inKg = round(kg(weights[0]), 3);
  const outKg = round(weights.slice(1).reduce((sum, entry) => sum + kg(entry), 0), 3);
  const loss = Math.max(0, round(kg(weights[0]) - weights.slice(1).reduce((sum, entry) => sum + kg(entry), 0), 3));
  await ctx.updateCard(linked({ loss_kg: loss }));
  const figure = (value) => formatNumber(Object.is(value, -0) ? 0 : value);
  toast(`Loss at ${stage.label || 'this stage'}: ${figure(loss)} kg (${figure(inKg)} kg in, ${figure(outKg)} kg out).`, 'info');
}

const ACTIONS = {
  start_batch: startBatch,
  run_process: runProcess,
  record_output: (ctx) => recordOutput(ctx, null),
  send_to_team: (ctx) => recordOutput(ctx, 'team'),
  send_to_warehouse: (ctx) => recordOutput(ctx, 'warehouse'),
  move_to_vault: (ctx) => recordOutput(ctx, 'vault'),
  send_to_lab: sendToLab,
  recall_output: recallOutput,
  record_loss: recordLoss,
};

// Runs `action` for the card in `ctx`; true when it counts as done.
export async function runAction(action, ctx) {
  const step = ACTIONS[action];
  if (!step) return true;
  if (!ctx.lot) {
    toast(LOT_LOADING, 'error');
    return false;
  }
  try {
    await step(ctx);
    return true;
  } catch (failure) {
    if (failure instanceof Stop) {
      if (failure.message) toast(failure.message, failure.type);
      return failure.done;
    }
    toast(failure && failure.message ? failure.message : String(failure), 'error');
    return false;
  }
}
