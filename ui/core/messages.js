// The page's message lines, the loader and the notices, for the shell and every screen.
import { CONSOLE_NOT_RUNNING } from './bridge.js';

const kit = window.Dravenley;

function byId(id) {
  return document.getElementById(id);
}

export function showMessage(text, kind = 'error', target = 'message') {
  const line = byId(target);
  if (!line) return;
  kit.setText(line, text);
  line.classList.add('message');
  line.classList.toggle('is-error', kind === 'error');
  line.classList.toggle('is-info', kind !== 'error');
  line.hidden = false;
}

export function hideMessage(target = 'message') {
  const line = byId(target);
  if (line) line.hidden = true;
}

export function showLoader(text, overlay = true) {
  kit.setText(byId('loader-text'), text);
  const loader = byId('loader');
  loader.classList.toggle('is-overlay', overlay);
  loader.classList.add('is-visible');
}

export function hideLoader() {
  byId('loader').classList.remove('is-visible', 'is-overlay');
}

// A console that stopped is told once, by the shell's banner, not by every call that failed.
export function toast(message, type = 'info') {
  if (String(message) === CONSOLE_NOT_RUNNING) return;
  kit.showToast(message, type);
}
