// Keeps the bundle's style rules inside the canvas. The page that loads the bundle has styles of its
// own, some under the same class names (a console card is also `.rf-card`), so every selector of the
// bundle is narrowed to elements that are, or sit inside, one of the canvas's own roots: a board
// (`.flow-canvas`), what the canvas puts on the page body (`.rf-portal`) and the template builder's
// host (`.rf-tpl-host`). The narrowing is a `:where()`, which adds no specificity, so the rules weigh
// inside the canvas exactly what they weighed before.
//
// Left as they are: the page states the canvas itself sets on the document (the scroll lock, the
// builder open), and at-rules that style no element (@font-face, @keyframes and the like). Rules
// inside @media, @supports, @container and @layer blocks are narrowed like the others.
//
//   scopeCss(text) -> text
export const CANVAS_ROOTS = ['.flow-canvas', '.rf-portal', '.rf-tpl-host'];
export const WITHIN_CANVAS = `:where(${CANVAS_ROOTS.flatMap((root) => [root, `${root} *`]).join(', ')})`;

const PAGE_STATES = new Set(['.rf-scroll-locked', '.rf-scroll-locked body', '.rf-tpl-open']);
const GROUPING_RULES = new Set(['media', 'supports', 'container', 'layer', 'scope']);

// The end of the comment, string or bracketed run that starts at `at`, or `at` + 1 for any other
// character. `text[at]` is the character that opens it.
function skip(text, at) {
  const char = text[at];
  if (char === '/' && text[at + 1] === '*') {
    const end = text.indexOf('*/', at + 2);
    if (end < 0) throw new Error('an unclosed comment in the canvas styles');
    return end + 2;
  }
  if (char === '"' || char === "'") {
    for (let i = at + 1; i < text.length; i += 1) {
      if (text[i] === '\\') i += 1;
      else if (text[i] === char) return i + 1;
    }
    throw new Error('an unclosed string in the canvas styles');
  }
  const close = { '(': ')', '[': ']', '{': '}' }[char];
  if (!close) return at + 1;
  let i = at + 1;
  while (i < text.length && text[i] !== close) i = skip(text, i);
  if (i >= text.length) throw new Error(`an unclosed "${char}" in the canvas styles`);
  return i + 1;
}

// Splits `text` at the top-level occurrences of `separator` (outside comments, strings and brackets).
function splitTop(text, separator) {
  const parts = [];
  let start = 0;
  for (let i = 0; i < text.length;) {
    if (text[i] === separator) {
      parts.push(text.slice(start, i));
      start = i + 1;
      i += 1;
    } else {
      i = skip(text, i);
    }
  }
  parts.push(text.slice(start));
  return parts;
}

// Where the narrowing goes in one complex selector: before its pseudo-element, else at its end.
function narrowed(selector) {
  const plain = selector.replace(/\/\*[\s\S]*?\*\//g, '').trim().replace(/\s+/g, ' ');
  if (PAGE_STATES.has(plain)) return plain;
  for (let i = 0; i < plain.length;) {
    if (plain[i] === ':' && plain[i + 1] === ':') return `${plain.slice(0, i)}${WITHIN_CANVAS}${plain.slice(i)}`;
    i = skip(plain, i);
  }
  return `${plain}${WITHIN_CANVAS}`;
}

export function scopeCss(text) {
  let result = '';
  let at = 0;
  let prelude = 0;
  while (at < text.length) {
    const char = text[at];
    if (char === ';') {
      // A statement at-rule (@import, @charset): kept whole.
      result += text.slice(prelude, at + 1);
      at += 1;
      prelude = at;
    } else if (char === '{') {
      const head = text.slice(prelude, at);
      const end = skip(text, at);
      const body = text.slice(at + 1, end - 1);
      const atRule = /^\s*(?:\/\*[\s\S]*?\*\/\s*)*@([\w-]+)/.exec(head);
      if (atRule && GROUPING_RULES.has(atRule[1].toLowerCase())) {
        result += `${head}{${scopeCss(body)}}`;
      } else if (atRule) {
        result += `${head}{${body}}`;
      } else {
        const leading = /^\s*(?:\/\*[\s\S]*?\*\/\s*)*/.exec(head)[0];
        const selectors = splitTop(head.slice(leading.length), ',').map(narrowed);
        result += `${leading}${selectors.join(',\n')} {${body}}`;
      }
      at = end;
      prelude = at;
    } else if (char === '}') {
      throw new Error('an unmatched "}" in the canvas styles');
    } else {
      at = skip(text, at);
    }
  }
  return result + text.slice(prelude);
}
