// The page's start-up: the loader, the console's frame and Home, over the back end's commands
// (`invoke`) and events (`listen`). Both doors give the page the same global API object before this
// module runs: the window injects it, the loopback bridge serves it as a script.
import { drawDevices } from './devices.js';
import { startBell } from './notifications.js';

const api = window.__DRAVENLEY__;
const kit = window.Dravenley;

export function invoke(name, args) {
  return api.core.invoke(name, args || {});
}

export function listen(name, handler) {
  return api.event.listen(name, handler);
}

// Shows a file selected in its folder, where the door offers it.
export function revealItemInDir(path) {
  return api.opener && api.opener.revealItemInDir ? api.opener.revealItemInDir(path) : Promise.resolve(false);
}

const LOADER_MIN_MS = 1400;
const EVENTS_SHOWN = 20;
const FOLLOWED_EVENTS = ['scale-reading', 'device-status', 'operator-signed-out', 'camera-error'];

function byId(id) {
  return document.getElementById(id);
}

function showLoader(text) {
  kit.setText(byId('loader-text'), text);
  byId('loader').classList.add('is-visible');
}

function hideLoader() {
  byId('loader').classList.remove('is-visible');
}

function fillFooter(info) {
  for (const node of document.querySelectorAll('.product-name')) kit.setText(node, info.name);
  for (const node of document.querySelectorAll('.version')) kit.setText(node, info.version);
  for (const node of document.querySelectorAll('.stage-pill')) kit.setText(node, info.stage);
}

// One line per event name, showing the latest payload as it came.
function showEvent(name, payload) {
  const list = byId('event-list');
  let line = [...list.children].find((li) => li.dataset.event === name);
  if (!line) {
    line = kit.el('li', { class: 'event-line', 'data-event': name },
      kit.el('span', { class: 'event-name' }, name),
      kit.el('code', { class: 'event-payload' }));
    list.appendChild(line);
    while (list.children.length > EVENTS_SHOWN) list.firstElementChild.remove();
  }
  const text = JSON.stringify(payload);
  kit.setText(line.querySelector('.event-payload'), text);
  line.querySelector('.event-payload').title = text;
}

export async function loadDevices() {
  try {
    const answer = await invoke('device_list');
    drawDevices(byId('device-list'), byId('device-list-empty'), answer.devices || []);
  } catch (sentence) {
    drawDevices(byId('device-list'), byId('device-list-empty'), []);
    kit.showToast(String(sentence), 'error');
  }
}

async function start() {
  const started = Date.now();
  showLoader('Starting…');
  for (const name of FOLLOWED_EVENTS) listen(name, (payload) => showEvent(name, payload));
  try {
    fillFooter(await invoke('app_info'));
  } catch (sentence) {
    kit.showToast(String(sentence), 'error');
  }
  await loadDevices();
  startBell(byId('bell-btn'), byId('bell-count'), byId('bell-dropdown'), byId('bell-dropdown-body'), invoke);
  byId('theme-btn').addEventListener('click', () => window.consoleTheme.toggle());
  const wait = LOADER_MIN_MS - (Date.now() - started);
  if (wait > 0) await new Promise((resolve) => setTimeout(resolve, wait));
  byId('app-screen').hidden = false;
  hideLoader();
  document.documentElement.dataset.ready = 'true';
}

start();
