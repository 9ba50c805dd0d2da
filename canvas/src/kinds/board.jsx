// The board kind: cards "Card" and "Rakka" that are open or done, with the facts Added and By and
// their fields; any card may follow any. It also answers `flow-template:open` for board templates.
import { savedBoardData } from '../flow-doc.js';
import { answerTemplateOpen } from '../templates/open.jsx';
import { registerPlain } from './plain.jsx';
import { addedFacts } from './server-card.jsx';

const LOOKS = {
  card: { label: 'Card', tone: 'note', icon: 'notes' },
  rakka: { label: 'Rakka', tone: 'source', icon: 'boxes' },
};
const OPEN = { label: 'Open', tone: 'open' };
const DONE = { label: 'Done', tone: 'done' };

export const BOARD_SETTINGS = {
  errorTitle: "Couldn't open this board",
  noun: 'card',
  nouns: 'cards',
  addLabel: 'Add card',
  nextWords: 'Add the next card',
  addTypes: ['card', 'rakka'],
  followerDy: 170,
  lookOf: (type) => LOOKS[type] || { label: type || 'Card', tone: 'note', icon: 'notes' },
  counts: () => true,
  nextType: (type) => (LOOKS[type] ? type : 'card'),
  newData: (type, n) => ({ label: `${(LOOKS[type] || LOOKS.card).label} ${n}`, standard: ['added', 'by'] }),
  savedData: (data) => savedBoardData(data),
  canCopy: () => true,
  statusOf: (type, data) => (data.done === true ? DONE : OPEN),
  factsOf(type, data) {
    return addedFacts(data, this.users || {});
  },
  menuOf(type, data, { rename, id }) {
    return [
      { label: data.done === true ? 'Reopen' : 'Mark done', icon: 'check-circle', onSelect: () => this.updateNode(id, { done: data.done !== true }) },
      { label: 'Rename', icon: 'pen', onSelect: rename },
      { divider: true },
      { label: 'Delete', icon: 'trash', danger: true, onSelect: () => this.remove(id) },
    ];
  },
};

export function register(context) {
  registerPlain('board', 'flow-board-root', BOARD_SETTINGS, context);
  answerTemplateOpen('board', context.ensureStyles);
}
