// The sweep (sweep.mjs) over the Refinery and Hardware & Legal. The other screens are in
// sweep-gate.test.mjs.
import { sweepScreens } from './sweep.mjs';

sweepScreens([
  'Refinery', 'Refinery: lot canvas', 'Hardware & Legal', 'Hardware & Legal: Diagnostics',
  'Hardware & Legal: device editor',
]);
