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
