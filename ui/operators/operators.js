// The people at this console: the operators list, the signed-in person (the session), the operator
// chip in the top bar, signing in with a PIN and out, the gates the shell puts before its views,
// the PIN asked on a weight lock, and the console alert banner. Every decision is the back end's:
// this module asks, steers on the back end's fixed sentences and shows its answers unchanged.
//
//   if (await requireOperator()) ...            // someone is signed in, or the console has no one
//   const done = await lockWithOperator((pin) => invoke('lock_scale_weight', { role, pin }));
//
// Changes that may need a reason, a sign-in or an approval go through guarded.js.
import { invoke, isConsoleUnreachable, listen } from '../core/bridge.js';
import { setViewGuards } from '../core/shell.js';
import { toast } from '../core/messages.js';
import { askPin } from './operator-dialogs.js';

export { askText } from './operator-dialogs.js';

const kit = window.Dravenley;

export const SIGN_IN_FIRST = 'Sign in first.';
export const NEEDS_APPROVAL = "This needs a Console Admin's approval";
export const ENTER_PIN = 'Enter your PIN';
export const ROLE_WORDS = { operator: 'Operator', console_admin: 'Console Admin' };
const WHERE_PEOPLE_ARE_ADDED = 'Dravenley → Administration → Access → Duties → Console Operators';
const ACTIVITY_EVERY_MS = 30000;
const LOCK_SIGN_IN_ROUNDS = 2;

// What the module keeps: the last lists the back end gave.
export const people = {
  operators: [],
  session: null,
};

// Screens that show people (the Hardware & Legal sections) are told after a sign-in and on
// `operators-changed`.
const redrawers = [];
export function onPeopleChanged(redraw) {
  redrawers.push(redraw);
}
function redrawPeople() {
  for (const redraw of redrawers) {
    try {
      redraw();
    } catch (failure) {
      console.error(failure);
    }
  }
}

export function errorText(failure) {
  return String(failure && failure.message !== undefined ? failure.message : failure);
}

export function roleWords(role) {
  return ROLE_WORDS[role] || String(role || '');
}

function byId(id) {
  return document.getElementById(id);
}

function asList(answer) {
  return Array.isArray(answer) ? answer : [];
}

export function activeOperators() {
  return people.operators.filter((person) => person.active);
}

// The name shown for an operator id: "—" for none, "Former operator" for an id no longer listed.
export function personName(id) {
  if (id === null || id === undefined || id === '') return '—';
  const person = people.operators.find((p) => p.id === id);
  return person ? String(person.name) : 'Former operator';
}

// ---- loading ----

export async function refreshOperators() {
  try {
    people.operators = asList(await invoke('operator_refresh'));
  } catch {
    // the list stays as it was
  }
}

// The operators and the session together; a refusal counts as no one. A console that cannot be
// reached told nothing, and the people and the chip stay as they were.
export async function loadPeople() {
  const gone = Symbol('gone');
  const unlessGone = (fallback) => (failure) => (isConsoleUnreachable(failure) ? gone : fallback);
  const [operators, session] = await Promise.all([
    invoke('operator_list').then(asList, unlessGone([])),
    invoke('operator_current').then((answer) => answer || null, unlessGone(null)),
  ]);
  if (operators === gone || session === gone) return;
  people.operators = operators;
  people.session = session;
  drawChip();
}

// A console paired moments ago knows nobody until its first sync with Dravenley: at the start that
// sync is waited for, so the chip is drawn before the page says it is ready.
export async function loadFirstPeople() {
  if (people.operators.length > 0) return;
  await refreshOperators();
  await loadPeople();
}

export async function loadSession() {
  try {
    people.session = (await invoke('operator_current')) || null;
  } catch (failure) {
    if (!isConsoleUnreachable(failure)) people.session = null;
  }
}

// ---- the operator chip ----

export function drawChip() {
  const chip = byId('operator-chip');
  const session = people.session;
  const needsSignIn = people.operators.length > 0;
  if (chip) {
    chip.hidden = !needsSignIn;
    chip.classList.toggle('is-signed-in', !!session);
    kit.setText(byId('operator-chip-name'), session ? String(session.name) : 'Sign In');
    kit.setText(byId('operator-chip-role'), session ? roleWords(session.role) : '');
  }
  closeStalePersonDialog();
  window.dispatchEvent(new CustomEvent('operator-session-changed', {
    detail: { signedIn: !!session, needsSignIn },
  }));
}

// The chip's dialog about the signed-in person is marked with that person's id: it closes when the
// session changes under it, and its Sign Out signs out that person only.
const PERSON_MARK = 'data-person-dialog';

function personDialogOpen() {
  const modal = byId('commonModal');
  return modal && !modal.hidden ? modal.querySelector(`[${PERSON_MARK}]`) : null;
}

function closeStalePersonDialog() {
  const open = personDialogOpen();
  const session = people.session;
  if (open && (!session || open.getAttribute(PERSON_MARK) !== String(session.operator_id))) kit.closeModal();
}

function chipClicked() {
  const session = people.session;
  if (!session) {
    openSignIn();
    return;
  }
  const id = String(session.operator_id);
  kit.showModal({
    type: 'info',
    title: String(session.name),
    message: `<span ${PERSON_MARK}="${kit.escapeHtml(id)}">${kit.escapeHtml(`Signed in on this console as ${roleWords(session.role)}. Signing out ends the session; the next person signs in with their own PIN.`)}</span>`,
    buttons: [{ text: 'Close', action: 'close' }, {
      text: 'Sign Out',
      onClick: () => {
        kit.closeModal();
        signOut(id);
      },
    }],
  });
}

// ---- signing in and out ----

// Gives true when someone (a Console Admin with `adminOnly`) is signed in at the end. One sign-in
// runs at a time: asked again meanwhile (the Enter that follows the sixth digit reaching the chip
// or a gate while the PIN is being checked), it waits for the one under way instead of opening a
// second PIN dialog.
let signingIn = null;
export function openSignIn({ adminOnly = false } = {}) {
  if (signingIn) {
    return signingIn.then(() => !!people.session && (!adminOnly || people.session.role === 'console_admin'));
  }
  const running = signIn(adminOnly);
  signingIn = running;
  const done = () => {
    if (signingIn === running) signingIn = null;
  };
  running.then(done, done);
  return running;
}

async function signIn(adminOnly) {
  await refreshOperators();
  const able = activeOperators().filter((person) => !adminOnly || person.role === 'console_admin');
  if (able.length === 0) {
    toast(adminOnly
      ? `No Console Admin can sign in on this console yet. Your org admin adds one in ${WHERE_PEOPLE_ARE_ADDED}.`
      : `No one can sign in on this console yet. Your org admin adds people in ${WHERE_PEOPLE_ARE_ADDED}.`, 'error');
    return false;
  }
  const pin = adminOnly
    ? await askPin('Console Admin Sign-In', 'Settings open only for a Console Admin. Enter your PIN.', 'Sign In')
    : await askPin('Sign In', 'Enter your PIN.', 'Sign In');
  if (!pin) return false;
  let answer;
  try {
    answer = await invoke('operator_sign_in', { pin });
  } catch (failure) {
    toast(errorText(failure), 'error');
    return false;
  }
  people.session = (answer && answer.session) || null;
  if (answer && answer.offline) toast("Dravenley can't be reached, so the PIN was checked on this console.", 'info');
  drawChip();
  if (!people.session) return false;
  toast(`Signed in as ${people.session.name}.`, 'success');
  redrawPeople();
  if (adminOnly && people.session.role !== 'console_admin') {
    toast('Settings open only for a Console Admin.', 'error');
    return false;
  }
  return true;
}

// Signs the person out; given `operatorId`, only while that person is the one signed in (a dialog
// about someone who has meanwhile been signed out must not sign out the next person).
export async function signOut(operatorId = null) {
  if (operatorId !== null) {
    await loadSession();
    if (!people.session || String(people.session.operator_id) !== String(operatorId)) {
      drawChip();
      return;
    }
  }
  try {
    await invoke('operator_sign_out');
  } catch {
    // the session is cleared on this page either way
  }
  people.session = null;
  drawChip();
  toast('Signed out.', 'info');
}

// ---- the gates ----

export async function requireOperator() {
  await loadPeople();
  if (people.session || activeOperators().length === 0) return true;
  return openSignIn();
}

export async function requireConsoleAdmin() {
  await loadPeople();
  if (people.session && people.session.role === 'console_admin') return true;
  return openSignIn({ adminOnly: true });
}

// ---- a weight lock with the PIN ----

// Wraps a weighing screen's lock: `lock(pin)` takes the PIN or null and returns the command's
// promise. Settles as the last lock call did.
export async function lockWithOperator(lock) {
  for (let round = 0; round < LOCK_SIGN_IN_ROUNDS; round += 1) {
    try {
      return await lock(null);
    } catch (failure) {
      const text = errorText(failure);
      if (text === SIGN_IN_FIRST) {
        if (!(await openSignIn())) throw failure;
        continue;
      }
      if (text.startsWith(ENTER_PIN)) {
        const pin = await askPin("Confirm It's You", 'This site asks for your PIN on every lock.', 'Lock');
        if (!pin) throw failure;
        return lock(pin);
      }
      throw failure;
    }
  }
  return lock(null);
}

// ---- activity and the console's own sign-outs ----

function followActivity() {
  let last = 0;
  const seen = () => {
    if (!people.session) return;
    const now = Date.now();
    if (now - last < ACTIVITY_EVERY_MS) return;
    last = now;
    invoke('operator_activity').catch(() => {});
  };
  document.addEventListener('keydown', seen, true);
  document.addEventListener('pointerdown', seen, true);
}

function signedOutByConsole(payload) {
  people.session = null;
  drawChip();
  const reason = payload && typeof payload === 'object' ? payload.reason : null;
  toast(reason === 'shift_end' ? 'Signed out at the end of the shift.' : 'Signed out after a while with no activity.', 'info');
}

// ---- the console alert banner ----

export function showConsoleAlerts(stationState) {
  const state = stationState || {};
  // A damaged settings file set aside at start is told beside the storage or tamper sentence.
  const text = [state.storage_problem || state.tamper_warning, state.settings_problem]
    .filter(Boolean).map(String).join(' ');
  const banner = byId('console-alert');
  if (!banner) return;
  kit.setText(byId('console-alert-text'), text);
  banner.hidden = text === '';
}

// ---- start ----

let started = false;
// Wires the chip, the gates and the events, and loads the people once.
export async function startOperators() {
  if (started) return;
  started = true;
  setViewGuards({ requireOperator, requireConsoleAdmin });
  const chip = byId('operator-chip');
  if (chip) chip.addEventListener('click', chipClicked);
  followActivity();
  listen('operator-signed-out', signedOutByConsole);
  listen('operators-changed', async () => {
    await loadPeople();
    redrawPeople();
  });
  await loadPeople();
}
