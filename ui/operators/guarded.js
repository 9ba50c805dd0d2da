// The guarded flow: how every protected change on every screen is made. A reason is asked first
// (when the change has one), then the command runs; when the back end answers "Sign in first." the
// person signs in, and when it answers that a Console Admin's approval is needed a second Console
// Admin enters their PIN, and the command runs again with it. Three calls at most: after the third
// refusal the flow says the change was not made and asks for nothing more.
//
//   import { guarded } from './guarded.js';
//   const done = await guarded(
//     ({ reason, approval }) => invoke('device_save', { device, reason, approval }),
//     { reason: 'Say why this scale changes.', action: 'settings_change' });
//   if (done) use(done.result);       // null or undefined: not made (the person was told why)
//
// `run` is given { reason, approval } each time and returns the command's promise; a command that
// takes no reason ignores it. Without `reason` no reason is asked and the reason sent is ''.
import { invoke } from '../core/bridge.js';
import { toast } from '../core/messages.js';
import { askPin, askReason } from './operator-dialogs.js';
import {
  NEEDS_APPROVAL, SIGN_IN_FIRST, activeOperators, errorText, openSignIn, people,
} from './operators.js';

export const MAX_ATTEMPTS = 3;
export const NOT_MADE = 'The change was not made: it was still refused after 3 tries. Try it again.';

// The approval kinds in their order, with their words.
export const APPROVAL_KINDS = [
  ['manual_entry', 'Manual weight'],
  ['tare_override', 'Tare change'],
  ['reweigh', 'Weighing again'],
  ['void', 'Void'],
  ['correction', 'Correction'],
  ['reprint', 'Reprint'],
  ['out_of_range', 'Out-of-range weight'],
  ['settings_change', 'Hardware change'],
];

export function kindWords(kind) {
  const found = APPROVAL_KINDS.find(([name]) => name === kind);
  return found ? found[1] : 'This action';
}

// A second Console Admin's approval for `kind`: the approval's id, or null (the person was told
// why, or cancelled).
export async function askApproval(kind) {
  const me = people.session ? people.session.operator_id : null;
  const approvers = activeOperators().filter((person) => person.role === 'console_admin' && person.id !== me);
  if (approvers.length === 0) {
    toast('No other Console Admin can approve this here. Your org admin adds one in Dravenley.', 'error');
    return null;
  }
  const pin = await askPin('Console Admin Approval',
    `${kindWords(kind)} needs a second person. Another Console Admin enters their PIN.`, 'Approve');
  if (!pin) return null;
  try {
    return await invoke('approval_request', { action: kind, pin });
  } catch (failure) {
    toast(errorText(failure), 'error');
    return null;
  }
}

// Runs `run` as a guarded change; gives { result } when it was made, otherwise null.
export async function guarded(run, { reason: sentence, action = 'settings_change' } = {}) {
  let reason = '';
  if (sentence) {
    const given = await askReason(sentence);
    if (given === null) return null;
    reason = given;
  }
  let approval = null;
  for (let attempt = 1; attempt <= MAX_ATTEMPTS; attempt += 1) {
    let failure;
    try {
      return { result: await run({ reason, approval }) };
    } catch (caught) {
      failure = errorText(caught);
    }
    const needsApproval = failure.startsWith(NEEDS_APPROVAL);
    if (!needsApproval && failure !== SIGN_IN_FIRST) {
      toast(failure, 'error');
      return null;
    }
    // No PIN is asked and no approval granted that no further call would use.
    if (attempt === MAX_ATTEMPTS) break;
    if (needsApproval) {
      approval = await askApproval(action);
      if (!approval) return null;
    } else if (!(await openSignIn())) {
      return null;
    }
  }
  toast(NOT_MADE, 'error');
  return null;
}
