// Settings: the Console Admin's page for this console. A summary of the console, the tools it runs,
// its hardware at a glance, the records it keeps and their upload state, and the export and import
// of its data. Every section is on the one page; the section list beside them scrolls to each.
import { guarded } from '../operators/guarded.js';
import { chooseFile, infoTooltip, loadHardwareSummary } from '../hardware/hardware.js';
import { loadTools } from '../home/home.js';
import { homeLinks } from '../core/home-links.js';
import { invoke, revealItemInDir } from '../core/bridge.js';
import { exportsFolderText, noteExportsFolder, readExportsFolder } from '../core/exports-folder.js';
import { serverHost, shell, showView } from '../core/shell.js';
import { hideMessage, showMessage, toast } from '../core/messages.js';
import { renderSync, syncNow, uploadTime } from '../core/sync-chip.js';
import { errorText, signOut } from '../operators/operators.js';
import { loadWeighbridgeSettings } from './settings-cameras.js';
import { startPrepSettings } from './settings-prep.js';
import { bindSectionList } from '../core/section-list.js';

export { bindSectionList };

const kit = window.Dravenley;

const CHOICES = [
  { key: 'vehicle', name: 'Vehicle Entry', icon: 'truck', line: 'Vehicles at the gate and their moves' },
  { key: 'weighment', name: 'Weighbridge', icon: 'scale', line: 'Gross, tare and net of each vehicle' },
  { key: 'prep', name: 'Material Preparation', icon: 'layers', line: 'Lots, units and each stage\'s runs' },
  { key: 'refinery', name: 'Refinery', icon: 'flame', line: 'Batches, stages and what each stage gives' },
];
const SECTIONS = [
  ['settings-tools', 'Tools', 'apps'],
  ['settings-hardware', 'Hardware', 'setup-configurations'],
  ['settings-cameras', 'Cameras', 'camera'],
  ['settings-prep', 'Material Preparation', 'layers'],
  ['settings-data', 'Saved Data', 'database'],
  ['settings-backup', 'Export & Import', 'download'],
];
const SOON_SECONDS = 30 * 24 * 60 * 60;

// Protected changes go through the guarded flow (reason, sign-in, a second Console Admin's
// approval). `runGuarded` resolves with whether the change was done, the answer, and the last
// refusal's sentence (none when nothing was tried), which the progress line shows.
export const settingsLinks = {
  signOut,
  runGuarded: async ({ reasonPrompt, attempt }) => {
    let refusal = null;
    const done = await guarded(async (args) => {
      try {
        return await attempt(args);
      } catch (failure) {
        refusal = errorText(failure);
        throw failure;
      }
    }, { reason: reasonPrompt });
    return done ? { done: true, answer: done.result } : { done: false, refusal };
  },
};

const page = { file: null };

function byId(id) {
  return document.getElementById(id);
}

function icon(name) {
  return kit.el('span', { class: `ui-icon ui-icon--${name}`, 'aria-hidden': 'true' });
}

// ---- words ----

export function exportSize(bytes) {
  const size = Number(bytes) || 0;
  if (size >= 1048576) return `${(size / 1048576).toFixed(1)} MB`;
  return `${Math.max(1, Math.round(size / 1024))} KB`;
}

function plural(number, word) {
  return `${number} ${word}${Number(number) === 1 ? '' : 's'}`;
}

export function importSentences(answer) {
  const sentences = [`Added ${plural(answer.added, 'record')} and ${plural(answer.files, 'file')} from ${answer.source}.`];
  const here = Number(answer.already_here) || 0;
  if (here > 0) sentences.push(`${here} ${here === 1 ? 'was' : 'were'} already here.`);
  const flagged = Number(answer.flagged) || 0;
  if (flagged > 0) sentences.push(`${plural(flagged, 'weighment')} will be reviewed in Dravenley.`);
  return sentences.join(' ');
}

// ---- the summary ----

export function renderSettingsSummary(device) {
  const d = device || {};
  kit.setText(byId('summary-name'), d.name ? String(d.name) : 'Console');
  kit.setText(byId('summary-id'), d.device_id ? String(d.device_id) : '-');
  kit.setText(byId('summary-org'), d.organization ? String(d.organization) : '-');
  const server = byId('server-label') ? byId('server-label').dataset.server : '';
  kit.setText(byId('summary-server'), server ? serverHost(server) : '-');
  const expires = Number(d.expires_at);
  const given = d.expires_at !== null && d.expires_at !== undefined && d.expires_at !== '' && Number.isFinite(expires);
  kit.setText(byId('summary-expiry'), given
    ? new Date(expires * 1000).toLocaleDateString(undefined, { day: 'numeric', month: 'short', year: 'numeric' })
    : 'No expiry');
  kit.setText(byId('summary-expiry-label'),
    given && expires - Date.now() / 1000 <= SOON_SECONDS ? 'Code Expires Soon' : 'Code Expires');
  renderToolCount();
}

// ---- tools ----

// Ticks changed by the person since Settings opened or the tools were saved: a read that answers
// later (Settings' own, or one Home started) leaves them as they are.
let toolsTicked = false;

export function tickTools(tools) {
  for (const box of document.querySelectorAll('#tool-choices input[type="checkbox"]')) box.checked = tools.includes(box.value);
}

function drawTickedCount() {
  const boxes = [...document.querySelectorAll('#tool-choices input[type="checkbox"]')];
  kit.setText(byId('tools-count'), `${boxes.filter((b) => b.checked).length} of ${boxes.length} tools enabled`);
}

export function renderToolCount() {
  const boxes = document.querySelectorAll('#tool-choices input[type="checkbox"]');
  if (!byId('summary-tools')) return;
  kit.setText(byId('summary-tools'), `${(shell.consoleTools || []).length} of ${boxes.length}`);
  drawTickedCount();
}

async function saveTools() {
  hideMessage('tools-message');
  const tools = [...document.querySelectorAll('#tool-choices input[type="checkbox"]')].filter((b) => b.checked).map((b) => b.value);
  try {
    await invoke('save_console_tools', { tools });
  } catch (failure) {
    showMessage(String(failure), 'error', 'tools-message');
    return;
  }
  toolsTicked = false;
  await loadTools();
  showMessage('Tools saved. Home now shows only these.', 'info', 'tools-message');
}

// ---- saved data ----

export async function renderSavedData(summary) {
  let status = summary;
  if (!status) {
    try {
      status = await invoke('vehicle_sync_status');
    } catch {
      status = null;
    }
  }
  if (!status || !byId('data-total')) return;
  const failed = Number(status.failed) || 0;
  const pending = Number(status.pending) || 0;
  kit.setText(byId('data-total'), String(Number(status.total) || 0));
  kit.setText(byId('data-pending'), String(pending));
  kit.setText(byId('data-failed'), String(failed));
  const last = uploadTime(status.last_synced_at) || '—';
  kit.setText(byId('data-last'), last);
  kit.setText(byId('summary-last'), last);
  const pill = byId('data-status-pill');
  const [text, tone] = failed > 0 ? [`${failed} Not Accepted`, 'status-inactive']
    : pending > 0 ? [`${pending} Waiting to Sync`, 'status-pending'] : ['All Entries Synced', 'status-active'];
  pill.className = `status-pill ${tone}`;
  kit.setText(pill, text);
  try {
    const paths = await invoke('storage_paths');
    kit.setText(byId('data-database-path'), String(paths.database));
    kit.setText(byId('data-files-path'), String(paths.files));
    noteExportsFolder(paths);
    drawExportsFolder();
  } catch {
    // The paths shown stay as they are.
  }
}

async function copyPath(button) {
  const text = byId(button.dataset.copyFrom).textContent.trim();
  try {
    await navigator.clipboard.writeText(text);
    toast('Copied.', 'success');
  } catch {
    toast('The path could not be copied. Select it and copy it instead.', 'error');
  }
}

async function openFilesFolder() {
  hideMessage('data-message');
  try {
    await invoke('open_storage_folder');
  } catch (failure) {
    showMessage(String(failure), 'error', 'data-message');
  }
}

// ---- export and import ----

function progress(row, state, text) {
  const block = byId(`${row}-progress`);
  block.hidden = false;
  block.classList.remove('is-busy', 'is-done', 'is-error');
  block.classList.add(`is-${state}`);
  kit.setText(block.querySelector('.settings-progress-text'), text);
}

export function revealPath(folder, name) {
  return `${folder}${String(folder).includes('\\') ? '\\' : '/'}${name}`;
}

// Export is held while it runs, busy and unusable by the kit's marks rather than `disabled`, so the
// focus stays on it and a second press of the same gesture finds it held.
function exportData() {
  const button = byId('data-export');
  return kit.holdWhile(button, () => runExport());
}

async function runExport() {
  progress('export', 'busy', 'Preparing the export…');
  try {
    const answer = await invoke('export_console_data');
    const exports = await readExportsFolder();
    drawExportsFolder();
    progress('export', 'done', `Saved ${answer.name} (${exportSize(answer.size)}) in ${exports}.`);
    revealItemInDir(revealPath(answer.folder, answer.name)).catch(() => {});
  } catch (failure) {
    progress('export', 'error', String(failure));
  }
}

function showChosen(file) {
  page.file = file;
  const line = byId('data-import-file');
  kit.setText(line, file || '');
  line.hidden = !file;
  byId('data-import-hint').hidden = !!file;
  byId('data-import').hidden = !file;
  kit.setText(byId('data-import-choose').querySelector('.btn-label'), file ? 'Change' : 'Choose ZIP');
}

async function chooseZip() {
  const file = await chooseFile('zip', 'Import Data');
  if (!file) return;
  showChosen(file);
  byId('import-progress').hidden = true;
}

// Import is held while it runs by the kit's marks (it has the focus, and gets it back from the reason
// dialog); "Choose ZIP" beside it is disabled.
function importData() {
  if (!page.file) return undefined;
  const button = byId('data-import');
  return kit.holdWhile(button, () => runImport());
}

async function runImport() {
  const choose = byId('data-import-choose');
  choose.disabled = true;
  const file = page.file;
  let tried = false;
  let outcome;
  try {
    outcome = await settingsLinks.runGuarded({
      reasonPrompt: `Importing ${file} into this console.`,
      attempt: ({ reason, approval }) => {
        tried = true;
        progress('import', 'busy', 'Importing the data…');
        return invoke('import_console_data', { file, reason, approval: approval || null });
      },
    });
  } finally {
    choose.disabled = false;
  }
  if (!outcome || !outcome.done) {
    if (outcome && outcome.refusal) progress('import', 'error', outcome.refusal);
    else if (!tried) byId('import-progress').hidden = true;
    return;
  }
  progress('import', 'done', importSentences(outcome.answer || {}));
  showChosen(null);
  await renderSavedData();
  try {
    renderSync(await invoke('vehicle_sync_status'));
  } catch {
    // The chip keeps what it shows.
  }
}

// ---- the page ----

// The page keeps nothing from an earlier opening but the chosen import file: the messages and the
// progress lines of work that has ended are gone when it opens again.
function forgetLastOpening() {
  hideMessage('tools-message');
  hideMessage('data-message');
  if (byId('data-export').getAttribute('aria-busy') !== 'true') byId('export-progress').hidden = true;
  if (byId('data-import').getAttribute('aria-busy') !== 'true') byId('import-progress').hidden = true;
}

// Puts an info tooltip with `text` at the end of `element`.
function withTip(element, text) {
  element.insertAdjacentHTML('beforeend', infoTooltip(text));
  return element;
}

function figure(label, id, labelId) {
  return kit.el('div', { class: 'settings-figure' },
    kit.el('span', { class: 'settings-figure-label', id: labelId || null }, label),
    kit.el('span', { class: 'settings-figure-value', id }, '-'));
}

function card(id, title, line, ...content) {
  return kit.el('section', { id, class: 'card settings-card' },
    kit.el('h2', { class: 'card-title' }, title), line ? kit.el('p', { class: 'muted settings-card-line' }, line) : null,
    ...content);
}

function button(id, text, iconName, kind = 'btn-secondary') {
  return kit.el('button', { type: 'button', id, class: `btn ${kind}` }, iconName ? icon(iconName) : null,
    kit.el('span', { class: 'btn-label' }, text));
}

function progressBlock(row) {
  return kit.el('div', { id: `${row}-progress`, class: 'settings-progress', hidden: true },
    kit.el('div', { class: 'settings-progress-track' }, kit.el('span', { class: 'settings-progress-bar' })),
    kit.el('div', { class: 'settings-progress-text' }));
}

function pathRow(label, id, copyLabel) {
  const copy = kit.el('button', { type: 'button', class: 'icon-btn settings-copy', 'data-copy-from': id, title: copyLabel, 'aria-label': copyLabel },
    icon('copy'));
  copy.addEventListener('click', () => copyPath(copy));
  return kit.el('div', { class: 'settings-path' }, kit.el('span', { class: 'settings-path-label' }, label),
    kit.el('code', { id }, '—'), copy);
}

function toolsCard() {
  const choices = kit.el('div', { id: 'tool-choices', class: 'tool-choices' });
  for (const choice of CHOICES) {
    const box = kit.el('input', { type: 'checkbox', value: choice.key, name: 'tool' });
    box.addEventListener('change', () => {
      toolsTicked = true;
      drawTickedCount();
    });
    choices.appendChild(kit.el('label', { class: 'tool-choice' }, box, icon(choice.icon),
      kit.el('span', { class: 'tool-choice-words' }, kit.el('strong', {}, choice.name), kit.el('span', { class: 'muted' }, choice.line))));
  }
  const save = button('tools-save', 'Save Tools', null, 'btn-primary');
  save.addEventListener('click', () => kit.holdWhile(save, saveTools));
  return card('settings-tools', 'Tools on This Console', 'Choose which tools operators can open on this console.',
    choices, kit.el('p', { id: 'tools-message', class: 'message', hidden: true }),
    kit.el('div', { class: 'settings-card-foot' }, kit.el('span', { id: 'tools-count', class: 'muted' }), save));
}

function hardwareCard() {
  const open = button('hw-open', 'Open Hardware & Legal', null);
  open.dataset.view = 'hardware';
  const head = kit.el('tr', {}, ...['Name', 'Used For', 'Type', 'Status', 'Legal', 'Seal'].map((c) => kit.el('th', {}, c)));
  const made = card('settings-hardware', 'Hardware', null,
    kit.el('div', { class: 'settings-card-foot' }, kit.el('span', { id: 'hw-summary-count', class: 'muted' }), open),
    kit.el('table', { class: 'data-table', 'data-columns': 'off' }, kit.el('thead', {}, head), kit.el('tbody', { id: 'hw-summary-body' })),
    kit.el('p', { id: 'hw-alert', class: 'settings-alert', hidden: true }, icon('alert-triangle'), kit.el('span', { id: 'hw-alert-text' })));
  withTip(made.querySelector('.card-title'), 'Every scale, printer and simulator set up on this PC. Change them in Hardware & Legal.');
  return made;
}

function dataCard() {
  const open = button('data-open-files', 'Open Files Folder', null);
  open.addEventListener('click', () => kit.holdWhile(open, openFilesFolder));
  const sync = button('data-sync', 'Sync Now', 'refresh', 'btn-primary');
  sync.addEventListener('click', syncNow);
  const title = kit.el('div', { class: 'settings-card-head' }, kit.el('h2', { class: 'card-title' }, 'Saved Data'),
    kit.el('span', { id: 'data-status-pill', class: 'status-pill status-active' }, 'All Entries Synced'));
  return kit.el('section', { id: 'settings-data', class: 'card settings-card' }, title,
    kit.el('p', { class: 'muted settings-card-line' }, 'Entries stored on this PC and their sync status with Dravenley.'),
    kit.el('div', { class: 'settings-figures' }, figure('Entries Saved', 'data-total'), figure('Waiting to Sync', 'data-pending'),
      figure('Not Accepted', 'data-failed'), figure('Last Synced', 'data-last')),
    pathRow('Database', 'data-database-path', 'Copy the database path'),
    pathRow('Files Folder', 'data-files-path', 'Copy the files folder path'),
    kit.el('p', { id: 'data-message', class: 'message', hidden: true }),
    kit.el('div', { class: 'settings-card-foot' }, open, sync));
}

// The card's texts that name the exports folder, written again whenever the console says where it is.
let exportHint = null;
let importTipText = null;

function exportHintText() {
  return `Saves the ZIP in ${exportsFolderText()}. Keep it somewhere safe.`;
}

function importTip() {
  return 'Only a ZIP exported by a console of this organization, unchanged since. '
    + `Put it in ${exportsFolderText()} first. Weighments from another console that never reached Dravenley are marked for review there.`;
}

function drawExportsFolder() {
  if (exportHint) kit.setText(exportHint, exportHintText());
  if (importTipText) kit.setText(importTipText, importTip());
}

function backupCard() {
  const exportButton = button('data-export', 'Export', 'download', 'btn-primary');
  exportButton.addEventListener('click', exportData);
  const choose = button('data-import-choose', 'Choose ZIP', 'upload');
  choose.addEventListener('click', () => kit.holdWhile(choose, chooseZip));
  const importButton = button('data-import', 'Import', null, 'btn-primary');
  importButton.hidden = true;
  importButton.addEventListener('click', importData);
  const importTitle = withTip(kit.el('strong', {}, 'Import Data'), importTip());
  importTipText = importTitle.querySelector('.tooltip-content');
  return card('settings-backup', 'Export & Import', 'Every entry, weighment, photo and file on this PC, in one ZIP.',
    kit.el('div', { class: 'settings-backup-row' },
      kit.el('div', { class: 'settings-backup-words' }, kit.el('strong', {}, 'Export Data'),
        exportHint = kit.el('span', { class: 'muted' }, exportHintText()), progressBlock('export')),
      kit.el('div', { class: 'settings-backup-actions' }, exportButton)),
    kit.el('div', { class: 'settings-backup-row' },
      kit.el('div', { class: 'settings-backup-words' }, importTitle,
        kit.el('span', { id: 'data-import-hint', class: 'muted' }, 'Adds the entries this console doesn\'t have yet. Nothing on this PC is removed.'),
        kit.el('code', { id: 'data-import-file', hidden: true }), progressBlock('import')),
      kit.el('div', { class: 'settings-backup-actions' }, choose, importButton)));
}

function buildPage(view) {
  kit.clear(view);
  const back = kit.el('button', { type: 'button', id: 'settings-back', class: 'btn btn-ghost-dark' },
    kit.el('span', { class: 'icon icon--arrow-left', 'aria-hidden': 'true' }), 'Back');
  back.addEventListener('click', () => showView(shell.returnView === 'settings' ? 'home' : shell.returnView));
  const lock = button('settings-lock', 'Sign Out and Lock', 'lock');
  lock.addEventListener('click', async () => {
    await settingsLinks.signOut();
    await showView('home');
  });
  const nav = kit.el('nav', { id: 'settings-nav', class: 'card settings-nav' }, kit.el('h2', { class: 'card-title' }, 'Console Settings'),
    ...SECTIONS.map(([id, name, iconName], index) => kit.el('a', {
      href: `#${id}`, class: `settings-link${index === 0 ? ' is-active' : ''}`, 'data-settings-link': id,
    }, icon(iconName), name)));
  view.appendChild(kit.el('div', { class: 'settings-head' }, back,
    kit.el('div', { class: 'settings-heading' },
      kit.el('div', { class: 'settings-crumbs muted' }, 'Control Console', ' › ', kit.el('span', { class: 'settings-crumb-current' }, 'Settings')), kit.el('h1', {}, 'Settings')),
    lock));
  view.appendChild(kit.el('div', { class: 'card settings-summary' },
    kit.el('span', { class: 'settings-summary-icon' }, icon('console')),
    kit.el('strong', { id: 'summary-name' }, 'Console'),
    figure('Console ID', 'summary-id'), figure('Organization', 'summary-org'), figure('Server', 'summary-server'),
    figure('Enabled Tools', 'summary-tools'), figure('Last Synced', 'summary-last'),
    figure('Code Expires', 'summary-expiry', 'summary-expiry-label')));
  view.appendChild(kit.el('div', { class: 'settings-layout' }, nav,
    kit.el('div', { id: 'settings-sections', class: 'settings-sections' },
      toolsCard(), hardwareCard(),
      card('settings-cameras', 'Cameras', null), card('settings-prep', 'Material Preparation', null),
      dataCard(), backupCard())));
  bindSectionList(view);
}

// Builds Settings in its view; the shell runs `opening` each time Settings is shown and calls the
// drawer with every status the sync chip draws.
export function startSettings({ onViewShown, onSyncDrawn }) {
  buildPage(byId('settings-view'));
  homeLinks.toolsRead = (tools) => {
    if (!toolsTicked) tickTools(tools);
    renderToolCount();
  };
  onViewShown('settings', async () => {
    forgetLastOpening();
    toolsTicked = false;
    await loadTools();
    await renderSavedData();
    await loadHardwareSummary();
    await loadWeighbridgeSettings();
  });
  startPrepSettings(onViewShown);
  onSyncDrawn(renderSavedData);
}
