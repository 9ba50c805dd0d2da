// The values list cells sort by. A cell shows its value in the locale's words ("01:05 PM",
// "17 Dec", "1.200 kg"), which need not sort in the value's own order; the screen that draws the row
// has the value itself and writes it, in one of these forms, into the cell's data-sort-value for the
// list tables to sort by. Each gives '' for no value (the cell then sorts with the empty ones).

function dateOf(value) {
  if (value === null || value === undefined || value === '') return null;
  const date = value instanceof Date ? value : new Date(typeof value === 'number' ? value : String(value));
  return Number.isFinite(date.getTime()) ? date : null;
}

const two = (n) => String(n).padStart(2, '0');

// An instant (a Date, milliseconds since the epoch, or a text a Date reads), as its ISO time.
export function momentSort(value) {
  const date = dateOf(value);
  return date ? date.toISOString() : '';
}

// The local day of an instant, year first: "2026-12-17".
export function daySort(value) {
  const date = dateOf(value);
  return date ? `${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())}` : '';
}

// The local time of day of an instant, on the 24-hour clock: "13:05:09".
export function clockSort(value) {
  const date = dateOf(value);
  return date ? `${two(date.getHours())}:${two(date.getMinutes())}:${two(date.getSeconds())}` : '';
}

// A number (a weight in kilograms, a count), written plainly: "1200.5". Rounded to six decimals as
// the lists show weights (to a milligram), so two weights shown alike sort alike.
export function numberSort(value) {
  if (value === null || value === undefined || value === '') return '';
  const number = Number(value);
  return Number.isFinite(number) ? String(Math.round(number * 1e6) / 1e6) : '';
}

// The attribute for a template's cell: ` data-sort-value="…"`, or nothing for no value.
export function sortAttr(text) {
  return text === '' ? '' : ` data-sort-value="${text}"`;
}
