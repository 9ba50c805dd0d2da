// The page's message lines, the loader and the notices, for the shell and every screen.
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

export function toast(message, type = 'info') {
  kit.showToast(message, type);
}
