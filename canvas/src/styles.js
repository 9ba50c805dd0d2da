// The stylesheet beside the script: the host may have put its own `style` element in first.
const STYLE_ID = 'flow-canvas-style';
export const STYLE_WAIT_MS = 4000;

let scriptUrl = '';
let ready = null;

export function noteScriptUrl(url) {
  scriptUrl = url || '';
}

function cssAddress(url) {
  return url.replace(/\.js(\?|#|$)/, '.css$1');
}

function sheetLoaded(element) {
  try {
    return !!element.sheet;
  } catch {
    return false;
  }
}

// Makes sure the stylesheet element exists; resolves once it has loaded, failed, or
// STYLE_WAIT_MS have passed, whichever comes first.
export function ensureStyles() {
  if (!scriptUrl) return Promise.resolve();
  let element = document.getElementById(STYLE_ID);
  if (!element) {
    element = document.createElement('link');
    element.id = STYLE_ID;
    element.rel = 'stylesheet';
    element.href = cssAddress(scriptUrl);
    document.head.appendChild(element);
    ready = null;
  }
  if (element.tagName === 'STYLE' || sheetLoaded(element)) return Promise.resolve();
  if (!ready) {
    const watched = element;
    ready = new Promise((resolve) => {
      const done = () => {
        clearTimeout(timer);
        watched.removeEventListener('load', done);
        watched.removeEventListener('error', done);
        resolve();
      };
      const timer = setTimeout(done, STYLE_WAIT_MS);
      watched.addEventListener('load', done);
      watched.addEventListener('error', done);
    });
  }
  return ready;
}
