// The demo organization with a unit wall for Material Preparation's browser tests: one stage
// template (Unloading ±10 kg, Melting ±2 kg, Assay ±0.5 kg), one storage place, four weighed
// vehicles waiting to unload (two of order PO-A, one still waiting for its tare; one of PO-B; a
// sealed container of PO-C) and two lots: L-1000 at Unloading with 1,012 kg unloaded against
// the weighbridge's 1,000 kg, and L-2000 unloaded, with 100 kg waiting at Melting.
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startTestServer } from './harness.mjs';

const ORDER_A = {
  reference: 'PO-A', ordered_kg: 5000, arrived_kg: 2100, returned_kg: 0, received_kg: 1000, still_to_receive_kg: 4000,
  vehicles: 2, waiting_for_tare: 1,
};
const STAGES = [
  { key: 'unloading', name: 'Unloading', tolerance: 10 },
  { key: 'melting', name: 'Melting', tolerance: 2 },
  { key: 'assay', name: 'Assay', tolerance: 0.5 },
];

export function unitWall() {
  return {
    mode: 'console',
    templates: [{ id: 7, name: 'Copper', is_default: true, stages: STAGES }],
    storage: [{ value: 'wh-1', warehouse: 'Main store', area: 'Bay 4', in_charge: 'Chen Wei' }],
    unloading: [
      { weighbridge_id: 101, vehicle_number: 'KA01 AB 1234', vendor_name: 'Acme', po_reference: 'PO-A', po_target_id: 'a',
        material: 'Copper scrap', gross: 15200, net: 1100, sealed: false, route_template_id: 7, po: ORDER_A },
      { weighbridge_id: 102, vehicle_number: 'KA01 AB 5678', vendor_name: 'Acme', po_reference: 'PO-A', po_target_id: 'a',
        material: 'Copper scrap', gross: 14100, net: null, sealed: false, route_template_id: 7, po: ORDER_A },
      { weighbridge_id: 103, vehicle_number: 'MH12 ZZ 0001', vendor_name: 'Bolt', po_reference: 'PO-B', po_target_id: 'b',
        material: 'Brass', gross: 9000, net: 800, sealed: false },
      { weighbridge_id: 104, vehicle_number: 'TN09 SE 4242', vendor_name: 'Sealine', po_reference: 'PO-C', po_target_id: 'c',
        material: 'Copper cathode', gross: 21000, net: 6000, sealed: true, route_template_id: 7 },
    ],
    lots: [
      {
        code: 'L-1000', client_ref: 'made-1', material: 'Copper scrap', po_reference: 'PO-A', po: ORDER_A, qty: 1000,
        template_name: 'Copper', stages: STAGES,
        vehicles: [{ weighbridge_id: 90, vehicle_number: 'KA01 XY 9999', sealed: false }],
        units: [
          { id: 1, code: 'U-1', stage: 'unloading', type: 'BAG', gross: 510, tare: 4, net: 506, state: 'ok', parents: [] },
          { id: 2, code: 'U-2', stage: 'unloading', type: 'DRUM', gross: 510, tare: 4, net: 506, state: 'ok', parents: [] },
        ],
        runs: [], qc_requests: [], created_at: '2026-12-10T08:00:00Z',
      },
      {
        code: 'L-2000', client_ref: 'made-2', material: 'Copper', qty: 100, template_name: 'Copper', stages: STAGES,
        vehicles: [], unloaded_at: '2026-12-11T08:00:00Z', weights_verified_at: '2026-12-11T09:00:00Z',
        units: [
          { id: 11, code: 'U-11', stage: 'melting', type: 'BAG', gross: 61, tare: 1, net: 60, state: 'ok', parents: [] },
          { id: 12, code: 'U-12', stage: 'melting', type: 'BIN', gross: 42, tare: 2, net: 40, state: 'ok', parents: [] },
        ],
        runs: [], qc_requests: [], created_at: '2026-12-09T08:00:00Z',
      },
    ],
  };
}

// `demo` (the demo organization's seed) with the unit wall added.
export function prepOrganization(demo) {
  return { ...demo, setups: { ...(demo.setups || {}), 'unit-wall': unitWall() } };
}

// The test server seeded with that organization, in a folder of its own; stop() also removes the
// folder.
export async function startPrepServer() {
  const folder = mkdtempSync(join(tmpdir(), 'e2e-prep-server-'));
  try {
    const demo = JSON.parse(readFileSync(new URL('../server/demo-organization.json', import.meta.url), 'utf8'));
    const seed = join(folder, 'organization.json');
    writeFileSync(seed, JSON.stringify(prepOrganization(demo)));
    const server = await startTestServer({ seed });
    return {
      ...server,
      async stop() {
        await server.stop();
        rmSync(folder, { recursive: true, force: true });
      },
    };
  } catch (error) {
    rmSync(folder, { recursive: true, force: true });
    throw error;
  }
}

