// The sweep (sweep.mjs) over Home, Vehicle Entry, the Weighbridge, the
// printer simulator, Material Preparation and Settings. The rest are in sweep-office.test.mjs, so
// the two halves run side by side.
import { sweepScreens } from './sweep.mjs';

sweepScreens([
  'Home', 'Vehicle Entry', 'Vehicle Entry: new entry', 'Vehicle Entry: a record', 'Weighbridge', 'Weighbridge: weighing',
  'Printer simulator', 'Material Preparation', 'Material Preparation: a lot', 'Settings',
]);
