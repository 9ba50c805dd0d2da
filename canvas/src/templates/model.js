// Templates and card types as the template builder edits them: new keys, fields and statuses, the
// checks before a save, the body that is saved, and the save itself with its event.
import { api } from '../service.js';

export const MAX_STATUSES = 8;
export const MAX_MENU_ITEMS = 8;
export const MAX_JOBS = 8;
const TYPE_KEY_LENGTH = 26;
const TYPE_LABEL_LENGTH = 40;

// The kinds of the builder: their noun, root card, whether cards carry names and card types, and
// where a template is saved.
export const TEMPLATE_KINDS = {
  board: { noun: 'template', root: 'card', named: () => true, cardTypes: 'board', savedEvent: 'flow-template:saved' },
  example: { noun: 'example template', root: 'start', named: (type) => type !== 'start', cardTypes: 'example', savedEvent: 'flow-template:saved' },
  refinery: { noun: 'refinery template', root: 'lot', named: () => false, cardTypes: 'refinery', savedEvent: 'refinery-template:saved' },
};

export function randomBase36(length) {
  const bytes = new Uint8Array(length);
  globalThis.crypto.getRandomValues(bytes);
  return Array.from(bytes, (byte) => (byte % 36).toString(36)).join('');
}

const plural = (n, one, many) => (n === 1 ? one : many);
const capitalised = (text) => text.charAt(0).toUpperCase() + text.slice(1);

// A card type's key from its name, not yet used by `taken`.
export function cardTypeKey(name, taken = []) {
  const used = new Set(taken);
  const base = String(name ?? '').toLowerCase().replace(/[^a-z0-9]+/g, '_').replace(/^_+|_+$/g, '').slice(0, TYPE_KEY_LENGTH) || 'card';
  if (!used.has(base)) return base;
  for (let n = 2; ; n += 1) if (!used.has(`${base}_${n}`)) return `${base}_${n}`;
}

// Tones follow the order: the first status is open, the last done, the others running.
export function withTones(statuses) {
  return statuses.map((status, index) => ({
    ...status, tone: index === 0 ? 'open' : index === statuses.length - 1 ? 'done' : 'running',
  }));
}

export const newStatus = (label = '') => ({ key: `status_${randomBase36(6)}`, label: String(label).slice(0, TYPE_LABEL_LENGTH) });
export const canAddStatus = (type) => (type.statuses || []).length < MAX_STATUSES;

export function newCardType(name, types = [], colours = []) {
  return {
    key: cardTypeKey(name, types.map((type) => type.key)),
    label: String(name ?? '').slice(0, TYPE_LABEL_LENGTH),
    colour: colours[0] || 'teal',
    statuses: withTones([newStatus('Open'), newStatus('In Progress'), newStatus('Done')]),
    role: '', audience: [], next: null, merge_into: null,
    menu: { status: true, duplicate: true, delete: true, merge: false, add_next: true },
    menu_items: [], jobs: [],
  };
}

// A new field of a type; a data field names the source and column it shows.
export function newField(type, { source, column } = {}) {
  const field = { key: `${type}_${randomBase36(5)}`, type, label: '', required: false };
  if (type === 'data') Object.assign(field, { source, column });
  if (type === 'weight' || type === 'weighing') field.unit = 'kg';
  if (type === 'dropdown') field.options = [];
  return field;
}

// The first thing that keeps a template from being saved, or ''.
export function templateProblem(template, kind) {
  const { noun } = TEMPLATE_KINDS[kind];
  if (!String(template.name ?? '').trim()) return `Name this ${noun}.`;
  for (const card of template.cards || []) {
    const cardName = card.label || card.typeLabel || card.type;
    for (const field of card.fields || []) {
      if (!String(field.label ?? '').trim()) return `Every field in the ${cardName} card needs a name.`;
      if (field.type === 'dropdown' && !(field.options || []).length) return `Add at least one choice to ${field.label} in the ${cardName} card.`;
    }
  }
  return '';
}

// The saved body: the cards and links, the card types the cards use, and the kind when it is not
// the refinery's.
export function templateBody(template, kind, types = []) {
  const setup = TEMPLATE_KINDS[kind];
  const body = {
    name: String(template.name ?? '').trim().slice(0, 120),
    is_active: template.is_active !== false,
    cards: (template.cards || []).map((card) => {
      const saved = { key: card.key, type: card.type, x: card.x, y: card.y, standard: card.standard || [], fields: card.fields || [] };
      if (setup.named(card.type)) saved.label = card.label ?? '';
      return saved;
    }),
    links: (template.links || []).map((link) => ({ source: link.source, target: link.target })),
  };
  if (setup.cardTypes && types.length) {
    const used = new Set(body.cards.map((card) => card.type));
    body.card_types = types.filter((type) => used.has(type.key)).map(({ built_in: _, ...type }) => type);
  }
  if (kind !== 'refinery') body.kind = kind;
  return body;
}

export const draftKey = (path, kind, id) => `rf-tpl-draft:${path}:${TEMPLATE_KINDS[kind].noun}:${id || 'new'}`;

// Saves a template: answers { message } on success (after the saved event), { problem }
// when a check or the service refused. `save(body, id)` sends it (default: the canvas service).
export async function saveTemplate(template, kind, types = [], id = null, save = api.saveTemplate) {
  const problem = templateProblem(template, kind);
  if (problem) return { problem };
  const setup = TEMPLATE_KINDS[kind];
  try {
    const answer = await save(templateBody(template, kind, types), id);
    const added = !id;
    document.dispatchEvent(new CustomEvent(setup.savedEvent, { detail: { template: answer.template, added } }));
    try {
      window.localStorage.removeItem(draftKey(window.location.pathname, kind, id));
    } catch {
      // A draft that cannot be removed is asked about next time.
    }
    return { message: `${capitalised(setup.noun)} ${added ? 'added' : 'saved'}.` };
  } catch (failure) {
    return { problem: failure.message };
  }
}

// The first thing that keeps a card type from being saved, or ''.
export function cardTypeProblem(type) {
  if (!String(type.label ?? '').trim()) return 'Name this card type.';
  if ((type.statuses || []).some((status) => !String(status.label ?? '').trim())) return 'Every status needs a name.';
  if ((type.menu_items || []).some((item) => !String(item.label ?? '').trim())) return 'Every menu item needs a name.';
  if ((type.menu_items || []).some((item) => !item.action && !item.status)) return 'Pick what each menu item does.';
  if ((type.jobs || []).some((job) => !job.action)) return 'Pick what each job does.';
  return '';
}

// Built-in types of the service are never deleted.
export const canDeleteType = (type) => !type.built_in;

// Why a card type cannot be deleted from this template, or ''.
export function deleteTypeProblem(type, template) {
  const n = (template.cards || []).filter((card) => card.type === type.key).length;
  return n ? `Take the ${n} ${type.label} ${plural(n, 'card', 'cards')} off this template first.` : '';
}

// The list without a type, and no type naming it as next or merge target.
export function withoutType(types, key) {
  return types.filter((type) => type.key !== key).map((type) => ({
    ...type,
    next: type.next === key ? null : type.next,
    merge_into: Array.isArray(type.merge_into) ? type.merge_into.filter((entry) => entry !== key) : type.merge_into === key ? null : type.merge_into,
  }));
}

// Saves a kind's card types (the whole list, without what is built in); answers { types } or { problem }.
export async function saveCardTypes(kind, types, edited, added) {
  const problem = cardTypeProblem(edited);
  if (problem) return { problem };
  try {
    const answer = await api.saveCardTypes(kind, types.map(({ built_in: _, ...type }) => type));
    return { types: answer.types || types, message: added ? 'Card type added.' : 'Card type saved.' };
  } catch (failure) {
    return { problem: failure.message };
  }
}
