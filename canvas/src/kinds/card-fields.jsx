// The fields of a board or example card as a person fills them in; each change saves the card's
// values. A rating is 1 to 5 stars; a second click on the chosen star clears it.
import { CanvasSelect } from '../shared/CanvasSelect.jsx';

const STARS = [1, 2, 3, 4, 5];
const INPUT_TYPES = { number: 'number', weight: 'number', percent: 'number', date: 'date', time: 'time', datetime: 'datetime-local' };

export const emptyValue = (value) => value === null || value === undefined || value === '' || (Array.isArray(value) && !value.length);

// True when a required field of the card has no value.
export const requiredLeft = (fields = [], values = {}) => fields.some((field) => field && field.required && emptyValue(values[field.key]));

function Rating({ value, editable, onSave }) {
  const chosen = Number(value) || 0;
  return (
    <div className="rf-rating nodrag" role="radiogroup" aria-label="Rating">
      {STARS.map((star) => (
        <button key={star} type="button" role="radio" aria-checked={chosen === star} aria-label={`${star} of 5`} disabled={!editable}
          className={`rf-star${star <= chosen ? ' is-on' : ''}`} onClick={() => onSave(chosen === star ? null : star)}>★</button>
      ))}
    </div>
  );
}

function Control({ field, value, editable, onSave }) {
  if (field.type === 'rating') return <Rating value={value} editable={editable} onSave={onSave} />;
  if (field.type === 'yes_no') {
    return (
      <CanvasSelect options={[{ value: '', label: '' }, { value: 'yes', label: 'Yes' }, { value: 'no', label: 'No' }]}
        value={value === true ? 'yes' : value === false ? 'no' : ''} disabled={!editable}
        onChange={(next) => onSave(next === 'yes' ? true : next === 'no' ? false : null)} />
    );
  }
  if (field.type === 'dropdown') {
    return (
      <CanvasSelect options={[{ value: '', label: '' }, ...(field.options || []).map((option) => ({ value: option, label: option }))]}
        value={value ?? ''} disabled={!editable} onChange={(next) => onSave(next || null)} />
    );
  }
  const shown = emptyValue(value) ? '' : String(value);
  const numeric = INPUT_TYPES[field.type] === 'number';
  const Tag = field.type === 'long_text' ? 'textarea' : 'input';
  return (
    <Tag key={shown} className="rf-input nodrag" defaultValue={shown} disabled={!editable || !!field.auto_now}
      type={Tag === 'input' ? INPUT_TYPES[field.type] || 'text' : undefined} step={numeric ? 'any' : undefined} min={numeric ? '0' : undefined}
      onKeyDown={(event) => {
        if (event.key === 'Enter' && Tag === 'input') event.currentTarget.blur();
      }}
      onBlur={(event) => {
        const text = event.currentTarget.value.trim();
        const next = text === '' ? null : numeric ? (Number.isFinite(Number(text)) ? Number(text) : null) : text;
        if (next !== (emptyValue(value) ? null : value)) onSave(next);
      }} />
  );
}

export function CardFields({ fields = [], values = {}, editable, onSave }) {
  if (!fields.length) return null;
  return (
    <div className="rf-card-fields">
      {fields.map((field) => (
        <div key={field.key} className="rf-card-field">
          <span className="rr-field-label">
            {field.label || field.key}
            {field.required ? <span className="rf-required"> *</span> : null}
          </span>
          <Control field={field} value={values[field.key]} editable={editable} onSave={(value) => onSave(field.key, value)} />
          {field.type === 'weight' && field.unit ? <span className="rf-field-hint">{field.unit}</span> : null}
        </div>
      ))}
    </div>
  );
}
