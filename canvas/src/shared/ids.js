// New ids: a prefix, "-" and a random version 4 UUID.
export const ID_PREFIX = { card: 'n', arrow: 'e', templateCard: 'c', templateArrow: 'l' };

export function uuid4() {
  const source = globalThis.crypto;
  if (source && typeof source.randomUUID === 'function') return source.randomUUID();
  const bytes = new Uint8Array(16);
  if (source && typeof source.getRandomValues === 'function') source.getRandomValues(bytes);
  else for (let i = 0; i < 16; i += 1) bytes[i] = Math.floor(Math.random() * 256);
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  const hex = Array.from(bytes, (byte) => byte.toString(16).padStart(2, '0')).join('');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

export function newId(prefix) {
  return `${prefix}-${uuid4()}`;
}

// An element id made of `parts` (a card's node id, a field's key, ...), the same for the same parts
// and never the same for other ones: letters, digits and "-" are kept, any other character is
// written as "_{its code in hex}_", and the parts are joined by "__".
export function elementId(prefix, ...parts) {
  const safe = (part) => String(part).replace(/[^A-Za-z0-9-]/gu, (char) => `_${char.codePointAt(0).toString(16)}_`);
  return `${prefix}-${parts.map(safe).join('__')}`;
}
