// The lot canvas application's start-up: the first copy of the bundle on a page registers the
// canvas kinds once its stylesheet is ready; any later copy does nothing.
import '@xyflow/react/dist/style.css';
import './canvas.css';
import { register as registerBoard } from './kinds/board.jsx';
import { register as registerExample } from './kinds/example.jsx';
import { register as registerRefinery } from './kinds/refinery.jsx';
import { ensureStyles, noteScriptUrl } from './styles.js';
import { register as registerTemplates } from './kinds/templates.js';

noteScriptUrl((document.currentScript && document.currentScript.src) || '');
const stylesReady = ensureStyles();

if (!window.flowCanvasReady) {
  window.flowCanvasReady = true;
  stylesReady.then(() => {
    for (const register of [registerBoard, registerExample, registerRefinery, registerTemplates]) register({ ensureStyles });
  });
}
