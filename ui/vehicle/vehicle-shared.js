// What the gate screen's parts share: its one state object and the display rules for upload states,
// locations, load status, contacts, dates and times, and the readings of an entry Home uses too.
import { toast } from '../core/messages.js';

const kit = window.Dravenley;
const esc = (text) => kit.escapeHtml(text);

// The screen's state: one object for the page.
export const ve = {
  setup: null,
  offline: false,
  entries: [],
  current: null,
  movementDirection: null,
  contacts: [],
  contactEditing: null,
};

export const UPLOAD_STATES = {
  pending: ['Waiting', 'status-pending'],
  failed: ['Not Accepted', 'status-inactive'],
  synced: ['Uploaded', 'status-active'],
};
export const LOCATIONS = { in: ['In Plant', 'status-active'], out: ['Out of Plant', 'status-medium'] };
export const VEHICLE_CONTACT_ROLES = [
  ['driver', 'Driver', 'status-info'],
  ['transport', 'Transport', 'status-medium'],
  ['alternate', 'Alternate', 'status-low'],
];
export const VEHICLE_CONTACT_LIMIT = 5;

export function errorText(failure) {
  return String(failure && failure.message !== undefined ? failure.message : failure);
}

function validDate(value) {
  if (value === null || value === undefined || value === '') return null;
  const date = new Date(typeof value === 'number' ? value : String(value));
  return Number.isFinite(date.getTime()) ? date : null;
}

export function formatDate(value) {
  const date = validDate(value);
  return date ? date.toLocaleDateString(undefined, { year: 'numeric', month: '2-digit', day: '2-digit' }) : '-';
}

export function formatClock(value) {
  const date = validDate(value);
  return date ? date.toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit', second: '2-digit' }) : '-';
}

export function formatTime(value) {
  const date = validDate(value);
  return date ? date.toLocaleString(undefined, { day: 'numeric', month: 'short', hour: '2-digit', minute: '2-digit' }) : '—';
}

export function textOrDash(value) {
  const text = value === null || value === undefined ? '' : String(value).trim();
  return text === '' ? '-' : text;
}

export function titleCase(value) {
  const text = String(value || '').trim();
  if (!text) return '-';
  return text.split('_').filter(Boolean).map((word) => word.charAt(0).toUpperCase() + word.slice(1)).join(' ');
}

export function pill(text, tone) {
  return `<span class="status-pill ${esc(tone)}">${esc(text)}</span>`;
}

export function uploadPill(state) {
  const [text, tone] = UPLOAD_STATES[state] || ['-', 'status-idle'];
  return pill(text, tone);
}

export function locationPill(direction) {
  const [text, tone] = LOCATIONS[direction] || ['-', 'status-idle'];
  return pill(text, tone);
}

export function loadPill(status) {
  return pill(titleCase(status), status === 'loaded' ? 'status-active' : 'status-low');
}

export function rolePill(role) {
  const found = VEHICLE_CONTACT_ROLES.find(([key]) => key === role) || VEHICLE_CONTACT_ROLES[2];
  return pill(found[1], found[2]);
}

// The note's bubble of each "i": while the bubble is open the kit lifts it out of its "i" into the
// UI layer, so it is found by its "i" once and kept.
const hintBubbles = new WeakMap();

// A screen's note in the "i" beside its title; the "i" hides when there is no note, and so does its
// bubble when it is open.
export function setPageHint(page, text) {
  const holder = document.querySelector(`#${page} [data-page-hint]`);
  if (!holder) return;
  const bubble = holder.querySelector('.tooltip-content') || hintBubbles.get(holder);
  if (!bubble) return;
  hintBubbles.set(holder, bubble);
  kit.setText(bubble, text || '');
  bubble.hidden = !text;
  holder.hidden = !text;
}

// The setup's label of a movement purpose, or '' when the setup has none for it.
export function setupPurposeLabel(value) {
  const purposes = (ve.setup && ve.setup.movement_purposes) || [];
  const found = purposes.find((purpose) => purpose.value === value);
  return found ? String(found.label) : '';
}

// The setup's label of a movement purpose, else the value itself.
export function purposeLabel(value) {
  return setupPurposeLabel(value) || String(value || '');
}

export function entryContacts(entry) {
  const text = entry && entry.fields ? entry.fields.vehicle_contacts : null;
  if (!text) return [];
  try {
    const list = JSON.parse(text);
    return Array.isArray(list) ? list.filter((item) => item && typeof item === 'object') : [];
  } catch {
    return [];
  }
}

export function entryDriver(entry) {
  const driver = entryContacts(entry).find((contact) => contact.role === 'driver' && contact.name);
  if (driver) return String(driver.name);
  return String((entry && entry.fields && entry.fields.driver_name) || '');
}

export function currentDirection(entry) {
  const moves = (entry && entry.movements) || [];
  const last = moves[moves.length - 1];
  if (last && last.fields && last.fields.direction) return last.fields.direction;
  return (entry && entry.fields && entry.fields.vehicle_direction) || '';
}

// The records of an entry: the entry itself first, then its movements.
export function entryRecords(entry) {
  return [entry].concat((entry && entry.movements) || []);
}

// A row's upload state: the first failed record, else the first pending one, else the entry's.
export function rowUploadState(entry) {
  const records = entryRecords(entry);
  const failed = records.find((record) => record.state === 'failed');
  if (failed) return 'failed';
  if (records.some((record) => record.state === 'pending')) return 'pending';
  return entry.state;
}

export function consoleMode() {
  return !!ve.setup && ve.setup.mode === 'console';
}

export function vehicleTypeLabel(value) {
  const types = (ve.setup && ve.setup.vehicle_types) || [];
  const found = types.find((type) => type.value === value);
  return found ? found.label : String(value || '');
}

export function imageLimit() {
  const value = Number(ve.setup && ve.setup.image_limit);
  return value > 0 ? value : 20;
}

// A phone field takes digits only: anything else typed is removed at once, and a pasted number
// ("98765 43210", "98765-43210") gives its digits, so the field's length limit counts digits,
// not the blanks and hyphens the browser would cut the paste at.
export function digitsOnly(input) {
  input.addEventListener('input', () => {
    const digits = input.value.replace(/\D/g, '');
    if (digits !== input.value) input.value = digits;
  });
  input.addEventListener('paste', (event) => {
    const text = event.clipboardData ? event.clipboardData.getData('text') : '';
    event.preventDefault();
    const start = input.selectionStart ?? input.value.length;
    const end = input.selectionEnd ?? start;
    const digits = text.replace(/\D/g, '');
    const room = input.maxLength > 0 ? input.maxLength - (input.value.length - (end - start)) : digits.length;
    input.setRangeText(digits.slice(0, Math.max(0, room)), start, end, 'end');
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

// Sets a dropdown's value and tells its listeners.
export function setSelect(select, value) {
  if (!select) return;
  select.value = value;
  select.dispatchEvent(new Event('change', { bubbles: true }));
}

// Fills a select with [value, text] pairs; a first entry [value, text, true] is a disabled placeholder.
export function fillSelect(select, options) {
  if (!select) return;
  select.innerHTML = options.map(([value, text, disabled]) =>
    `<option value="${esc(value)}"${disabled ? ' disabled' : ''}>${esc(text)}</option>`).join('');
}

// Shows a refused check as an error and focuses the field it names (a dressed dropdown's trigger
// for a select); answers false. The field takes the focus before the message opens, so that closing
// the message gives the focus back to it.
export function refuse(text, id) {
  const target = id && document.getElementById(id);
  const trigger = target && target.tagName === 'SELECT' && target.closest('.select-wrapper')
    ? target.closest('.select-wrapper').querySelector('.select-trigger') : null;
  if (trigger || target) (trigger || target).focus();
  toast(text, 'error');
  return false;
}
