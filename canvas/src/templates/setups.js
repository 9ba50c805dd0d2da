// What each kind of the template builder offers: its built-in cards (with their standard facts and
// which may follow which), the custom fields, the blocks, the sources of data columns, the weight
// units and the teams. The board and example kinds are fixed here; the refinery kind reads its
// offer from the page's JSON element "refinery-template-kinds".
import { parseJson } from '../host.js';
import { TEMPLATE_KINDS } from './model.js';

export const CUSTOM_FIELDS = [
  { type: 'text', label: 'Text' },
  { type: 'long_text', label: 'Long Text' },
  { type: 'number', label: 'Number' },
  { type: 'weight', label: 'Weight' },
  { type: 'percent', label: 'Percent' },
  { type: 'date', label: 'Date' },
  { type: 'time', label: 'Time' },
  { type: 'datetime', label: 'Date and Time' },
  { type: 'dropdown', label: 'Dropdown' },
  { type: 'yes_no', label: 'Yes or No' },
];

const DEFAULT_UNITS = ['kg', 'g', 't'];
const ADDED_BY = [{ key: 'added', label: 'Added' }, { key: 'by', label: 'By' }];

const BOARD = {
  cards: [
    { key: 'card', label: 'Card', tone: 'note', standard: ADDED_BY },
    { key: 'rakka', label: 'Rakka', tone: 'source', standard: ADDED_BY },
  ],
  blocks: [],
};

const EXAMPLE = {
  cards: [
    { key: 'start', label: 'Start', tone: 'source', fromRecord: true,
      standard: [{ key: 'name', label: 'Name' }, { key: 'owner', label: 'Owner' }, { key: 'due', label: 'Due' }] },
    { key: 'task', label: 'Task', tone: 'note', standard: [] },
  ],
  blocks: [{ type: 'rating', label: 'Rating' }],
};

const REFINERY_ELEMENT = 'refinery-template-kinds';

const list = (value) => (Array.isArray(value) ? value : []);
const text = (value) => (value === null || value === undefined ? '' : String(value));

// True when the page carries the refinery builder's kinds.
export function pageHasRefineryKinds() {
  return !!document.getElementById(REFINERY_ELEMENT);
}

// The refinery kinds as the page gives them: `cards` ({key, label, tone, removable}), `next` (card
// key to the keys that may follow it), `fields` and `blocks` ({type, label}), `weight_units`,
// `standard` (card key to its facts {key, label}), `sources` ({key, label, columns: [{key,
// label}]}) and `teams` ({id, name}). Anything unreadable counts as empty.
function refineryOffer() {
  const element = document.getElementById(REFINERY_ELEMENT);
  const given = parseJson(element && element.textContent, {});
  const offer = given && typeof given === 'object' && !Array.isArray(given) ? given : {};
  const standard = offer.standard && typeof offer.standard === 'object' ? offer.standard : {};
  const next = offer.next && typeof offer.next === 'object' ? offer.next : {};
  const cards = list(offer.cards).filter((card) => card && card.key).map((card) => ({
    key: text(card.key), label: text(card.label) || text(card.key), tone: card.tone || card.colour || null,
    standard: list(standard[card.key]).filter((fact) => fact && fact.key),
    next: Array.isArray(next[card.key]) ? next[card.key].map(text) : null,
  }));
  if (!cards.some((card) => card.key === 'lot')) cards.unshift({ key: 'lot', label: 'Lot', tone: 'teal', standard: list(standard.lot), next: null });
  return {
    cards: cards.map((card) => (card.key === 'lot' ? { ...card, tone: 'teal' } : card)),
    fields: list(offer.fields).filter((field) => field && field.type).map((field) => ({ type: text(field.type), label: text(field.label) || text(field.type) })),
    blocks: list(offer.blocks).filter((block) => block && block.type).map((block) => ({ type: text(block.type), label: text(block.label) || text(block.type) })),
    units: list(offer.weight_units).map(text).filter(Boolean),
    sources: list(offer.sources).filter((source) => source && source.key).map((source) => ({
      key: text(source.key), label: text(source.label) || text(source.key),
      columns: list(source.columns).filter((column) => column && column.key).map((column) => ({ key: text(column.key), label: text(column.label) || text(column.key) })),
    })),
    teams: list(offer.teams).filter((team) => team && (team.id !== undefined)).map((team) => ({ id: team.id, name: text(team.name) || text(team.id) })),
  };
}

// The setup of one builder kind.
export function builderSetup(kind) {
  const base = TEMPLATE_KINDS[kind];
  if (kind === 'refinery') {
    const offer = refineryOffer();
    return {
      kind, ...base, rootRemovable: true, chaining: false, blocksTitle: 'Dravenley Fields', alwaysRequired: ['witness'],
      cards: offer.cards, fields: offer.fields.length ? offer.fields : CUSTOM_FIELDS, blocks: offer.blocks,
      units: offer.units.length ? offer.units : DEFAULT_UNITS, sources: offer.sources, teams: offer.teams,
    };
  }
  const own = kind === 'example' ? EXAMPLE : BOARD;
  return {
    kind, ...base, rootRemovable: kind === 'board', chaining: true, blocksTitle: 'Blocks', alwaysRequired: [],
    cards: own.cards, fields: CUSTOM_FIELDS, blocks: own.blocks, units: DEFAULT_UNITS, sources: [], teams: [],
  };
}

// The card types the builder offers: the kind's own cards as built-in types, then the service's
// types (a service type with a built-in key takes the built-in card's place, keeping its name and
// role).
export function mergedTypes(setup, serviceTypes = []) {
  const own = setup.cards.map((card) => ({
    key: card.key, label: card.label, colour: card.tone || 'teal', statuses: [], role: '', audience: [], next: null, merge_into: null,
    menu: { status: false, duplicate: true, delete: card.key !== setup.root || setup.rootRemovable, merge: false, add_next: true },
    menu_items: [], jobs: [], built_in: true,
  }));
  const merged = [...own];
  for (const type of list(serviceTypes)) {
    if (!type || !type.key) continue;
    const at = merged.findIndex((entry) => entry.key === type.key);
    if (at >= 0) merged[at] = { ...merged[at], ...type, label: merged[at].label, role: merged[at].role, built_in: true };
    else merged.push({ ...type });
  }
  return merged;
}

// The standard facts a card of this type carries.
export function standardOf(setup, typeKey) {
  const card = setup.cards.find((entry) => entry.key === typeKey);
  return card ? card.standard : [];
}

// The types that may follow a card of `type`: its `next` when it names one, the refinery's list
// when the page gives one, else every type but the root.
export function followersOf(setup, types, type) {
  if (!type) return [];
  if (type.next) return types.filter((entry) => entry.key === type.next);
  const card = setup.cards.find((entry) => entry.key === type.key);
  if (card && card.next) return types.filter((entry) => card.next.includes(entry.key));
  return types.filter((entry) => entry.key !== setup.root || setup.kind === 'board');
}
