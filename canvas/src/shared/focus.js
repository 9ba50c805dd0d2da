// Where the focus goes back to when a menu or a dialog of the canvas closes: the control that
// opened it. When that one was drawn again meanwhile (a card redrawn by a step, a version list read
// again) or can't take the focus any more, the page's focus watcher decides, as after any redraw:
// the same control of the same card or row as drawn now, else what stands for it. Without the
// watcher (the canvas on a page of its own), the same control of the same card or row, else the
// canvas itself; never the page's body.
import { useLayoutEffect, useRef } from 'react';
import { holdRestOfGesture } from './gesture.js';

const ANCHORS = ['data-card', 'data-id', 'data-seq'];

function usable(element) {
  return !!element && element.isConnected && !element.disabled && !element.closest('[hidden], [inert]')
    && element.getClientRects().length > 0;
}

// The page's focus watcher, when the page has one.
function watcher() {
  const kit = typeof window !== 'undefined' ? window.Dravenley : null;
  const standIns = kit && kit.standIns;
  return standIns && typeof standIns.markOf === 'function' && typeof standIns.giveFocus === 'function' ? standIns : null;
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
// focus back to it, or to what the watcher finds for it.
export function rememberOpener(element = document.activeElement) {
  if (!element || element === document.body || element === document.documentElement || !element.isConnected) return () => {};
  const canvas = element.closest('.flow-canvas');
  const root = (canvas && canvas.parentElement) || document;
  const selector = twinOf(element);
  const kit = watcher();
  const mark = kit ? kit.markOf(element) : null;
  return () => {
    if (usable(element)) {
      element.focus({ preventScroll: true });
      return;
    }
    if (kit && kit.giveFocus(element, mark)) return;
    if (kit && !kit.bodyHasFocus()) return;
    let target = [...root.querySelectorAll(selector)].find(usable) || null;
    if (!target && canvas && canvas.isConnected) {
      canvas.setAttribute('tabindex', '-1');
      target = canvas;
    }
    if (target) target.focus({ preventScroll: true });
  };
}

// A press (`event`) on a control that takes itself off the page (a button shown only while there
// is something for it to do): the focus, when the control has it, goes to its part, the part
// itself, which takes no key; and the rest of a double click is held back from what comes under
// the pointer. The person's next press runs nothing they did not aim at.
export function leaveToPart(event, part) {
  const control = event.currentTarget;
  holdRestOfGesture(event.nativeEvent || event);
  if (!control || document.activeElement !== control) return;
  focusPart(part);
}

function focusPart(part) {
  if (!part || !part.isConnected) return;
  if (!part.hasAttribute('tabindex')) part.setAttribute('tabindex', '-1');
  part.focus({ preventScroll: true });
}

// An element that leaves the page with the focus inside it (a bar that goes with what it showed,
// however it goes) leaves the focus on the part it lay on (the nearest `selector` around it), the
// part itself, which takes no key. `ref` holds the element.
export function useFocusToPartOnGo(ref, selector) {
  useLayoutEffect(() => {
    const element = ref.current;
    return () => {
      if (element && element.contains(document.activeElement)) focusPart(element.parentElement && element.parentElement.closest(selector));
    };
  }, [ref, selector]);
}

// True when the focus is nowhere (on the body) or inside `element`, which is closing.
export function focusLeftWith(element) {
  const at = document.activeElement;
  return !at || at === document.body || at === document.documentElement || (!!element && element.contains(at));
}

// React Flow blurs a card or an arrow when Escape clears its selection, which leaves the focus on
// the page's body: the one that had it keeps it instead. Answers the function that stops this.
export function keepFocusThroughEscape(area) {
  let escaped = null;
  const onKey = (event) => {
    const target = event.target instanceof Element ? event.target : null;
    escaped = event.key === 'Escape' && target && target.matches('.react-flow__node, .react-flow__edge') ? target : null;
  };
  const onPress = () => {
    escaped = null;
  };
  const onBlur = (event) => {
    if (!escaped || event.target !== escaped || event.relatedTarget) return;
    const element = escaped;
    escaped = null;
    const back = rememberOpener(element);
    queueMicrotask(() => {
      if (focusLeftWith(null)) back();
    });
  };
  area.addEventListener('keydown', onKey, true);
  area.addEventListener('pointerdown', onPress, true);
  area.addEventListener('focusout', onBlur, true);
  return () => {
    area.removeEventListener('keydown', onKey, true);
    area.removeEventListener('pointerdown', onPress, true);
    area.removeEventListener('focusout', onBlur, true);
  };
}

// A panel that closes with the focus inside it (its own Close) gives the focus back to what opened
// it, before it leaves the page: the arrow it tells about, the button that showed it. `ref` holds
// the panel's element.
export function useFocusBackOnClose(ref) {
  const back = useRef(null);
  if (back.current === null) back.current = rememberOpener();
  useLayoutEffect(() => {
    const panel = ref.current;
    return () => {
      if (panel && panel.contains(document.activeElement)) back.current();
    };
  }, [ref]);
}
