// The canvas's clipboards, one per kind, kept while the page lives (a board mounted again finds
// what was copied before). Every board of a kind redraws when its clipboard changes, so a
// "Paste" is usable as soon as something is copied.
import { useSyncExternalStore } from 'react';

const boards = new Map();
const watchers = new Set();

export function clipboardOf(kind) {
  return boards.get(kind) || null;
}

export function putOnClipboard(kind, taken) {
  boards.set(kind, taken);
  for (const watcher of [...watchers]) watcher();
}

function watch(watcher) {
  watchers.add(watcher);
  return () => watchers.delete(watcher);
}

// What the clipboard of `kind` holds now, or null; the caller redraws when it changes.
export function useClipboard(kind) {
  return useSyncExternalStore(watch, () => clipboardOf(kind));
}
