// Material Preparation's data: stage keys and routes, the display rules its screens share, and the
// lots as this console sees them, the server's copy with this console's waiting unit-wall actions
// laid over it. Nothing here touches the page.

export const PREP_UNIT_STATES = {
  ok: ['Waiting', 'status-info'],
  wait: ['To Weigh', 'status-pending'],
  held: ['Held', 'status-inactive'],
  returned: ['Returned', 'status-inactive'],
  qc_pending: ['Waiting for Approval', 'status-pending'],
};

export const PREP_ACTIONS = {
  lot: 'New Lot',
  vehicles: 'Add Vehicles',
  unit: 'Add Unit',
  quality: 'Quality Check',
  run: 'Process Run',
  finish: 'Finish Unloading',
};

export const UPLOAD_STATES = {
  pending: ['Waiting', 'status-pending'],
  failed: ['Not Accepted', 'status-inactive'],
  synced: ['Uploaded', 'status-active'],
};

// The kinds of unit, in the order the weighing panel offers them.
export const PREP_UNIT_TYPES = [
  ['BAG', 'Bag'], ['BIN', 'Bin'], ['BOX', 'Box'], ['DRUM', 'Drum'], ['TIN', 'Tin'], ['TRAY', 'Tray'],
  ['CONTAINER', 'Container'], ['OTHER', 'Others'],
];

// A unit's type as people read it: the typed name of an Others unit ("Others" when none), else
// the listed label, else the type itself.
export function unitTypeName(type, typed) {
  if (type === 'OTHER') return String(typed || '').trim() || 'Others';
  const listed = PREP_UNIT_TYPES.find(([key]) => key === type);
  return listed ? listed[1] : String(type || '');
}

export const UNLOADING = 'unloading';
const DEFAULT_HANDOFFS = [
  { key: 'quarantine', name: 'Quarantine', colour: '#d97706' },
  { key: 'lab', name: 'Lab', colour: '#9333ea' },
  { key: 'vault', name: 'Vault', colour: '#64748b' },
];

// ---- display rules ----

// Drops the floating-point noise below a milligram.
export function fineKg(value) {
  return Math.round(Number(value) * 1e6) / 1e6;
}

export function kg(value) {
  if (value === null || value === undefined || value === '' || !Number.isFinite(Number(value))) return '-';
  return `${fineKg(value).toLocaleString(undefined, { maximumFractionDigits: 6 })} kg`;
}

// A signed weight: "+" for a gain, "−" for a loss, none for 0.
export function signedKg(value) {
  const fine = fineKg(value);
  if (fine > 0) return `+${kg(fine)}`;
  if (fine < 0) return `\u2212${kg(-fine)}`;
  return kg(0);
}

export function capitalised(text) {
  const words = String(text || '');
  return words ? words[0].toUpperCase() + words.slice(1) : words;
}

export function netOf(unit) {
  if (unit.net !== null && unit.net !== undefined && unit.net !== '') return Number(unit.net);
  if (unit.gross === null || unit.gross === undefined || unit.tare === null || unit.tare === undefined) return null;
  return fineKg(Number(unit.gross) - Number(unit.tare));
}

// ---- stages ----

export function stageKey(stage) {
  const given = stage && typeof stage === 'object' ? (stage.key || stage.name) : stage;
  return String(given || '')
    .trim()
    .toLowerCase()
    .replace(/[^\p{L}\p{N}]/gu, '-')
    .replace(/^-+|-+$/g, '')
    .slice(0, 60);
}

function stageOf(given) {
  return {
    key: stageKey(given),
    name: String(given.name || given.key || ''),
    colour: given.colour || null,
    tolerance: Number(given.tolerance) || 0,
  };
}

// Unloading, then the given stages in order, each key once.
export function routeOf(stages) {
  const route = [{ key: UNLOADING, name: 'Unloading', colour: null, tolerance: 0 }];
  for (const given of stages || []) {
    const stage = stageOf(given);
    if (!stage.key) continue;
    const known = route.find((step) => step.key === stage.key);
    if (known) {
      if (!known.tolerance && stage.tolerance) known.tolerance = stage.tolerance;
      if (!known.colour && stage.colour) known.colour = stage.colour;
    } else {
      route.push(stage);
    }
  }
  return route;
}

// The station stages offered: every template's and every lot's stages, in order of first appearance.
export function offeredStages(data) {
  const all = [];
  for (const template of (data && data.templates) || []) all.push(...(template.stages || []));
  for (const lot of (data && data.lots) || []) all.push(...(lot.stages || []));
  return routeOf(all);
}

export function handoffsOf(lot) {
  const given = Array.isArray(lot.handoffs) && lot.handoffs.length ? lot.handoffs.map(stageOf) : DEFAULT_HANDOFFS;
  return given.map((stage) => ({ ...stage, colour: stage.colour || '#64748b' }));
}

export function stageName(lot, key) {
  const found = [...(lot ? lot.route : []), ...(lot ? handoffsOf(lot) : DEFAULT_HANDOFFS)].find((s) => s.key === key);
  return capitalised(found ? found.name : key);
}

export function consoleLane(lot, station) {
  if (station === UNLOADING) return lot.route[0] ? lot.route[0].key : UNLOADING;
  return station;
}

// The units of the console's lane that are neither passed on nor returned.
export function unitsHere(lot, station) {
  const lane = consoleLane(lot, station);
  return lot.units.filter((unit) => unit.stage === lane && !unit.passed && unit.state !== 'returned');
}

export function answersTo(item, key) {
  return item.key === key || item.refs.includes(key);
}

export function isUnloaded(lot) {
  return !!lot.unloaded_at || !!lot.finishWaiting;
}

export function waitsForTare(lot) {
  return lot.vehicles.some((vehicle) => vehicle.waiting_for_tare)
    || (Number(lot.vehicles_waiting_for_tare) || 0) > 0;
}

// The nets already unloaded: units with no parents that do not come out of a waiting run.
export function unloadedNet(lot) {
  return lot.units
    .filter((unit) => !(unit.parents && unit.parents.length) && !unit.fromRun)
    .reduce((sum, unit) => sum + (netOf(unit) || 0), 0);
}

// ---- the lay-over ----

function queueVehicle(vehicle) {
  return {
    weighbridge_id: vehicle.weighbridge_id,
    vehicle_number: vehicle.vehicle_number,
    gross: vehicle.gross,
    net: vehicle.net,
    waiting_for_tare: vehicle.net === null || vehicle.net === undefined,
    sealed: !!vehicle.sealed,
    seal_opening: null,
  };
}

function serverLot(lot) {
  return {
    ...lot,
    key: String(lot.code),
    refs: lot.client_ref ? [`ref:${lot.client_ref}`] : [],
    upload: 'synced',
    message: '',
    route: routeOf(lot.stages),
    vehicles: (lot.vehicles || []).map((vehicle) => ({ ...vehicle })),
    units: (lot.units || []).map((unit) => ({
      ...unit,
      key: String(unit.id),
      refs: unit.client_ref ? [`ref:${unit.client_ref}`] : [],
      upload: 'synced',
      message: '',
      state: unit.state || 'ok',
    })),
    runs: lot.runs || [],
    qc_requests: lot.qc_requests || [],
    qty: lot.qty === undefined ? null : lot.qty,
  };
}

function newLot(action, data, queue) {
  const payload = action.payload || {};
  const ids = (payload.weighbridge_ids || []).map(String);
  const vehicles = queue.filter((vehicle) => ids.includes(String(vehicle.weighbridge_id)));
  const first = vehicles[0] || null;
  const template = ((data && data.templates) || []).find((t) => payload.template_id !== null
    && payload.template_id !== undefined && String(t.id) === String(payload.template_id));
  const named = vehicles.find((vehicle) => vehicle.material);
  return {
    key: `ref:${action.client_ref}`,
    refs: [],
    code: null,
    upload: action.state,
    message: action.message || '',
    material: payload.material || (named ? named.material : '') || '-',
    po_reference: first ? first.po_reference : null,
    po: first ? first.po : null,
    template_name: template ? template.name : null,
    route: routeOf(template ? template.stages : []),
    handoffs: [],
    vehicles: vehicles.map(queueVehicle),
    units: [],
    runs: [],
    qc_requests: [],
    created_at: action.created_at,
    qty: vehicles.reduce((sum, vehicle) => sum + (Number(vehicle.net) || 0), 0),
  };
}

function findUnit(lot, key) {
  return lot.units.find((unit) => answersTo(unit, key));
}

function layAction(lot, action, queue) {
  const payload = action.payload || {};
  const marks = { upload: action.state, message: action.message || '' };
  switch (action.kind) {
    case 'seal_open': {
      const vehicle = lot.vehicles.find((v) => String(v.weighbridge_id) === String(payload.weighbridge_id));
      if (vehicle && !vehicle.seal_opening) vehicle.seal_opening = { at: action.created_at, waiting: true };
      break;
    }
    case 'finish':
      if (!lot.unloaded_at) lot.finishWaiting = true;
      break;
    case 'vehicles':
      for (const id of (payload.weighbridge_ids || []).map(String)) {
        if (lot.vehicles.some((v) => String(v.weighbridge_id) === id)) continue;
        const vehicle = queue.find((v) => String(v.weighbridge_id) === id);
        if (vehicle) lot.vehicles.push(queueVehicle(vehicle));
      }
      break;
    case 'unit': {
      if (findUnit(lot, `ref:${action.client_ref}`)) break;
      const rejected = payload.iqc_result === 'REJECT';
      const deductions = (payload.deductions || []).reduce((sum, d) => sum + (Number(d.kg) || 0), 0);
      lot.units.push({
        key: `ref:${action.client_ref}`, refs: [], code: null,
        stage: rejected ? 'quarantine' : (lot.route[0] ? lot.route[0].key : UNLOADING),
        state: rejected ? 'held' : 'ok',
        type: payload.type, typeName: payload.typeName,
        gross: payload.gross, tare: payload.tare,
        net: fineKg(Number(payload.gross) - Number(payload.tare) - deductions),
        passed: false, parents: [], reason: payload.reason || null, ...marks,
      });
      break;
    }
    case 'quality':
      for (const key of payload.units || []) {
        const unit = findUnit(lot, String(key));
        if (unit && !unit.passed) Object.assign(unit, { state: 'qc_pending' }, marks);
      }
      break;
    case 'run':
      for (const key of payload.inputs || []) {
        const unit = findUnit(lot, String(key));
        if (unit) unit.passed = true;
      }
      (payload.outputs || []).forEach((output, index) => {
        lot.units.push({
          key: `run:${action.client_ref}:${index}`, refs: [], code: null, stage: payload.to_stage,
          state: 'ok', type: output.type, typeName: output.typeName, gross: output.gross, tare: output.tare,
          net: fineKg(Number(output.gross) - Number(output.tare)), passed: false, fromRun: true,
          parents: (payload.inputs || []).map(String), ...marks,
        });
      });
      break;
    default:
      break;
  }
}

function serverHas(lot, action) {
  if (action.kind === 'run') return lot.runs.some((run) => run.client_ref === action.client_ref);
  if (action.kind === 'quality') return lot.qc_requests.some((qc) => qc.client_ref === action.client_ref);
  return false;
}

// The lots and the queue of weighed vehicles as the screen shows them.
export function buildLots(data, ops) {
  const queueAll = (data && data.unloading) || [];
  const lots = ((data && data.lots) || []).map(serverLot);
  const lotFor = (key) => lots.find((lot) => answersTo(lot, key));
  for (const action of ops || []) {
    if (action.kind !== 'lot' || lotFor(`ref:${action.client_ref}`)) continue;
    lots.unshift(newLot(action, data, queueAll));
  }
  for (const action of ops || []) {
    if (action.kind === 'lot') continue;
    const lot = lotFor(String(action.lot || ''));
    if (!lot || serverHas(lot, action)) continue;
    layAction(lot, action, queueAll);
  }
  const taken = new Set();
  for (const action of ops || []) {
    if (action.kind !== 'lot' && action.kind !== 'vehicles') continue;
    for (const id of (action.payload && action.payload.weighbridge_ids) || []) taken.add(String(id));
  }
  const queue = queueAll.filter((vehicle) => !taken.has(String(vehicle.weighbridge_id)));
  return { lots, queue };
}

// Whether a vehicle may join a lot with `first`: the same order, or else a material that agrees.
export function vehicleFits(first, vehicle) {
  if (!first || first === vehicle) return true;
  if (first.po_target_id || vehicle.po_target_id) return !!first.po_target_id && first.po_target_id === vehicle.po_target_id;
  return !first.material || !vehicle.material || first.material === vehicle.material;
}

// Why a picked unit can't be signed yet, or ''.
export function notReadyToSign(unit) {
  const code = unit.code || 'Not uploaded yet';
  const sentBack = unit.signoff && unit.signoff.sent_back;
  if (sentBack) return `${code} was sent back by the ${sentBack.role}: ${sentBack.reason}`;
  if (unit.sign_next) return `${code} is waiting for the ${unit.sign_next} to sign in Dravenley.`;
  if (unit.upload !== 'synced') return 'A unit is not uploaded to Dravenley yet, so it can\'t be signed.';
  return '';
}
