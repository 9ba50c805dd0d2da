// The Hardware & Legal page's Audit Log section (pages of entries, newest first, by action filter;
// the chain check) and the tamper warning card at the top of the page. The log is read through the
// guarded flow, so a person who is not signed in is asked to sign in.
import { invoke } from '../core/bridge.js';
import { toast } from '../core/messages.js';
import { timeText } from '../core/time-text.js';
import { momentSort } from '../core/sort-values.js';
import { askReason } from './operator-dialogs.js';
import { guarded } from './guarded.js';
import { personName } from './operators.js';
import { filterBox, hardwareCard } from './people-sections.js';

const kit = window.Dravenley;
const PAGE_ROWS = 100;

export const AUDIT_FILTERS = [
  ['all', 'All Actions'],
  ['device.', 'Hardware'],
  ['weigh_profile.', 'Protocol Profiles'],
  ['operator', 'Operators'],
  ['approval.', 'Approvals'],
  ['seal.', 'Seals'],
  ['export.', 'Exports'],
  ['import.', 'Imports'],
  ['audit.', 'Audit Log'],
  ['software.', 'Software'],
];
export const NOT_CHECKED = 'The audit log could not be checked for changes made outside the console. Open this page again to retry.';

// `asked` counts the loads from the start: an answer to an earlier one (another filter, an earlier
// opening) is dropped when it comes.
const log = { entries: [], devices: [], asked: 0 };

function byId(id) {
  return document.getElementById(id);
}

// `operator.signed_in` reads "Operator: signed in".
export function actionWords(action) {
  const [head, ...rest] = String(action || '').split('.');
  const first = head.replace(/_/g, ' ');
  const words = first.charAt(0).toUpperCase() + first.slice(1);
  return rest.length ? `${words}: ${rest.join(' ').replace(/_/g, ' ')}` : words;
}

// Devices named in targets; the Hardware & Legal page hands over the list it has.
export function knowDevices(devices) {
  log.devices = Array.isArray(devices) ? devices : [];
}

function targetText(target) {
  if (target === null || target === undefined || target === '') return '—';
  const text = String(target);
  if (personName(text) !== 'Former operator') return personName(text);
  const device = log.devices.find((d) => d && d.id === text);
  if (device) return String(device.name);
  if (/[/\\]/.test(text)) return text.split(/[/\\]/).filter(Boolean).pop() || text;
  return text;
}

// ---- the section ----

function auditCard() {
  const card = hardwareCard('hw-audit', 'Audit Log', { list: true });
  if (!card || card.querySelector('.audit-table')) return card;
  const filter = kit.el('select', { id: 'audit-filter', class: 'form-control', 'aria-label': 'Actions' },
    ...AUDIT_FILTERS.map(([value, words]) => kit.el('option', { value }, words)));
  const search = kit.el('input', {
    id: 'audit-search', type: 'search', class: 'list-search', placeholder: 'Search the log', 'aria-label': 'Search the log',
  });
  const verify = kit.el('button', { id: 'audit-verify', type: 'button', class: 'btn btn-secondary' }, 'Verify Chain');
  const more = kit.el('button', { id: 'audit-more', type: 'button', class: 'btn btn-secondary', hidden: true }, 'Load More');
  const table = kit.el('table', {
    class: 'data-table audit-table', 'data-columns-key': 'console-audit', 'data-pager': 'off', 'data-row-actions': 'off',
  },
  kit.el('thead', null, kit.el('tr', null, ...['When', 'Action', 'By', 'Approved By', 'Target', 'Reason', 'Upload']
    .map((label) => kit.el('th', null, label)))),
  kit.el('tbody', { id: 'audit-rows' }));
  card.append(kit.el('div', { class: 'list-header' }, filterBox(filter), search, verify),
    kit.el('div', { class: 'table-card audit-scroll' }, table), more);
  kit.initCustomSelects(card);
  filter.addEventListener('change', () => loadAudit(true));
  search.addEventListener('input', filterRows);
  verify.addEventListener('click', () => kit.holdWhile(verify, verifyChain));
  more.addEventListener('click', () => kit.holdWhile(more, () => loadAudit(false)));
  return card;
}

function filterRows() {
  const words = byId('audit-search').value.trim().toLowerCase();
  for (const row of byId('audit-rows').rows) {
    if (row.dataset.seq) row.hidden = words !== '' && !row.textContent.toLowerCase().includes(words);
  }
}

function cell(text, tip, sortValue) {
  return kit.el('td', { title: tip || null, 'data-sort-value': sortValue || null }, text);
}

function drawRows() {
  const body = byId('audit-rows');
  kit.clear(body);
  if (log.entries.length === 0) {
    body.appendChild(kit.el('tr', null, kit.el('td', { colspan: '7', class: 'empty-row' }, 'Nothing recorded yet.')));
  }
  for (const entry of log.entries) {
    const reason = entry.reason ? String(entry.reason) : '';
    const upload = entry.synced
      ? kit.el('span', { class: 'status-pill status-active' }, 'Uploaded')
      : kit.el('span', { class: 'status-pill status-idle' }, 'Local');
    body.appendChild(kit.el('tr', { 'data-seq': String(entry.seq) },
      cell(timeText(entry.at), null, momentSort(entry.at)),
      cell(actionWords(entry.action), String(entry.action)),
      cell(personName(entry.actor_id)),
      cell(entry.approver_id ? personName(entry.approver_id) : '—'),
      cell(targetText(entry.target), entry.target ? String(entry.target) : null),
      cell(reason || '—', reason || null),
      kit.el('td', null, upload)));
  }
  filterRows();
}

// Loads a page of entries: from the start (dropping what was kept) or the next one.
export async function loadAudit(fromStart) {
  if (!auditCard()) return;
  if (fromStart) {
    log.asked += 1;
    byId('audit-more').hidden = true;
  }
  const asked = log.asked;
  const kept = fromStart ? [] : log.entries;
  const chosen = byId('audit-filter').value;
  const last = kept[kept.length - 1];
  const done = await guarded(() => invoke('audit_list', {
    prefix: chosen === 'all' ? null : chosen,
    before: last ? last.seq : null,
    limit: PAGE_ROWS,
  }));
  if (asked !== log.asked || (!fromStart && kept !== log.entries)) return;
  const page = done && Array.isArray(done.result) ? done.result : [];
  log.entries = kept.concat(page);
  byId('audit-more').hidden = page.length !== PAGE_ROWS;
  drawRows();
  await checkTamper();
}

async function verifyChain() {
  const done = await guarded(() => invoke('audit_verify'));
  if (!done) return;
  const answer = done.result || {};
  if (answer.intact) toast(`All ${answer.entries} entries check out.`, 'success');
  else toast(`The chain is broken at entry ${answer.broken_at}. Someone changed the log outside the console.`, 'error');
}

// ---- the tamper warning ----

function tamperCard() {
  let card = byId('hw-tamper');
  if (card) return card;
  const view = byId('hardware-view');
  if (!view) return null;
  const acknowledge = kit.el('button', { id: 'hw-tamper-ack', type: 'button', class: 'btn btn-danger' }, 'Acknowledge');
  card = kit.el('div', { id: 'hw-tamper', class: 'card tamper-card', role: 'alert', hidden: true },
    kit.el('span', { class: 'icon icon--info', 'aria-hidden': 'true' }),
    kit.el('p', { id: 'hw-tamper-text', class: 'tamper-text' }), acknowledge);
  const header = view.querySelector('.page-header');
  if (header) header.after(card);
  else view.prepend(card);
  acknowledge.addEventListener('click', acknowledgeTamper);
  return card;
}

// Asks the back end whether the log was changed outside the console and shows the card. A failed
// question is no all-clear: the card then says the log could not be checked.
export async function checkTamper(answer) {
  const card = tamperCard();
  if (!card) return;
  let facts = answer;
  if (facts === undefined) {
    try {
      facts = await invoke('about_legal');
    } catch {
      facts = null;
    }
  }
  const unread = !facts || typeof facts !== 'object';
  const tamper = unread ? null : facts.tamper;
  if (!unread) knowDevices(facts.devices);
  card.classList.toggle('is-unchecked', unread);
  byId('hw-tamper-ack').hidden = unread;
  if (unread) {
    kit.setText(byId('hw-tamper-text'), NOT_CHECKED);
    card.hidden = false;
  } else if (tamper) {
    kit.setText(byId('hw-tamper-text'),
      `The audit log was changed or put back to an older copy outside the console (found ${timeText(tamper.at)}).`);
    card.hidden = false;
  } else {
    card.hidden = true;
  }
}

async function acknowledgeTamper() {
  const reason = await askReason('Say what you found when you looked into the tamper warning.');
  if (!reason) return;
  const done = await guarded(() => invoke('audit_ack_tamper', { reason }));
  if (done) toast('Acknowledged. The warning and your note stay in the audit log.', 'success');
  await checkTamper();
}
