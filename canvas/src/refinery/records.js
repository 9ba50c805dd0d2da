// Finding the records of a lot that a step made.

// A record matches a reference when its id is the reference, or when the reference is "ref:" and
// the record's client reference (made on this console, not uploaded yet).
export function matchesRef(record, ref) {
  if (!record || ref === null || ref === undefined) return false;
  const text = String(ref);
  if (record.id !== undefined && record.id !== null && String(record.id) === text) return true;
  return !!record.client_ref && text === `ref:${record.client_ref}`;
}

function sameRecord(a, b) {
  if (a.id !== undefined && a.id !== null && b.id !== undefined && b.id !== null && String(a.id) === String(b.id)) return true;
  return !!a.client_ref && a.client_ref === b.client_ref;
}

// The first record of `after` that `before` did not have; null when there is none, so that a step
// never links its card to a record that was already there.
export function newRecord(before, after) {
  const known = Array.isArray(before) ? before : [];
  for (const record of Array.isArray(after) ? after : []) {
    if (record && !known.some((old) => old && sameRecord(old, record))) return record;
  }
  return null;
}

// Shown (as a warning) when a step was saved but its record is not in the fresh lot.
export const SAVED_NOT_SHOWN = "The step was saved, but the lot doesn't show it yet. It appears on the card once the lot is read again.";
