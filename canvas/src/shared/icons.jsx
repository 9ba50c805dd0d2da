// The canvas's icons: masks of the SVG files under /flow/static/icons/ (the stylesheet has one
// rule per name).
export const ICONS = [
  'balance', 'boxes', 'calendar', 'calendar-clock', 'chart-line', 'check-circle', 'chevron-down', 'clock', 'close',
  'copy', 'drag', 'equipment', 'flame', 'flask', 'history', 'info', 'layers', 'levels', 'notes', 'package',
  'package-open', 'pen', 'play', 'plus', 'refresh', 'rotate-left', 'scale', 'search', 'send', 'tag', 'template',
  'three-dots', 'trash', 'user-check',
];

export function iconClass(name) {
  return `ui-icon ui-icon--${name}`;
}

export function Icon({ name, className = '' }) {
  return <span className={className ? `${iconClass(name)} ${className}` : iconClass(name)} aria-hidden="true" />;
}
