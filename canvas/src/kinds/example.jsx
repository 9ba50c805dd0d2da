// The example kind: a start card made from the page's record and tasks that are open, in progress
// or done, each with its fields; a button counts the cards with required fields left. It also
// answers `flow-template:open` for example templates.
import { savedExampleData } from '../flow-doc.js';
import { toast } from '../shared/toast.js';
import { answerTemplateOpen } from '../templates/open.jsx';
import { requiredLeft } from './card-fields.jsx';
import { registerPlain } from './plain.jsx';

export const START_ID = 'start';
export const TASK_STATUSES = [
  { key: 'open', label: 'Open', tone: 'open' },
  { key: 'in_progress', label: 'In Progress', tone: 'running' },
  { key: 'done', label: 'Done', tone: 'done' },
];
const LOOKS = {
  start: { label: 'Start', tone: 'source', icon: 'calendar', root: true },
  task: { label: 'Task', tone: 'note', icon: 'notes' },
};
const START_FACTS = [{ key: 'name', label: 'Name' }, { key: 'owner', label: 'Owner' }, { key: 'due', label: 'Due' }];

const statusOf = (data) => TASK_STATUSES.find((status) => status.key === data.status) || TASK_STATUSES[0];
const text = (value) => (value === null || value === undefined ? '' : String(value));

// How many cards still have a required field left, and what the button says about them.
export function leftToComplete(nodes) {
  return nodes.filter((node) => requiredLeft(node.data.fields, node.data.values || {})).length;
}
export const leftSentence = (n) => (n === 1 ? `${n} card has required fields left.` : `${n} cards have required fields left.`);

// The history's own words for the example's cards.
export function exampleTexts() {
  return (event, context) => {
    const payload = event.payload && typeof event.payload === 'object' ? event.payload : {};
    if (event.kind === 'node.add' && payload.type === 'start') return `Opened ${text(payload.label)} on the canvas`;
    if (event.kind === 'node.add' && payload.type === 'task') return `Added task “${text(payload.label)}”`;
    if (event.kind === 'node.update') {
      const before = (payload.before && payload.before.data) || {};
      const after = (payload.after && payload.after.data) || {};
      if ((before.status || 'open') !== (after.status || 'open')) {
        const label = (payload.after && payload.after.label) || context.names.get(String(payload.node)) || '';
        return `Moved “${label}” to ${statusOf(after).label}`;
      }
    }
    return null;
  };
}

function ToComplete({ board }) {
  const n = leftToComplete(board.nodes);
  if (!n) return null;
  return <button type="button" className="btn rf-to-complete" onClick={() => toast(leftSentence(n), 'warning')}>{`${n} to complete`}</button>;
}

export const EXAMPLE_SETTINGS = {
  errorTitle: "Couldn't open this canvas",
  noun: 'task',
  nouns: 'tasks',
  addLabel: 'Add task',
  nextWords: 'Add the next task',
  addTypes: ['task'],
  followerDy: 190,
  editWords: 'Edit the tasks',
  refreshWords: 'Load the latest record and canvas',
  historyText: exampleTexts,
  lookOf: (type) => LOOKS[type] || { label: type || 'Task', tone: 'note', icon: 'notes' },
  counts: (type) => type === 'task',
  nextType: () => 'task',
  newData: (type, n) => ({ label: `Task ${n}` }),
  savedData: (data) => savedExampleData(data, TASK_STATUSES[0].key),
  canCopy: (node) => node.type !== 'start',
  statusOf: (type, data) => (type === 'start' ? null : statusOf(data)),
  factsOf(type, data) {
    if (type !== 'start') return [];
    const record = this.record || {};
    const shown = Array.isArray(data.standard) ? data.standard : START_FACTS.map((fact) => fact.key);
    return START_FACTS.filter((fact) => shown.includes(fact.key)).map((fact) => ({ ...fact, value: text(record[fact.key]) }));
  },
  menuOf(type, data, { rename, id }) {
    const now = statusOf(data).key;
    return [
      ...TASK_STATUSES.filter((status) => status.key !== now).map((status) => ({
        label: `Mark ${status.label}`, icon: 'check-circle', onSelect: () => this.updateNode(id, { status: status.key }),
      })),
      { label: 'Rename', icon: 'pen', onSelect: rename },
      { divider: true },
      { label: 'Delete', icon: 'trash', danger: true, onSelect: () => this.remove(id) },
    ];
  },
  extraActions: (board) => <ToComplete board={board} />,
  // The start card is laid at 0, 0 with the record's name the first time the canvas opens.
  afterFirstLoad({ board, record, writable, add }) {
    if (!writable || board.nodes.some((node) => node.id === START_ID)) return;
    add({ id: START_ID, type: 'start', position: { x: 0, y: 0 }, auto: true,
      data: { label: text(record && record.name), standard: START_FACTS.map((fact) => fact.key) } });
  },
};

export function register(context) {
  registerPlain('example', 'flow-example-root', EXAMPLE_SETTINGS, context);
  answerTemplateOpen('example', context.ensureStyles);
}
