// How the texts name the exports folder: where this PC keeps it, as `storage_paths` says
// ("Documents › Dravenley Console Exports", or "Home › Dravenley Console Exports" on a PC without
// a Documents folder). Until the console has said, and when it cannot, the Documents form.
import { invoke } from './bridge.js';

const DOCUMENTS = 'Documents › Dravenley Console Exports';
let named = DOCUMENTS;

export function exportsFolderText() {
  return named;
}

// Keeps the name an answer of `storage_paths` gives.
export function noteExportsFolder(paths) {
  if (paths && typeof paths.exports === 'string' && paths.exports) named = paths.exports;
  return named;
}

// Asks the console where the folder is now and gives its name.
export async function readExportsFolder() {
  try {
    return noteExportsFolder(await invoke('storage_paths'));
  } catch {
    return named;
  }
}
