// What the page that loads the canvas provides on `window` (the console's Refinery screen sets
// these before the bundle runs; a server page may set none of them).

export function transport() {
  return typeof window.FLOW_TRANSPORT === 'function' ? window.FLOW_TRANSPORT : null;
}

export function refineryHost() {
  const host = window.REFINERY_HOST;
  return host && typeof host === 'object' ? host : null;
}

export function photoTaker() {
  return typeof window.FLOW_TAKE_PHOTO === 'function' ? window.FLOW_TAKE_PHOTO : null;
}

export function notifier() {
  return typeof window.FLOW_NOTIFY === 'function' ? window.FLOW_NOTIFY : null;
}

// The person whose own arrangement of the cards is kept on this PC.
export function layoutUser() {
  if (window.FLOW_LAYOUT_USER) return String(window.FLOW_LAYOUT_USER);
  const marked = document.querySelector('[data-flow-user]');
  return (marked && marked.getAttribute('data-flow-user')) || 'me';
}

// JSON text read leniently: anything unreadable is `fallback`.
export function parseJson(text, fallback) {
  if (text === null || text === undefined || text === '') return fallback;
  try {
    const value = JSON.parse(text);
    return value === null || value === undefined ? fallback : value;
  } catch {
    return fallback;
  }
}
