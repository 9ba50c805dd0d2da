// Number and time texts shared by every canvas kind.

// A number in the reader's locale with at most 3 fraction digits, then the unit when given.
export function formatNumber(value, unit) {
  if (value === null || value === undefined || value === '') return '—';
  const number = Number(value);
  if (!Number.isFinite(number)) return '—';
  const text = number.toLocaleString(undefined, { maximumFractionDigits: 3 });
  return unit ? `${text} ${unit}` : text;
}

function dateOf(value) {
  if (value === null || value === undefined || value === '') return null;
  const date = typeof value === 'number' ? new Date(value * 1000) : new Date(String(value));
  return Number.isNaN(date.getTime()) ? null : date;
}

// A point in time: epoch seconds when a number, else a date text.
export function formatTime(value) {
  const date = dateOf(value);
  if (!date) return '—';
  return date.toLocaleString(undefined, {
    month: 'short', day: 'numeric', year: 'numeric', hour: '2-digit', minute: '2-digit',
  });
}

// When a version was made (epoch seconds); the year only when it is not this one.
export function formatVersionTime(seconds, now = new Date()) {
  const date = typeof seconds === 'number' ? dateOf(seconds) : null;
  if (!date) return 'an earlier time';
  const options = { month: 'long', day: 'numeric', hour: 'numeric', minute: '2-digit' };
  if (date.getFullYear() !== now.getFullYear()) options.year = 'numeric';
  return date.toLocaleString(undefined, options);
}

// Board positions are kept to one decimal.
export function roundPosition(value) {
  return Math.round(Number(value) * 10) / 10;
}
