// The lot canvas application's entry. The Refinery screen sets the host contract
// (window.FLOW_TRANSPORT, window.REFINERY_HOST, window.FLOW_TAKE_PHOTO, window.FLOW_NOTIFY) before
// this bundle loads, then mounts the canvas into an element of its own.
import './canvas.css';
import { mountCanvas } from './mount.js';

window.FlowCanvas = { mount: mountCanvas };
