// A button of the canvas that starts a call (a lock, a read, a status change, a save) and is held
// while it runs: marked busy and unusable (`aria-busy`, `aria-disabled`, the disabled look) rather
// than disabled, so it keeps the focus the person gave it, and no click, Enter or Space reaches it
// meanwhile. A disabled button would lose the focus, and whatever took it instead would take the
// person's next key.
//
// One press is one act: a held key's repeats are not presses, and a button that reads otherwise
// since its press ("Lock Gross" that became "Weigh Again" does something else now) takes neither
// the rest of that double click nor an Enter or Space within the double-click time of the press
// (or of the end of its hold). A new click of the mouse is the person's own and goes through.
import { useLayoutEffect, useRef, useState } from 'react';
import { DOUBLE_CLICK_MS } from './gesture.js';

const PRESS_KEYS = new Set(['Enter', ' ', 'Spacebar']);

// What the button says it does: its name, its title and its words.
function readingOf(button) {
  return [button.getAttribute('aria-label'), button.getAttribute('title'), String(button.textContent || '').replace(/\s+/g, ' ').trim()].join('\u0001');
}

function swallow(event) {
  event.preventDefault();
  event.stopPropagation();
}

// `held`: held by its owner (a lock of the same block, a refresh the board started itself);
// `busy`: marked busy (default: while held); `onPress(event)`: what a press does; a promise it
// gives back holds the button until it settles. Other props go to the <button>.
export function HeldButton({ held = false, busy, onPress, children, ...rest }) {
  const button = useRef(null);
  const [running, setRunning] = useState(false);
  // `at` and `reading`: when the last press came or the last hold ended, and what the button read
  // at that press or when that hold began.
  const gate = useRef({ running: false, held, at: -Infinity, reading: null });
  const isHeld = held || running;
  gate.current.held = held;
  const wasHeld = useRef(isHeld);
  useLayoutEffect(() => {
    if (isHeld === wasHeld.current) return;
    wasHeld.current = isHeld;
    // A hold its own press began keeps the reading of that press (a "Save" that reads "Saving…" meanwhile).
    if (isHeld && button.current && performance.now() - gate.current.at >= DOUBLE_CLICK_MS) gate.current.reading = readingOf(button.current);
    if (!isHeld) gate.current.at = performance.now();
  }, [isHeld]);

  const refused = (event) => {
    const now = gate.current;
    if (now.running || now.held || event.repeat) return true;
    const changed = now.reading !== null && readingOf(event.currentTarget) !== now.reading;
    // The mouse tells a new press (a first click) from the rest of a double click; a key does not.
    if (event.type === 'click' && event.detail >= 1) return event.detail >= 2 && changed;
    return changed && performance.now() - now.at < DOUBLE_CLICK_MS;
  };
  const onKey = (event) => {
    if (PRESS_KEYS.has(event.key) && refused(event)) swallow(event);
  };
  const onClick = (event) => {
    if (refused(event)) {
      swallow(event);
      return;
    }
    gate.current.at = performance.now();
    gate.current.reading = readingOf(event.currentTarget);
    const result = onPress ? onPress(event) : undefined;
    if (!result || typeof result.then !== 'function') return;
    gate.current.running = true;
    setRunning(true);
    const release = () => {
      gate.current.running = false;
      setRunning(false);
    };
    result.then(release, release);
  };
  const marked = busy === undefined ? isHeld : busy;
  return (
    <button type="button" {...rest} ref={button} aria-disabled={isHeld ? 'true' : undefined} aria-busy={marked ? 'true' : rest['aria-busy']}
      onClick={onClick} onKeyDown={onKey} onKeyUp={onKey}>
      {children}
    </button>
  );
}
