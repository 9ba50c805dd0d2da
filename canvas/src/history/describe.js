// The version history in words: every event of the listed versions told as one line, lines
// given to their versions, repeats folded, and the people, colours and days the list shows.
import { formatNumber, formatVersionTime } from '../shared/format.js';

export const HIDDEN = Symbol('hidden');

const AUTHOR_COLOURS = ['#0e9384', '#6938ef', '#e8590c', '#c11574', '#079455', '#155eef', '#b54708', '#4e5ba6'];

export function authorColour(createdBy, via) {
  const text = `${createdBy ?? ''}|${via ?? ''}`;
  let hash = 0;
  for (let i = 0; i < text.length; i += 1) hash = (Math.imul(hash, 31) + text.charCodeAt(i)) >>> 0;
  return AUTHOR_COLOURS[hash % AUTHOR_COLOURS.length];
}

export function authorText(users, createdBy, via) {
  const name = createdBy !== null && createdBy !== undefined ? users[String(createdBy)] : '';
  const who = name || 'Unknown person';
  return via ? `${who} via ${via}` : who;
}

export function changeCount(count) {
  const n = Number(count) || 0;
  return n === 1 ? '1 change' : `${n} changes`;
}

function sameDay(a, b) {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

// The heading of the day a version (epoch seconds) was made.
export function dayHeading(seconds, now = new Date()) {
  const date = new Date(Number(seconds) * 1000);
  if (Number.isNaN(date.getTime())) return '';
  if (sameDay(date, now)) return 'Today';
  const yesterday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1);
  if (sameDay(date, yesterday)) return 'Yesterday';
  return date.toLocaleDateString(undefined, { weekday: 'long', month: 'long', day: 'numeric', year: 'numeric' });
}

const quoted = (label) => `“${label}”`;
const hasQuantity = (value) => value !== null && value !== undefined && value !== '';

// What the describing knows so far: card names and arrow ends, learned event by event over the
// answer's own `names` and `links`.
export function describingContext(answer = {}) {
  const names = new Map(Object.entries(answer.names || {}).map(([id, label]) => [id, String(label)]));
  const links = new Map(Object.entries(answer.links || {}));
  const context = {
    names,
    links,
    cardLabel: (id) => (id !== null && id !== undefined ? names.get(String(id)) || '' : ''),
    card: (id) => {
      const label = context.cardLabel(id);
      return label ? quoted(label) : 'a card';
    },
    arrow: (id) => {
      const ends = id !== null && id !== undefined ? links.get(String(id)) : null;
      return ends ? `${context.card(ends.source)} to ${context.card(ends.target)}` : 'a connection';
    },
  };
  return context;
}

const payloadOf = (event) => (event && event.payload && typeof event.payload === 'object' ? event.payload : {});
const sideOf = (payload, side) => (payload[side] && typeof payload[side] === 'object' ? payload[side] : {});
const textOf = (value) => (value && typeof value === 'object' ? value.name ?? value.status ?? '' : value ?? '');

// The general text of one event.
export function generalText(event, context, linesBySeq) {
  const payload = payloadOf(event);
  const before = sideOf(payload, 'before');
  const after = sideOf(payload, 'after');
  switch (event.kind) {
    case 'node.add':
      return payload.label ? `Added ${quoted(payload.label)}` : 'Added a card';
    case 'node.move':
      return `Moved ${context.card(payload.node)}`;
    case 'node.update': {
      const wasDone = !!(before.data && before.data.done);
      const isDone = !!(after.data && after.data.done);
      if (wasDone !== isDone) return isDone ? `Marked ${context.card(payload.node)} done` : `Reopened ${context.card(payload.node)}`;
      if ((before.label ?? '') !== (after.label ?? '')) return `Renamed ${quoted(before.label ?? '')} to ${quoted(after.label ?? '')}`;
      return `Edited ${context.card(payload.node)}`;
    }
    case 'node.remove': {
      const n = Array.isArray(payload.edges) ? payload.edges.length : 0;
      const tail = n === 0 ? '' : n === 1 ? ' and 1 connection' : ` and ${n} connections`;
      return `Removed ${context.card(payload.node)}${tail}`;
    }
    case 'edge.add': {
      const ends = `${context.card(payload.source)} to ${context.card(payload.target)}`;
      const amount = hasQuantity(payload.quantity) ? ` (${formatNumber(payload.quantity, payload.unit || 'kg')})` : '';
      const pass = Number(payload.iteration) > 1 ? `, pass ${Number(payload.iteration)}` : '';
      return `Connected ${ends}${amount}${pass}`;
    }
    case 'edge.update': {
      if ((before.quantity ?? null) === (after.quantity ?? null) && (before.unit ?? null) === (after.unit ?? null)) {
        return `Moved the connection ${context.arrow(payload.edge)}`;
      }
      const to = hasQuantity(after.quantity) ? formatNumber(after.quantity, after.unit || 'kg') : 'no quantity';
      return `Changed ${context.arrow(payload.edge)} to ${to}`;
    }
    case 'edge.remove':
      return `Removed the connection ${context.arrow(payload.edge)}`;
    case 'flow.rename':
      return `Renamed the canvas ${quoted(textOf(payload.before))} to ${quoted(textOf(payload.after))}`;
    case 'flow.status':
      return textOf(payload.after) === 'closed' ? 'Closed the canvas' : 'Reopened the canvas';
    case 'flow.restore':
      return `Restored the version of ${formatVersionTime(typeof payload.at === 'number' ? payload.at : Number(payload.at))}`;
    case 'undo': {
      const undone = event.reverts_seq !== null && event.reverts_seq !== undefined ? linesBySeq.get(Number(event.reverts_seq)) : null;
      if (undone) return `Undid: ${undone}`;
      return payload.node ? `Undid: a change to ${context.card(payload.node)}` : 'Undid: a change';
    }
    default:
      return 'Changed the canvas';
  }
}

// Learns what an event tells about names and ends, after it was described.
function learn(event, context) {
  const payload = payloadOf(event);
  if (event.kind === 'node.add' && payload.node !== undefined && payload.label) context.names.set(String(payload.node), String(payload.label));
  if (event.kind === 'node.update' && payload.node !== undefined) {
    const after = sideOf(payload, 'after');
    if (after.label) context.names.set(String(payload.node), String(after.label));
  }
  if (event.kind === 'edge.add' && payload.edge !== undefined) context.links.set(String(payload.edge), { source: payload.source, target: payload.target });
}

// The lines of every version of a list answer. `kindText(event, context)` gives a kind's own text,
// HIDDEN to drop the line, or nothing for the general one. Answers Map(version seq → { lines, more }).
export function describeVersions(answer = {}, kindText = null) {
  const versions = Array.isArray(answer.versions) ? answer.versions : [];
  const oldestFirst = [...versions].reverse();
  const events = oldestFirst.flatMap((version) => (Array.isArray(version.summary) ? version.summary : []));
  const undone = new Set(events.filter((event) => event.kind === 'undo' && event.reverts_seq !== null && event.reverts_seq !== undefined)
    .map((event) => Number(event.reverts_seq)));
  const context = describingContext(answer);
  const linesBySeq = new Map();
  const lines = [];
  for (const event of events) {
    const own = kindText ? kindText(event, context) : null;
    const text = own === HIDDEN ? null : own || generalText(event, context, linesBySeq);
    learn(event, context);
    if (text === null) continue;
    const seq = Number(event.seq);
    linesBySeq.set(seq, text);
    lines.push({ seq, text, undone: undone.has(seq) });
  }
  const byVersion = new Map();
  for (const version of versions) {
    const first = Number(version.first_seq);
    const last = Number(version.seq);
    const own = lines.filter((line) => line.seq >= first && line.seq <= last);
    const folded = [];
    for (const line of own) {
      const previous = folded[folded.length - 1];
      if (previous && previous.text === line.text && previous.undone === line.undone) previous.times += 1;
      else folded.push({ text: line.text, undone: line.undone, times: 1 });
    }
    const summaryLength = Array.isArray(version.summary) ? version.summary.length : 0;
    const count = Number(version.count) || 0;
    byVersion.set(last, {
      lines: folded.map((line) => ({ text: line.times > 1 ? `${line.text} (${line.times} times)` : line.text, undone: line.undone })),
      more: count > summaryLength ? `and ${count - summaryLength} more` : '',
    });
  }
  return byVersion;
}
