// How Hardware & Legal writes a time, in every section it draws (the list, the file chooser, the
// audit log, the tamper warning, the rules, Diagnostics): the locale's numeric day, short month,
// numeric year and two-digit hour, minute and second. A number is milliseconds since the epoch, a
// text what a Date reads; none, or one that reads as no time, is "—".
export function timeText(value) {
  if (value === null || value === undefined || value === '') return '—';
  const date = new Date(typeof value === 'number' ? value : String(value));
  if (!Number.isFinite(date.getTime())) return '—';
  return date.toLocaleString(undefined, {
    day: 'numeric', month: 'short', year: 'numeric', hour: '2-digit', minute: '2-digit', second: '2-digit',
  });
}
