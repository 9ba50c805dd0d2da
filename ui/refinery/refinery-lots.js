// The Refinery's data: the organisation's open lots as the server sent them, with this console's
// refinery actions that the server does not have yet laid over them, so the operator sees what
// they recorded at once. Nothing here touches the page.

export const RF_ACTIONS = {
  lot: 'New Lot',
  run: 'Start Batch',
  stage: 'Start Stage',
  complete: 'Complete Stage',
  outputs: 'Add Outputs',
  sample: 'Send to Lab',
  reroute: 'Send Output',
};

// The short words Home shows for each kind in its recent list.
export const RF_PILLS = {
  lot: 'Lot',
  run: 'Batch',
  stage: 'Stage',
  complete: 'Outputs',
  outputs: 'Outputs',
  sample: 'Sample',
  reroute: 'Outputs',
};

// Kilograms in one of each unit.
export const RF_KG = { kg: 1, g: 0.001, mg: 0.000001, t: 1000, mt: 1000, tonne: 1000, ton: 1000 };

export const RF_REFRESH_MS = 10000;
export const LOCAL_PREFIX = 'ref:';

export function titleCase(text) {
  return String(text || '').split('_').filter(Boolean)
    .map((word) => word.charAt(0).toUpperCase() + word.slice(1).toLowerCase()).join(' ');
}

export function actionName(kind) {
  return RF_ACTIONS[kind] || titleCase(kind);
}

// Kilograms in one `unit`: an empty unit is kilograms, an unknown one counts as 1.
export function kgFactor(unit) {
  const key = String(unit || '').trim().toLowerCase();
  if (key === '') return 1;
  return Object.hasOwn(RF_KG, key) ? RF_KG[key] : 1;
}

const round6 = (value) => Math.round(value * 1e6) / 1e6;
const given = (value) => value !== null && value !== undefined && value !== '';

function number(value) {
  const n = Number(value);
  return Number.isFinite(n) ? n : 0;
}

// gross − tare (tare 0 when absent) to six decimals when a gross is given, else the quantity.
export function netQuantity(payload) {
  if (given(payload.gross)) return round6(number(payload.gross) - number(payload.tare));
  return number(payload.quantity);
}

function labelOf(list, key) {
  const found = (Array.isArray(list) ? list : []).find((item) => item && item.key === key);
  return found && given(found.label) ? found.label : titleCase(key);
}

// The outputs an action's payload brings, as the lots show them.
export function rfOpOutputs(action, options = {}) {
  const payload = action.payload || {};
  return (Array.isArray(payload.outputs) ? payload.outputs : []).map((output, n) => {
    const places = output.destination === 'VAULT' ? options.vaults : options.warehouses;
    const place = (Array.isArray(places) ? places : []).find((p) => given(output.warehouse_id) && String(p.id) === String(output.warehouse_id));
    const bin = place && given(output.bin_id)
      ? (Array.isArray(place.bins) ? place.bins : []).find((b) => String(b.id) === String(output.bin_id)) : null;
    return {
      id: `${LOCAL_PREFIX}${action.client_ref}:${n}`,
      key: `${action.client_ref}:${n}`,
      material: output.material,
      kind: output.kind,
      form: output.form,
      destination: output.destination,
      kind_label: labelOf(options.kinds, output.kind),
      form_label: labelOf(options.forms, output.form),
      destination_label: labelOf(options.destinations, output.destination),
      quantity: netQuantity(output),
      unit: output.unit || 'kg',
      gross: output.gross,
      tare: output.tare,
      used: false,
      upload: action.state,
      sealed: given(output.seal_no),
      seal_no: output.seal_no,
      trace_code: null,
      seal_check: null,
      warehouse: place ? place.name : null,
      bin: bin ? bin.code : null,
    };
  });
}

// The template of a lot made on this console: the setup's choice with its cards, else the template
// of another lot made from the same choice, else the choice by name only.
export function rfTemplateFor(id, options = {}, lots = []) {
  if (!given(id)) return null;
  const choice = (Array.isArray(options.refinery_templates) ? options.refinery_templates : [])
    .find((t) => String(t.id) === String(id));
  if (choice && Array.isArray(choice.cards)) {
    return {
      id: choice.id, name: choice.name, cards: choice.cards,
      links: Array.isArray(choice.links) ? choice.links : [],
      card_types: Array.isArray(choice.card_types) ? choice.card_types : [],
    };
  }
  const lent = lots.find((lot) => lot.template && String(lot.template.id) === String(id));
  if (lent) return lent.template;
  if (choice) return { id: choice.id, name: choice.name, cards: [], links: [], card_types: [] };
  return null;
}

function copyLot(lot) {
  const copy = structuredClone(lot);
  copy.key = copy.code;
  copy.upload = 'synced';
  copy.runs = (Array.isArray(copy.runs) ? copy.runs : []).map((run) => ({
    ...run,
    key: String(run.id),
    upload: 'synced',
    stages: (Array.isArray(run.stages) ? run.stages : []).map((stage) => ({
      ...stage,
      key: String(stage.id),
      upload: 'synced',
      outputs: (Array.isArray(stage.outputs) ? stage.outputs : []).map((output) => ({ ...output })),
    })),
  }));
  copy.inputs = Array.isArray(copy.inputs) ? copy.inputs : [];
  return copy;
}

function localLot(action, options, lots) {
  const payload = action.payload || {};
  const inputs = (Array.isArray(payload.materials) ? payload.materials : []).map((m) => ({
    id: null, material: m.material, quantity: m.quantity, unit: m.unit, remaining: m.quantity, processed: 0,
  }));
  const total = round6(inputs.reduce((sum, input) => sum + number(input.quantity) * kgFactor(input.unit), 0));
  return {
    key: `${LOCAL_PREFIX}${action.client_ref}`,
    code: null,
    status: 'OPEN',
    upload: action.state,
    message: action.message,
    created_at: action.created_at,
    inputs,
    input_kg: total,
    remaining_kg: total,
    runs: [],
    waiting_signatures: 0,
    current_stage: 'Waiting for a batch',
    template: rfTemplateFor(payload.template_id, options, lots),
  };
}

function findRun(lot, ref) {
  return lot.runs.find((run) => run.key === ref || (run.client_ref && `${LOCAL_PREFIX}${run.client_ref}` === ref)) || null;
}

function findStage(run, ref) {
  return run.stages.find((stage) => stage.key === ref || (stage.client_ref && `${LOCAL_PREFIX}${stage.client_ref}` === ref)) || null;
}

function pickInput(lot, payload) {
  const inputs = lot.inputs;
  if (given(payload.input_id)) {
    const byId = inputs.find((input) => String(input.id) === String(payload.input_id));
    if (byId) return byId;
  }
  return inputs.find((input) => given(payload.lot) && input.material === payload.lot) || inputs[0] || null;
}

function layRun(lot, action) {
  const payload = action.payload || {};
  const quantity = netQuantity(payload);
  const input = pickInput(lot, payload);
  const unit = payload.unit || (input ? input.unit : null);
  const quantityKg = quantity * kgFactor(unit);
  if (input) input.remaining = Math.max(0, round6(number(input.remaining) - quantityKg / kgFactor(input.unit)));
  lot.remaining_kg = Math.max(0, round6(number(lot.remaining_kg) - quantityKg));
  lot.runs.push({
    key: `${LOCAL_PREFIX}${action.client_ref}`,
    id: `${LOCAL_PREFIX}${action.client_ref}`,
    client_ref: action.client_ref,
    code: null,
    status: 'OPEN',
    small_scale: !!payload.small_scale,
    material: input ? input.material : null,
    input_id: payload.input_id,
    input_gross: payload.gross,
    input_tare: payload.tare,
    input_quantity: quantity,
    input_unit: unit,
    started_at: action.created_at,
    witness: { pic: null, controller: null, hod: null },
    stages: [],
    upload: action.state,
    message: action.message,
  });
}

function layStage(run, action) {
  const payload = action.payload || {};
  if (payload.sources === 'waiting') {
    for (const stage of run.stages) {
      for (const output of stage.outputs || []) if (output.destination === 'NEXT_STAGE') output.used = true;
    }
  }
  run.stages.push({
    key: `${LOCAL_PREFIX}${action.client_ref}`,
    id: `${LOCAL_PREFIX}${action.client_ref}`,
    client_ref: action.client_ref,
    no: run.stages.length + 1,
    label: payload.stage,
    process: payload.process,
    process_label: payload.process,
    status: 'IN_PROGRESS',
    unit: given(payload.equipment) ? { code: payload.equipment } : null,
    started_at: action.created_at,
    input: { gross: payload.gross, tare: payload.tare, unit: payload.unit },
    outputs: [],
    witness: { end: { pic: null, controller: null, hod: null } },
    upload: action.state,
    message: action.message,
  });
}

function layOutputs(stage, action, options) {
  if (action.kind === 'complete') {
    if (stage.upload === 'synced' && stage.status === 'DONE') return;
    stage.status = 'DONE';
    stage.done_at = action.created_at;
    if (stage.upload === 'synced') stage.doneUpload = action.state;
  }
  stage.outputs = (stage.outputs || []).concat(rfOpOutputs(action, options));
}

// The server keeps no reference of an output, so a card linked to an output recorded here
// ("ref:<client_ref>:<n>") would lose it once the step is uploaded. Each uploaded step's outputs are
// paired, in order, with the outputs of its stage that the server lists (same material and
// destination, not paired before), and each one paired gets the step's reference as its own.
function pairUploaded(lots, uploaded, ops, findLot) {
  const paired = new Set();
  const laidOver = new Set((ops || []).map((action) => action.client_ref));
  for (const action of uploaded) {
    if (action.state !== 'synced' || (action.kind !== 'complete' && action.kind !== 'outputs') || laidOver.has(action.client_ref)) continue;
    const lot = findLot(action.lot);
    const run = lot ? findRun(lot, action.run) : null;
    const stage = run ? findStage(run, action.stage) : null;
    if (!stage) continue;
    const outputs = Array.isArray((action.payload || {}).outputs) ? action.payload.outputs : [];
    outputs.forEach((sent, n) => {
      const found = stage.outputs.find((output) => !paired.has(output) && !given(output.client_ref)
        && output.material === sent.material && output.destination === sent.destination);
      if (!found) return;
      paired.add(found);
      found.client_ref = `${action.client_ref}:${n}`;
    });
  }
}

// The lots as shown: a fresh copy of the setup's lots with `ops` (oldest first) laid over them.
// `keys` maps a local lot key to the code the server gave that lot; `uploaded` holds this
// console's actions, oldest first, whose uploaded steps' outputs the server's lots now list.
export function rfBuildLots(data, ops, keys = {}, uploaded = []) {
  const options = (data && data.options) || {};
  const lots = ((data && Array.isArray(data.lots)) ? data.lots : []).map(copyLot);
  const known = new Set();
  for (const lot of lots) {
    for (const run of lot.runs) {
      if (run.client_ref) known.add(run.client_ref);
      for (const stage of run.stages) if (stage.client_ref) known.add(stage.client_ref);
    }
  }
  const findLot = (ref) => lots.find((lot) => lot.key === ref)
    || (keys && keys[ref] ? lots.find((lot) => lot.key === keys[ref]) : null) || null;

  pairUploaded(lots, uploaded || [], ops, findLot);

  for (const action of ops || []) {
    if (action.kind !== 'lot') continue;
    const key = `${LOCAL_PREFIX}${action.client_ref}`;
    if (!findLot(key)) lots.unshift(localLot(action, options, lots));
  }
  for (const action of ops || []) {
    if (action.kind === 'lot') continue;
    const lot = findLot(action.lot);
    if (!lot) continue;
    (lot.opsWaiting = lot.opsWaiting || []).push(action);
    if (action.kind === 'run') {
      if (!known.has(action.client_ref)) layRun(lot, action);
    } else if (action.kind === 'stage') {
      const run = findRun(lot, action.run);
      if (run && !known.has(action.client_ref)) layStage(run, action);
    } else if (action.kind === 'complete' || action.kind === 'outputs') {
      const run = findRun(lot, action.run);
      const stage = run ? findStage(run, action.stage) : null;
      if (stage) layOutputs(stage, action, options);
    }
  }
  for (const lot of lots) {
    if (!lot.code || !lot.opsWaiting) continue;
    const open = lot.opsWaiting.filter((action) => action.state !== 'synced');
    if (open.some((action) => action.state === 'failed')) lot.upload = 'failed';
    else if (open.length) lot.upload = 'pending';
  }
  return lots;
}

// The actions Home lists: every one without setup data, else those still waiting and the others
// whose lot is one of the setup's lots, directly or through the lot keys.
export function visibleActions(actions, data, keys = {}) {
  if (!data) return actions;
  const codes = new Set(((data && Array.isArray(data.lots)) ? data.lots : []).map((lot) => lot.code));
  return actions.filter((action) => action.state !== 'synced' || codes.has(action.lot)
    || (keys && keys[action.lot] && codes.has(keys[action.lot])));
}
