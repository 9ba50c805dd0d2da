// The template builder's changes to a template: placing new cards, deleting a card with the cards
// only it leads to, and adding, moving and changing fields. Each answers a new template.
import { ID_PREFIX, newId } from '../shared/ids.js';
import { newField } from './model.js';

export const TEMPLATE_CARD = { width: 300, height: 160 };
const NEXT_GAP = 120;
const BELOW_GAP = 40;

const round = (value) => Math.round(Number(value) * 10) / 10;

export function emptyTemplate(setup) {
  return {
    name: '', is_active: true,
    cards: [newCard(setup, setup.root, { x: 0, y: 0 })],
    links: [],
  };
}

export function newCard(setup, type, { x, y }, label = '') {
  const kind = setup.cards.find((card) => card.key === type);
  const card = {
    key: newId(ID_PREFIX.templateCard), type, x: round(x), y: round(y),
    standard: kind ? kind.standard.map((fact) => fact.key) : [], fields: [],
  };
  if (setup.named(type)) card.label = label;
  return card;
}

const heightOf = (sizes, key) => (sizes && sizes[key] && sizes[key].height) || TEMPLATE_CARD.height;

// Where the next card after `card` goes: 120 px right of its right edge, 40 px below its lowest
// follower (level with it when it has none).
export function nextPlace(template, card, sizes) {
  const followers = template.links.filter((link) => link.source === card.key)
    .map((link) => template.cards.find((entry) => entry.key === link.target)).filter(Boolean);
  const x = card.x + TEMPLATE_CARD.width + NEXT_GAP;
  if (!followers.length) return { x, y: card.y };
  const lowest = followers.reduce((low, entry) => (entry.y + heightOf(sizes, entry.key) > low.y + heightOf(sizes, low.key) ? entry : low));
  return { x, y: lowest.y + heightOf(sizes, lowest.key) + BELOW_GAP };
}

const overlaps = (a, b, sizes) => a.x < b.x + TEMPLATE_CARD.width && b.x < a.x + TEMPLATE_CARD.width
  && a.y < b.y + heightOf(sizes, b.key) && b.y < a.y + heightOf(sizes, a.key ?? '');

// A free place at `at` (the view's centre): moved down past every card it would overlap.
export function freePlace(template, at, sizes) {
  const place = { x: round(at.x), y: round(at.y) };
  for (let guard = 0; guard < template.cards.length + 1; guard += 1) {
    const hit = template.cards.find((card) => overlaps(place, card, sizes));
    if (!hit) break;
    place.y = round(hit.y + heightOf(sizes, hit.key) + BELOW_GAP);
  }
  return place;
}

export function withCard(template, card, after = null) {
  const links = after ? [...template.links, { key: newId(ID_PREFIX.templateArrow), source: after, target: card.key }] : template.links;
  return { ...template, cards: [...template.cards, card], links };
}

export function withLink(template, source, target) {
  if (source === target || template.links.some((link) => link.source === source && link.target === target)) return template;
  return { ...template, links: [...template.links, { key: newId(ID_PREFIX.templateArrow), source, target }] };
}

// The card that the card `cardKey` merges into, by its type's merge rule: its type names a type to
// merge into (and its menu does not leave merging out); the first other card of that type, when no
// link runs to it from this card yet. Null when the card cannot merge.
export function mergeTarget(template, types, cardKey) {
  const card = template.cards.find((entry) => entry.key === cardKey);
  const type = card && types.find((entry) => entry.key === card.type);
  if (!type || (type.menu && type.menu.merge === false)) return null;
  const into = Array.isArray(type.merge_into) ? type.merge_into[0] : type.merge_into;
  if (!into || !types.some((entry) => entry.key === into)) return null;
  const target = template.cards.find((entry) => entry.key !== cardKey && entry.type === into);
  if (!target || template.links.some((link) => link.source === cardKey && link.target === target.key)) return null;
  return target.key;
}

// The cards that can be reached only through `key`: those no root-side path reaches once it is gone.
export function onlyThrough(template, key) {
  const targets = new Set(template.links.map((link) => link.target));
  const starts = template.cards.filter((card) => card.key !== key && !targets.has(card.key)).map((card) => card.key);
  const reached = new Set(starts);
  const walk = [...starts];
  while (walk.length) {
    const from = walk.pop();
    for (const link of template.links) {
      if (link.source !== from || link.target === key || reached.has(link.target)) continue;
      reached.add(link.target);
      walk.push(link.target);
    }
  }
  const after = new Set();
  const fromKey = [key];
  while (fromKey.length) {
    const from = fromKey.pop();
    for (const link of template.links) {
      if (link.source !== from || link.target === key || after.has(link.target) || reached.has(link.target)) continue;
      after.add(link.target);
      fromKey.push(link.target);
    }
  }
  return [...after];
}

export function withoutCards(template, keys) {
  const gone = new Set(keys);
  return {
    ...template,
    cards: template.cards.filter((card) => !gone.has(card.key)),
    links: template.links.filter((link) => !gone.has(link.source) && !gone.has(link.target)),
  };
}

const changeCard = (template, key, change) => ({
  ...template, cards: template.cards.map((card) => (card.key === key ? { ...card, ...change(card) } : card)),
});

// The entry a palette offers: { kind: 'field', type } | { kind: 'block', type, label }
// | { kind: 'data', source, column, label } | { kind: 'standard', key }. Answers { template, field }
// or { problem } (a card holds one field of each block type and one per data column).
export function addEntry(template, cardKey, entry, { alwaysRequired = [], cardName = 'card', before = null } = {}) {
  const card = template.cards.find((item) => item.key === cardKey);
  if (!card) return { template };
  if (entry.kind === 'standard') {
    return { template: changeCard(template, cardKey, (old) => ({ standard: [...(old.standard || []).filter((key) => key !== entry.key), entry.key] })) };
  }
  const fields = card.fields || [];
  const doubled = entry.kind === 'block' ? fields.some((field) => field.type === entry.type)
    : entry.kind === 'data' ? fields.some((field) => field.type === 'data' && field.source === entry.source && field.column === entry.column) : false;
  if (doubled) return { problem: `This ${cardName} already has ${entry.label}.` };
  const field = entry.kind === 'data' ? newField('data', { source: entry.source, column: entry.column }) : newField(entry.type);
  if (entry.kind !== 'field') field.label = entry.label;
  if (alwaysRequired.includes(field.type)) field.required = true;
  return { template: changeCard(template, cardKey, (old) => ({ fields: insertBefore(old.fields || [], field, before) })), field };
}

function insertBefore(fields, field, before) {
  const at = before ? fields.findIndex((entry) => entry.key === before) : -1;
  return at < 0 ? [...fields, field] : [...fields.slice(0, at), field, ...fields.slice(at)];
}

// Moves a field to another place on its card or onto another card (before `before`, else last);
// answers { template } or { problem } when the other card already holds that block or column.
export function moveField(template, fromCard, fieldKey, toCard, before = null, cardName = 'card') {
  const source = template.cards.find((card) => card.key === fromCard);
  const field = source && (source.fields || []).find((entry) => entry.key === fieldKey);
  if (!field || before === fieldKey) return { template };
  if (fromCard !== toCard) {
    const target = template.cards.find((card) => card.key === toCard);
    const clash = (target.fields || []).some((entry) => (field.type === 'data'
      ? entry.type === 'data' && entry.source === field.source && entry.column === field.column
      : entry.type === field.type && isBlockField(field)));
    if (clash) return { problem: `This ${cardName} already has ${field.label || field.type}.` };
  }
  let next = changeCard(template, fromCard, (card) => ({ fields: card.fields.filter((entry) => entry.key !== fieldKey) }));
  next = changeCard(next, toCard, (card) => ({ fields: insertBefore(card.fields || [], field, before) }));
  return { template: next };
}

let blockTypes = new Set();
// The block types of the open builder (a card holds one of each).
export function noteBlockTypes(types) {
  blockTypes = new Set(types);
}
const isBlockField = (field) => blockTypes.has(field.type);

export function updateField(template, cardKey, fieldKey, change) {
  return changeCard(template, cardKey, (card) => ({
    fields: (card.fields || []).map((field) => (field.key === fieldKey ? { ...field, ...change } : field)),
  }));
}

export function removeField(template, cardKey, fieldKey) {
  return changeCard(template, cardKey, (card) => ({ fields: (card.fields || []).filter((field) => field.key !== fieldKey) }));
}

export function hideStandard(template, cardKey, key) {
  return changeCard(template, cardKey, (card) => ({ standard: (card.standard || []).filter((entry) => entry !== key) }));
}

export function renameCard(template, cardKey, label) {
  return changeCard(template, cardKey, () => ({ label: String(label).slice(0, 150) }));
}

export function moveCard(template, cardKey, position) {
  return changeCard(template, cardKey, () => ({ x: round(position.x), y: round(position.y) }));
}

// A template as read from the service or a draft, with every card and link in the builder's shape.
export function normalised(template, setup) {
  const given = template && typeof template === 'object' ? template : {};
  const cards = (Array.isArray(given.cards) ? given.cards : []).filter((card) => card && card.type).map((card) => ({
    ...card, key: String(card.key || newId(ID_PREFIX.templateCard)), x: Number(card.x) || 0, y: Number(card.y) || 0,
    standard: Array.isArray(card.standard) ? card.standard : [], fields: Array.isArray(card.fields) ? card.fields : [],
  }));
  const keys = new Set(cards.map((card) => card.key));
  const links = (Array.isArray(given.links) ? given.links : [])
    .filter((link) => link && keys.has(String(link.source)) && keys.has(String(link.target)))
    .map((link) => ({ key: newId(ID_PREFIX.templateArrow), source: String(link.source), target: String(link.target) }));
  const shaped = { name: String(given.name ?? ''), is_active: given.is_active !== false, cards, links };
  return cards.length ? shaped : { ...shaped, cards: emptyTemplate(setup).cards };
}
