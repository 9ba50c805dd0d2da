// The Hardware & Legal page's sections about people: Operators (who can sign in here, filtered by
// role and searched by name) and Sign-In and Approval Rules (the console rules as the organization
// set them; shown, never changed here).
import { invoke } from '../core/bridge.js';
import { timeText } from '../core/time-text.js';
import { APPROVAL_KINDS } from './guarded.js';
import {
  drawChip, loadSession, onPeopleChanged, people, refreshOperators, roleWords,
} from './operators.js';

const kit = window.Dravenley;
const NO_ONE_YET = 'No one yet. Your org admin adds people in Dravenley → Administration → Access → Duties → Console Operators.';

function byId(id) {
  return document.getElementById(id);
}

// A card of the Hardware & Legal page, made once when the page's markup has none with that id. It
// goes into its section of the page ("hw-operators" into "hw-sec-operators"), which the page's
// section list follows. A list section (`list`) has no card of its own: its title sits on the page
// over the list's own boxes.
export function hardwareCard(id, title, { list = false } = {}) {
  let card = byId(id);
  if (card) return card;
  const view = byId('hardware-view');
  if (!view) return null;
  let holder = byId(id.replace(/^hw-/, 'hw-sec-')) || byId('hw-main') || byId('hw-sections');
  if (!holder) {
    holder = kit.el('div', { id: 'hw-sections', class: 'hw-sections' });
    view.appendChild(holder);
  }
  card = kit.el('div', { class: list ? 'hw-section hw-flat' : 'card hw-section', id },
    kit.el('h2', { class: 'card-title' }, title));
  holder.appendChild(card);
  return card;
}

function option(value, words) {
  return kit.el('option', { value }, words);
}

// A filter's select, dressed as the kit's dropdown once it is in the page.
export function filterBox(select) {
  return kit.el('div', { class: 'select-wrapper filter-select' }, select);
}

// ---- Operators ----

let summaryRedraw = null;
// The page's summary (drawn by the Hardware & Legal screen) is redrawn with the Operators section.
export function onOperatorsDrawn(redraw) {
  summaryRedraw = redraw;
}

function operatorsCard() {
  const card = hardwareCard('hw-operators', 'Operators', { list: true });
  if (!card || card.querySelector('.people-table')) return card;
  const roleFilter = kit.el('select', { id: 'operators-role-filter', class: 'form-control', 'aria-label': 'Role' },
    option('all', 'All Roles'), option('console_admin', 'Console Admin'), option('operator', 'Operator'));
  const search = kit.el('input', {
    id: 'operators-search', type: 'search', class: 'list-search', placeholder: 'Search people',
    'aria-label': 'Search people',
  });
  const refresh = kit.el('button', { id: 'operators-refresh', type: 'button', class: 'btn btn-secondary' },
    'Refresh from Dravenley');
  const table = kit.el('table', {
    class: 'data-table people-table', 'data-columns-key': 'console-operators', 'data-pager': 'off',
    'data-row-actions': 'off',
  },
  kit.el('thead', null, kit.el('tr', null, kit.el('th', null, 'Name'), kit.el('th', null, 'Role'),
    kit.el('th', null, 'Status'))),
  kit.el('tbody', { id: 'operators-rows' }));
  card.append(kit.el('div', { class: 'list-header' }, filterBox(roleFilter), search, refresh),
    kit.el('div', { class: 'table-card' }, table));
  kit.initCustomSelects(card);
  roleFilter.addEventListener('change', filterOperators);
  search.addEventListener('input', filterOperators);
  refresh.addEventListener('click', () => kit.holdWhile(refresh, fillOperators));
  return card;
}

function filterOperators() {
  const role = byId('operators-role-filter').value;
  const words = byId('operators-search').value.trim().toLowerCase();
  for (const row of byId('operators-rows').rows) {
    if (!row.dataset.filterRole) continue;
    const roleFits = role === 'all' || row.dataset.filterRole === role;
    row.hidden = !(roleFits && (words === '' || row.textContent.toLowerCase().includes(words)));
  }
}

export function drawOperators() {
  if (!operatorsCard()) return;
  const body = byId('operators-rows');
  kit.clear(body);
  if (people.operators.length === 0) {
    body.appendChild(kit.el('tr', null, kit.el('td', { colspan: '3', class: 'empty-row' }, NO_ONE_YET)));
  }
  for (const person of people.operators) {
    const pill = person.active
      ? kit.el('span', { class: 'status-pill status-active' }, 'Active')
      : kit.el('span', { class: 'status-pill status-idle' }, "Can't Sign In");
    body.appendChild(kit.el('tr', { 'data-filter-role': String(person.role) },
      kit.el('td', null, String(person.name)), kit.el('td', null, roleWords(person.role)), kit.el('td', null, pill)));
  }
  filterOperators();
  if (summaryRedraw) summaryRedraw();
}

// Fills the section again from the organization's list, then the rules; gives the rules' failure
// (null when they came), for the page's opening to tell.
export async function fillOperators() {
  await Promise.all([refreshOperators(), loadSession()]);
  drawChip();
  drawOperators();
  return fillRules();
}

// ---- Sign-In and Approval Rules ----

// The kit's info tooltip; its bubble is found by id, since the kit lifts it out while it is open.
function infoTip(id, text) {
  return kit.el('span', { class: 'help-tooltip', tabindex: '0' },
    kit.el('span', { class: 'ui-icon ui-icon--info help-icon', 'aria-hidden': 'true' }),
    kit.el('span', { class: 'tooltip-content', id }, text));
}

function rulesCard() {
  const card = hardwareCard('hw-rules', 'Sign-In and Approval Rules');
  if (!card || card.querySelector('.rules-table')) return card;
  card.querySelector('.card-title').appendChild(infoTip('hw-rules-tip', 'Set in Dravenley → Settings → Consoles.'));
  card.appendChild(kit.el('table', {
    class: 'data-table rules-table', 'data-columns': 'off', 'data-pager': 'off', 'data-row-actions': 'off',
  },
  kit.el('thead', null, kit.el('tr', null, kit.el('th', null, 'Rule'), kit.el('th', null, 'Setting'))),
  kit.el('tbody', { id: 'rules-rows' })));
  return card;
}

export function ruleRows(rules) {
  const ends = Array.isArray(rules.shift_ends) ? rules.shift_ends : [];
  const asked = Array.isArray(rules.approvals) ? rules.approvals : [];
  const kinds = APPROVAL_KINDS.filter(([name]) => asked.includes(name)).map(([, words]) => words);
  return [
    ['Idle sign-out', `${rules.idle_minutes} min`],
    ['Shift ends', ends.length ? ends.join(', ') : 'None'],
    ['Free PIN tries', String(rules.max_attempts)],
    ['Longest wait', `${rules.lockout_minutes} min`],
    ['PIN on lock', rules.pin_to_lock ? 'Yes' : 'No'],
    ['Manual weight', rules.manual_entry ? 'Allowed' : 'Not allowed'],
    ['Second admin approval', kinds.length ? kinds.join(', ') : 'None'],
  ];
}

// A failure leaves the section as it was and is given back (null when the rules came).
export async function fillRules() {
  const card = rulesCard();
  if (!card) return null;
  let rules;
  try {
    rules = await invoke('operator_settings');
  } catch (failure) {
    return failure;
  }
  if (!rules || typeof rules !== 'object') return null;
  const body = byId('rules-rows');
  kit.clear(body);
  for (const [rule, setting] of ruleRows(rules)) {
    body.appendChild(kit.el('tr', null, kit.el('td', null, kit.el('strong', null, rule)), kit.el('td', null, setting)));
  }
  byId('hw-rules-tip').textContent = rules.synced_at
    ? `Set in Dravenley · updated ${timeText(rules.synced_at)}`
    : 'Set in Dravenley · not received yet';
  return null;
}

function hardwareShowing() {
  const view = byId('hardware-view');
  return !!view && !view.hidden;
}

onPeopleChanged(() => {
  if (!hardwareShowing()) return;
  drawOperators();
  fillRules();
});
