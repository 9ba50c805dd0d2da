// Which entries a refinery card's menu holds, in order, as plain descriptions the card turns into
// menu items: { kind, label, icon, danger, disabled, item, status, type }.
import { isDoneStatus } from './looks.js';
import { cardOutput, fieldOfType, isComplete, linkOf, signingOf, signingOut } from './model.js';

export const ACTION_ICONS = {
  start_batch: 'play', run_process: 'flame', record_output: 'scale', move_to_vault: 'package',
  send_to_warehouse: 'boxes', send_to_team: 'send', send_to_lab: 'flask', record_loss: 'levels',
};

const STORED_AWAY = ['WAREHOUSE', 'VAULT'];

// `hosted`: the console's host runs the canvas (signers sign in Dravenley, never on the console).
export function cardMenu({ node, look, looks, lot, canWrite, isLotCard, hosted = true }) {
  if (!canWrite) return [];
  const data = node.data || {};
  const link = linkOf(data);
  const witness = !!fieldOfType(data, 'witness');
  const signing = signingOf(lot, node.id);
  const out = signingOut(lot, node.id);
  const done = !isLotCard && isDoneStatus(look, data.status);
  const found = cardOutput(lot, data);
  const output = found && found.output;
  const groups = [];

  if (witness && (!signing || signing.rejected) && isComplete(data)) {
    groups.push([{ kind: 'sign', label: 'Send for Signing', icon: 'pen' }]);
  }
  if (!hosted && witness && signing && signing.can_sign && !signing.done && !signing.rejected) {
    const role = signing.next_label || '';
    groups.push([
      { kind: 'signer', action: 'sign', label: `Sign as ${role}`, icon: 'user-check' },
      { kind: 'signer', action: 'reject', label: `Send Back as ${role}`, icon: 'rotate-left' },
    ]);
  }

  const items = [];
  for (const item of look.menuItems) {
    if (!item || !item.label) continue;
    const action = item.action || '';
    if (action && witness && !(signing && signing.done)) continue;
    if (output && STORED_AWAY.includes(output.destination) && ['send_to_team', 'send_to_lab'].includes(action)) continue;
    if (action === 'start_batch' && link.run_id) continue;
    if (action === 'run_process' && link.stage_id) continue;
    items.push({ kind: 'item', label: item.label, icon: ACTION_ICONS[action] || 'tag', disabled: done && !item.status, item });
  }
  if (output && output.receipt_status === 'PENDING') {
    items.push({ kind: 'item', label: 'Recall', icon: 'rotate-left', item: { key: 'recall', label: 'Recall', action: 'recall_output' } });
  }
  groups.push(items);

  if (look.menu.status && look.statuses.length > 1 && !look.fromApp) {
    groups.push(look.statuses.filter((status) => !status.step && status.key !== data.status)
      .map((status) => ({ kind: 'mark', label: `Mark ${status.label}`, icon: 'tag', status: status.key })));
  }
  const nextTypes = look.next.filter((type) => looks[type]);
  if (look.menu.add_next) {
    groups.push(nextTypes.map((type) => ({ kind: 'add', label: `Add ${looks[type].label}`, icon: 'plus', type })));
  }
  if (look.menu.merge && look.mergeInto && looks[look.mergeInto]) {
    groups.push([{ kind: 'merge', label: `Merge into ${looks[look.mergeInto].label}`, icon: 'layers', type: look.mergeInto }]);
  }
  if (!isLotCard && !out) {
    const last = [];
    if (look.menu.duplicate) last.push({ kind: 'duplicate', label: 'Duplicate', icon: 'copy' });
    if (look.menu.delete) last.push({ kind: 'delete', label: 'Delete', icon: 'trash', danger: true });
    groups.push(last);
  }

  const entries = [];
  for (const group of groups.filter((entries) => entries.length)) {
    if (entries.length) entries.push({ divider: true });
    entries.push(...group);
  }
  return entries;
}

// A card may be deleted by a person who can change it, unless it is the lot card or signed.
export function deletable(node, lot, canWrite) {
  if (!canWrite || node.type === 'lot' || node.type === 'start') return false;
  return !(fieldOfType(node.data, 'witness') && signingOut(lot, node.id));
}
