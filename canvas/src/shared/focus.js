// Where the focus goes back to when a menu or a dialog of the canvas closes: the control that
// opened it, or, when that one was drawn again meanwhile (a card redrawn by a step, a version list
// read again), the same control of the same card or row as it is drawn now. A control that can't
// take the focus any more leaves it on its canvas, never on the page's body.
const ANCHORS = ['data-card', 'data-id', 'data-seq'];

function usable(element) {
  return !!element && element.isConnected && !element.disabled && !element.closest('[hidden], [inert]')
    && element.getClientRects().length > 0;
}

// A selector for the control inside its card or row, and where to look for it again.
function twinOf(element) {
  const classes = [...element.classList].filter((name) => /^(rr|rf|ra)-/.test(name));
  const label = element.getAttribute('aria-label');
  let own = element.tagName.toLowerCase() + classes.map((name) => `.${CSS.escape(name)}`).join('');
  if (label) own += `[aria-label="${CSS.escape(label)}"]`;
  for (const name of ANCHORS) {
    const anchor = element.closest(`[${name}]`);
    if (anchor) return `[${name}="${CSS.escape(anchor.getAttribute(name))}"] ${own}`;
  }
  return own;
}

// Notes `element` (the focus now, by default) as an opener; answers the function that gives the
// focus back to it or its twin.
export function rememberOpener(element = document.activeElement) {
  if (!element || element === document.body || element === document.documentElement || !element.isConnected) return () => {};
  const canvas = element.closest('.flow-canvas');
  const root = (canvas && canvas.parentElement) || document;
  const selector = twinOf(element);
  return () => {
    let target = usable(element) ? element : null;
    if (!target) target = [...root.querySelectorAll(selector)].find(usable) || null;
    if (!target && canvas && canvas.isConnected) {
      canvas.setAttribute('tabindex', '-1');
      target = canvas;
    }
    if (target) target.focus({ preventScroll: true });
  };
}

// True when the focus is nowhere (on the body) or inside `element`, which is closing.
export function focusLeftWith(element) {
  const at = document.activeElement;
  return !at || at === document.body || at === document.documentElement || (!!element && element.contains(at));
}
