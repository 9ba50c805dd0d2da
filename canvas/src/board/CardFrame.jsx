// The look every card shares: the tab above its top edge (kind and icon), the status chip above
// its right edge, the title and the body; the tone sets its colours.
import { Icon } from '../shared/icons.jsx';

// The status chip's icon by the status's tone.
export const STATUS_ICONS = { open: 'clock', running: 'play', done: 'check-circle' };

// `status`: { label, tone } with tone "done", "running" or "open". The body opens with the head:
// the card's icon in a square tinted with its tone, and its title.
// The face is marked `nokey`: keys pressed on its buttons, fields and list selects are theirs, and
// React Flow neither selects nor moves the card for them (nor deletes it for Delete).
export function CardFrame({ tone, kindLabel, icon, title, status, selected, done, className = '', children }) {
  const classes = ['rf-card', 'nokey'];
  if (tone) classes.push(`rf-card--${tone}`);
  if (done) classes.push('is-done');
  if (selected) classes.push('is-selected');
  if (className) classes.push(className);
  return (
    <div className={classes.join(' ')}>
      <div className="rf-card-tab">
        {icon ? <Icon name={icon} /> : null}
        <span className="rf-card-kind">{kindLabel}</span>
      </div>
      {status && status.label ? (
        <span className={`rf-card-status rf-card-status--${status.tone || 'open'}`}>
          <Icon name={STATUS_ICONS[status.tone] || STATUS_ICONS.open} />
          {status.label}
        </span>
      ) : null}
      <div className="rf-card-head">
        {icon ? <span className="rf-card-head-icon"><Icon name={icon} /></span> : null}
        <div className="rf-card-title">{title}</div>
      </div>
      {children ? <div className="rf-card-body">{children}</div> : null}
    </div>
  );
}
