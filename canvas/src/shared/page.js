// Window coordinates on a page that may be zoomed as a whole (the console shows its page at 0.9 on
// wide windows and says so in --page-zoom); elements placed by hand use page coordinates.
export function pageZoom() {
  const value = parseFloat(getComputedStyle(document.documentElement).getPropertyValue('--page-zoom'));
  return Number.isFinite(value) && value > 0 ? value : 1;
}

export function pageRect(element) {
  const r = element.getBoundingClientRect();
  const z = pageZoom();
  return { left: r.left / z, top: r.top / z, right: r.right / z, bottom: r.bottom / z, width: r.width / z, height: r.height / z };
}

// How many window pixels one CSS pixel of `element` takes: the page's zoom and any zoom between
// (the canvas undoes the page's zoom, so on the board this is 1).
export function zoomOf(element) {
  if (element && typeof element.currentCSSZoom === 'number' && element.currentCSSZoom > 0) return element.currentCSSZoom;
  const box = element && element.closest ? element.closest('.flow-canvas') : null;
  if (box && box.offsetWidth > 0) return box.getBoundingClientRect().width / box.offsetWidth;
  return pageZoom();
}

export function pageViewport() {
  const z = pageZoom();
  return { width: window.innerWidth / z, height: window.innerHeight / z };
}

// Everything the canvas puts on the page body carries `rf-portal`.
export function portal(tag, className) {
  const element = document.createElement(tag);
  element.className = `rf-portal ${className}`;
  document.body.appendChild(element);
  return element;
}

// The console closes every pop-up of a view the person leaves and says so on the document: what the
// canvas put on the page body closes with them. `close` runs then; the answer stops listening.
export function closeWithPage(close) {
  const heard = () => close();
  document.addEventListener('dravenley:close-layers', heard);
  return () => document.removeEventListener('dravenley:close-layers', heard);
}

// A layer of the console that takes the focus (its message, a dialog, the side panel) is the newest
// thing on the page when it opens: the lists and menus under it close, the canvas's with the kit's.
// The kit says so on the document. `close` runs then; the answer stops listening.
export function closeUnderLayer(close) {
  const heard = () => close();
  document.addEventListener('dravenley:layer-opens', heard);
  return () => document.removeEventListener('dravenley:layer-opens', heard);
}
