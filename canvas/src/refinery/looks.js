// How refinery cards look and behave, from the card types of the lot's template: one look per
// type key, with the lot, start and task looks made when the template lacks them.
const SERVER_CARDS = ['lot', 'start'];
const MENU_FLAGS = ['status', 'duplicate', 'delete', 'merge', 'add_next'];
export const DEFAULT_STATUSES = [
  { key: 'open', label: 'Open', tone: 'open' },
  { key: 'running', label: 'In Progress', tone: 'running' },
  { key: 'done', label: 'Done', tone: 'done' },
];

function list(value) {
  return Array.isArray(value) ? value.filter((entry) => entry !== null && entry !== undefined) : [];
}

// A type's next kinds: a list, or one kind given as a single text.
function nextKinds(next) {
  if (typeof next === 'string') return next.trim() === '' ? [] : [next];
  return list(next).map(String);
}

function lookOfType(key, type = {}) {
  const fromApp = SERVER_CARDS.includes(key);
  const menu = Object.fromEntries(MENU_FLAGS.map((flag) => [flag, true]));
  if (type.menu && typeof type.menu === 'object') {
    for (const flag of MENU_FLAGS) if (typeof type.menu[flag] === 'boolean') menu[flag] = type.menu[flag];
  }
  const statuses = list(type.statuses).filter((status) => status && status.key);
  return {
    key,
    label: type.label || (fromApp ? 'Lot' : 'Card'),
    tone: type.colour || (fromApp ? 'teal' : 'slate'),
    icon: fromApp ? 'layers' : 'notes',
    next: nextKinds(type.next),
    mergeInto: type.merge_into || null,
    menuItems: list(type.menu_items),
    jobs: list(type.jobs),
    sampleTypes: list(type.sample_types),
    menu,
    statuses: statuses.length ? statuses : DEFAULT_STATUSES,
    fromApp,
  };
}

export function buildLooks(template) {
  const looks = {};
  for (const type of list(template && template.card_types)) {
    if (type && type.key) looks[String(type.key)] = lookOfType(String(type.key), type);
  }
  if (!looks.lot) looks.lot = lookOfType('lot');
  if (!looks.start) looks.start = { ...looks.lot, key: 'start' };
  if (!looks.task) looks.task = { ...lookOfType('task'), next: ['task'] };
  if (!list(template && template.links).length) {
    const followers = Object.values(looks).filter((look) => !['start', 'task'].includes(look.key) && !look.fromApp).map((look) => look.key);
    for (const look of Object.values(looks)) if (look.key !== 'task') look.next = followers;
  }
  return looks;
}

export function lookOf(looks, type) {
  return looks[type] || looks.task;
}

export function lastStatus(look) {
  return look.statuses[look.statuses.length - 1];
}

// A card is done when its look has more than one status and it is in the last one.
export function isDoneStatus(look, status) {
  return look.statuses.length > 1 && status === lastStatus(look).key;
}

export function isLotType(type) {
  return SERVER_CARDS.includes(type);
}
