// The camera window ("Take a photo"): the live picture of a camera attached to this PC, read by the
// back end and fetched frame by frame from the console's `camera` address, a shot and its stamp.
// The shot goes to a vehicle photo card's slot, or to a caller's hook (`camera.onShot`).
import { invoke, listen } from '../core/bridge.js';
import { hideWindow, layerWindow, showWindow } from './image-viewer.js';
import { loadImage, stampDate, stampPhoto } from './photo-stamp.js';

const kit = window.Dravenley;
const esc = (text) => kit.escapeHtml(text);

const STORE_KEY = 'console.camera';
const RETRY_MS = 150;
const HOOK_LABEL = 'Seal opening';

// The photo slots of a vehicle record, in display and upload order: key, title, empty-tile hint.
export const VEHICLE_IMAGE_SIDES = [
  ['front', 'Front', 'Front side'],
  ['back', 'Rear', 'Rear side'],
  ['side', 'Side', 'Side view'],
  ['bed_level', 'Bed Level', 'Top view of the load'],
  ['chassis', 'Chassis', 'Chassis number'],
  ['seal', 'Seal', 'Seal close-up, number visible'],
];
export const OTHERS_TITLE = 'Extra photo';

// A slot's title ("Extra photo" for the extra photos).
export function slotTitle(slot) {
  const side = VEHICLE_IMAGE_SIDES.find(([key]) => key === slot);
  return side ? side[1] : OTHERS_TITLE;
}

// The window's one state object; a hooked caller sets `onShot`, `shotLabel` and `onCancel`.
export const camera = {
  list: [],
  live: false,
  loading: false,
  rootId: null,
  shot: null,
  onShot: null,
  shotLabel: '',
  onCancel: null,
  // The preview being started or running: a camera error, a close or a newer start replace it, so
  // an answer of `start_camera` that comes after them changes nothing. `opening` is the window's
  // present opening, which a shot answered after a close does not reach.
  session: null,
  opening: null,
};

// Where a shot for a photo card goes: (rootId, slot, stamped src, origin) => whether the card took it.
let cardSink = () => false;
export function setCameraCardSink(sink) {
  cardSink = sink;
}

function byId(id) {
  return document.getElementById(id);
}

function errorText(failure) {
  return String(failure && failure.message !== undefined ? failure.message : failure);
}

export function modeKey(mode) {
  return `${mode.width}x${mode.height}`;
}

function modeText(mode) {
  return `${mode.width} × ${mode.height}, ${mode.fps} fps`;
}

// The remembered camera choice, or null when storage is missing or unreadable.
export function rememberedCamera() {
  try {
    const stored = JSON.parse(window.localStorage.getItem(STORE_KEY) || 'null');
    return stored && typeof stored === 'object' ? stored : null;
  } catch {
    return null;
  }
}

function remember(name, mode) {
  try {
    window.localStorage.setItem(STORE_KEY, JSON.stringify({ name, mode }));
  } catch {
    // a choice that cannot be kept is simply not remembered
  }
}

// Which camera and mode to start: the remembered camera by its name, else the first; the
// remembered mode when it is that camera's and still offered, else its first mode.
export function chooseCamera(list, stored) {
  if (!list.length) return null;
  const found = stored ? list.findIndex((item) => item.name === stored.name) : -1;
  const index = found >= 0 ? found : 0;
  const modes = list[index].modes || [];
  const modeIndex = found >= 0 ? Math.max(0, modes.findIndex((mode) => modeKey(mode) === stored.mode)) : 0;
  return { index, modeIndex };
}

// The address of the newest frame, never a cached one.
export function frameAddress(now = Date.now()) {
  const api = window.__DRAVENLEY__;
  if (api && api.camera && typeof api.camera.frameUrl === 'function') return api.camera.frameUrl(now);
  if (/Windows/.test(navigator.userAgent)) return `http://camera.localhost/frame?t=${now}`;
  return `camera://localhost/frame?t=${now}`;
}

function ensureWindow() {
  const modal = layerWindow('vehicle-camera', 'cam-box', 'cam-title', `
      <h2 class="modal-title" id="cam-title">Take a photo</h2>
      <div class="cam-pickers">
        <label class="form-field" id="cam-device-row"><span>Camera</span><div class="select-wrapper"><select id="cam-device"></select></div></label>
        <label class="form-field" id="cam-mode-row"><span>Resolution</span><div class="select-wrapper"><select id="cam-mode"></select></div></label>
        <label class="form-field" id="cam-slot-row"><span>Save to</span><div class="select-wrapper"><select id="cam-slot"></select></div></label>
      </div>
      <div class="cam-stage">
        <img id="cam-live" class="cam-picture" alt="Live camera picture" hidden>
        <img id="cam-shot" class="cam-picture" alt="Captured photo" hidden>
        <p class="cam-status" id="cam-status"></p>
      </div>
      <div class="modal-actions">
        <button type="button" class="btn btn-secondary" id="cam-retake" hidden>Retake</button>
        <button type="button" class="btn btn-primary" id="cam-use" hidden>Use Photo</button>
        <button type="button" class="btn btn-primary" id="cam-capture">Capture</button>
      </div>`, closeCamera);
  if (modal.dataset.bound) return modal;
  modal.dataset.bound = 'true';
  kit.initCustomSelects(modal);
  byId('cam-device').addEventListener('change', () => {
    fillModes(Number(byId('cam-device').value), null);
    startPreview();
  });
  byId('cam-mode').addEventListener('change', startPreview);
  const held = (id, work) => {
    const button = byId(id);
    button.addEventListener('click', () => kit.holdWhile(button, work));
  };
  held('cam-capture', capture);
  byId('cam-retake').addEventListener('click', retake);
  held('cam-use', usePhoto);
  return modal;
}

function setStatus(text) {
  kit.setText(byId('cam-status'), text);
}

function fillSlots(side) {
  const select = byId('cam-slot');
  select.innerHTML = VEHICLE_IMAGE_SIDES.map(([key, title]) => `<option value="${key}">${esc(`${title} view`)}</option>`).join('') +
    '<option value="others">Other images</option>';
  select.value = VEHICLE_IMAGE_SIDES.some(([key]) => key === side) ? side : 'others';
}

function fillModes(index, stored) {
  const item = camera.list[index];
  const modes = (item && item.modes) || [];
  const select = byId('cam-mode');
  select.innerHTML = modes.map((mode, at) => `<option value="${at}">${esc(modeText(mode))}</option>`).join('');
  const chosen = stored ? chooseCamera([item], stored) : null;
  select.value = String(chosen && stored.name === item.name ? chosen.modeIndex : 0);
}

function showButtons(shot) {
  byId('cam-capture').hidden = !!shot || !camera.list.length;
  byId('cam-retake').hidden = !shot;
  byId('cam-use').hidden = !shot;
  byId('cam-shot').hidden = !shot;
  if (shot) byId('cam-live').hidden = true;
}

// One fetch at a time: a loaded frame is shown and the next asked for at the next animation frame;
// a failed one is tried again after 150 ms.
function previewLoop() {
  if (!camera.live || camera.loading) return;
  camera.loading = true;
  const picture = new Image();
  picture.onload = () => {
    camera.loading = false;
    if (!camera.live) return;
    const live = byId('cam-live');
    live.src = picture.src;
    live.hidden = !!camera.shot;
    setStatus('');
    requestAnimationFrame(previewLoop);
  };
  picture.onerror = () => {
    camera.loading = false;
    if (camera.live) setTimeout(previewLoop, RETRY_MS);
  };
  picture.src = frameAddress();
}

async function startPreview() {
  const item = camera.list[Number(byId('cam-device').value)];
  const mode = item && (item.modes || [])[Number(byId('cam-mode').value)];
  if (!item || !mode) return;
  camera.shot = null;
  showButtons(null);
  setStatus('Starting the camera…');
  camera.live = false;
  const session = {};
  camera.session = session;
  try {
    await invoke('start_camera', { id: item.id, width: mode.width, height: mode.height, fps: mode.fps, format: mode.format });
  } catch (failure) {
    if (camera.session === session) setStatus(errorText(failure));
    return;
  }
  if (camera.session !== session) return;
  remember(item.name, modeKey(mode));
  camera.live = true;
  previewLoop();
}

// Opens the window for the photo card `rootId` with the slot `side` chosen; with no card it serves
// the hook. Resolves once the cameras are listed and the preview asked to start.
export async function openCamera(rootId, side) {
  const modal = ensureWindow();
  const opening = {};
  camera.opening = opening;
  camera.rootId = rootId || null;
  camera.shot = null;
  camera.onShot = null;
  camera.shotLabel = '';
  camera.onCancel = null;
  fillSlots(side);
  byId('cam-slot-row').hidden = !camera.rootId;
  byId('cam-live').hidden = true;
  byId('cam-shot').hidden = true;
  byId('cam-retake').hidden = true;
  byId('cam-use').hidden = true;
  byId('cam-capture').hidden = false;
  setStatus('Looking for cameras…');
  showWindow(modal, closeCamera);
  let list;
  try {
    list = await invoke('list_cameras');
  } catch {
    list = [];
  }
  if (camera.opening !== opening) return;
  camera.list = Array.isArray(list) ? list.filter((item) => item && Array.isArray(item.modes) && item.modes.length) : [];
  const none = !camera.list.length;
  byId('cam-device-row').hidden = none;
  byId('cam-mode-row').hidden = none;
  if (none) {
    byId('cam-capture').hidden = true;
    setStatus('No camera was found on this PC. Plug one in and try again, or use Upload.');
    return;
  }
  const stored = rememberedCamera();
  const chosen = chooseCamera(camera.list, stored);
  byId('cam-device').innerHTML = camera.list.map((item, index) => `<option value="${index}">${esc(item.name)}</option>`).join('');
  byId('cam-device').value = String(chosen.index);
  fillModes(chosen.index, stored);
  await startPreview();
}

// A photo through the hook: opens the window with no card and resolves with the shot stamped with
// `label`, or with null when the window closes without one. The hook is set before the cameras are
// listed, so a window closed while it is still looking for them answers too; a hooked caller still
// waiting from an earlier opening is told that no photo came.
export function takeHookedPhoto(label) {
  const waiting = camera.onCancel;
  camera.onCancel = null;
  if (typeof waiting === 'function') waiting();
  return new Promise((resolve) => {
    const opening = openCamera(null, 'seal');
    camera.shotLabel = label || '';
    camera.onShot = resolve;
    camera.onCancel = () => resolve(null);
    opening.catch(() => null);
  });
}

async function capture() {
  const opening = camera.opening;
  let shot;
  try {
    shot = await invoke('capture_camera');
  } catch (failure) {
    if (opening && camera.opening === opening) setStatus(errorText(failure));
    return;
  }
  if (!opening || camera.opening !== opening) return;
  camera.shot = shot;
  byId('cam-shot').src = shot;
  showButtons(shot);
}

function retake() {
  camera.shot = null;
  showButtons(null);
  byId('cam-live').hidden = false;
}

async function usePhoto() {
  const shot = camera.shot;
  if (!shot) return;
  let picture;
  try {
    picture = await loadImage(shot);
  } catch (failure) {
    setStatus(errorText(failure));
    return;
  }
  if (camera.shot !== shot) return;
  if (typeof camera.onShot === 'function') {
    const hand = camera.onShot;
    const label = camera.shotLabel || HOOK_LABEL;
    camera.onCancel = null;
    closeCamera();
    hand(stampPhoto(picture, label, 'Camera'));
    return;
  }
  if (!camera.rootId) return;
  const slot = byId('cam-slot').value;
  const when = stampDate();
  const src = stampPhoto(picture, slotTitle(slot), 'Camera', when);
  const taken = cardSink(camera.rootId, slot, src, { picture, source: 'Camera', when });
  if (taken) closeCamera();
}

// Closes the window whatever the way: tells a hooked caller that no photo came, stops the camera.
export function closeCamera() {
  const modal = byId('vehicle-camera');
  const cancel = camera.onCancel;
  camera.onShot = null;
  camera.onCancel = null;
  camera.live = false;
  camera.shot = null;
  camera.session = null;
  camera.opening = null;
  if (typeof cancel === 'function') cancel();
  invoke('stop_camera').catch(() => null);
  if (!modal) return;
  const live = byId('cam-live');
  live.removeAttribute('src');
  live.hidden = true;
  hideWindow(modal);
}

export function bindCameraWindow() {
  listen('camera-error', (sentence) => {
    camera.live = false;
    camera.session = null;
    if (byId('vehicle-camera')) setStatus(typeof sentence === 'string' ? sentence : errorText(sentence));
  });
}
