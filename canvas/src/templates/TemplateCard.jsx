// A card of the template builder: its tab, its name, its standard facts, its fields (each dragged
// to reorder or onto another card; a picked field shows its editor), its menu and the "+" for the
// next card.
import { Handle, Position } from '@xyflow/react';
import { createContext, useContext } from 'react';
import { HANDLES } from '../flow-doc.js';
import { CanvasSelect } from '../shared/CanvasSelect.jsx';
import { Icon } from '../shared/icons.jsx';
import { pageRect } from '../shared/page.js';

export const BuilderContext = createContext(null);

// What is being dragged: a palette entry or a field of a card (HTML drag data stays text only).
let dragging = null;
export function startDrag(event, what) {
  dragging = what;
  event.dataTransfer.effectAllowed = 'copyMove';
  event.dataTransfer.setData('text/plain', 'rf-tpl');
}
export function endDrag() {
  dragging = null;
}

const lower = (text) => String(text || '').toLowerCase();

function dropOn(builder, cardKey, before) {
  return (event) => {
    if (!dragging) return;
    event.preventDefault();
    event.stopPropagation();
    const what = dragging;
    dragging = null;
    if (what.kind === 'move') builder.moveField(what.card, what.field, cardKey, before);
    else builder.addEntry(cardKey, what.entry, before);
  };
}

const allowDrop = (event) => {
  if (!dragging) return;
  event.preventDefault();
  event.dataTransfer.dropEffect = dragging.kind === 'move' ? 'move' : 'copy';
};

function DateValue({ field, onChange }) {
  const words = { date: 'Current date', time: 'Current time', datetime: 'Current date and time' }[field.type];
  return (
    <label className="rf-tpl-editor-row">
      <span>Value</span>
      <CanvasSelect value={field.auto_now ? 'now' : 'picked'} onChange={(value) => onChange({ auto_now: value === 'now' })}
        options={[{ value: 'picked', label: 'Picked by the person' }, { value: 'now', label: `${words} (can't be changed)` }]} />
    </label>
  );
}

// The editor of the picked field: its name, Required, Card title and what its type needs.
function FieldEditor({ field, card, builder }) {
  const change = (fields) => builder.updateField(card.key, field.key, fields);
  const required = builder.setup.alwaysRequired.includes(field.type);
  return (
    <div className="rf-tpl-editor nodrag" onClick={(event) => event.stopPropagation()}>
      <input className="rf-input" value={field.label || ''} maxLength={60} placeholder="Name this field" aria-label="Field name" autoFocus
        onChange={(event) => change({ label: event.target.value.slice(0, 60) })} />
      {field.type !== 'data' && !required ? (
        <label className="rf-tpl-check">
          <input type="checkbox" checked={!!field.required} onChange={(event) => change({ required: event.target.checked })} />Required
        </label>
      ) : null}
      {field.type === 'text' ? (
        <label className="rf-tpl-check">
          <input type="checkbox" checked={!!field.title} onChange={(event) => builder.makeTitle(card.key, field.key, event.target.checked)} />Card title
        </label>
      ) : null}
      {field.type === 'weight' || field.type === 'weighing' ? (
        <label className="rf-tpl-editor-row">
          <span>Unit</span>
          <CanvasSelect value={field.unit || 'kg'} options={builder.setup.units} onChange={(unit) => change({ unit })} />
        </label>
      ) : null}
      {field.type === 'dropdown' ? (
        <label className="rf-tpl-editor-row">
          <span>Choices</span>
          <input className="rf-input" defaultValue={(field.options || []).join(', ')} placeholder="Separate choices with commas, e.g. Small, Medium, Large"
            onChange={(event) => change({ options: event.target.value.split(',').map((choice) => choice.trim()).filter(Boolean) })} />
        </label>
      ) : null}
      {['date', 'time', 'datetime'].includes(field.type) ? <DateValue field={field} onChange={change} /> : null}
      <button type="button" className="btn btn-ghost-dark rf-tpl-remove-field" onClick={() => builder.removeField(card.key, field.key)}>
        <Icon name="trash" />Remove this field
      </button>
    </div>
  );
}

function FieldRow({ field, card, builder, picked, typeName }) {
  return (
    <div className={`rf-tpl-field nodrag${picked ? ' is-picked' : ''}`} draggable data-field={field.key}
      onDragStart={(event) => startDrag(event, { kind: 'move', card: card.key, field: field.key })} onDragEnd={endDrag}
      onDragOver={allowDrop} onDrop={dropOn(builder, card.key, field.key)}
      onClick={(event) => {
        event.stopPropagation();
        builder.pick(card.key, picked ? null : field.key);
      }}>
      <div className="rf-tpl-field-head">
        <Icon name="drag" className="rf-tpl-grip" />
        <span className="rf-tpl-field-name">{field.label || 'Untitled field'}</span>
        {field.required ? <span className="rf-required">*</span> : null}
        {field.title ? <span className="rf-tpl-chip">Title</span> : null}
        <span className="rf-tpl-field-type">{typeName}</span>
      </div>
      {picked ? <FieldEditor field={field} card={card} builder={builder} /> : null}
    </div>
  );
}

export function TemplateCard({ id, selected }) {
  const builder = useContext(BuilderContext);
  const card = builder.template.cards.find((entry) => entry.key === id);
  if (!card) return null;
  const type = builder.typeOf(card.type);
  const name = type ? type.label : card.type;
  const facts = builder.standardOf(card.type).filter((fact) => (card.standard || []).includes(fact.key));
  const followers = builder.followersOf(card);
  const root = card.type === builder.setup.root;
  const pickedField = builder.picked.card === card.key ? builder.picked.field : null;
  const openMenu = (event) => {
    event.stopPropagation();
    const box = pageRect(event.currentTarget);
    builder.openMenu({ x: Math.max(8, box.right - 180), y: box.bottom + 4, label: 'Card actions', trigger: event.currentTarget,
      items: [{ label: `Delete ${name}`, icon: 'trash', danger: true, disabled: !builder.canDelete(card), onSelect: () => builder.deleteCard(card.key) }] });
  };
  const addNext = (event) => {
    event.stopPropagation();
    if (followers.length === 1) {
      builder.addNext(card.key, followers[0].key);
      return;
    }
    const box = pageRect(event.currentTarget);
    builder.openMenu({ x: box.right + 6, y: box.top, label: 'Add the next card', trigger: event.currentTarget,
      items: followers.map((follower) => ({ label: follower.label, onSelect: () => builder.addNext(card.key, follower.key) })) });
  };
  return (
    <div className={`rf-card rf-card--${(type && type.colour) || 'teal'} rf-tpl-card${selected ? ' is-selected' : ''}`}
      onDragOver={allowDrop} onDrop={dropOn(builder, card.key, null)}>
      {root && builder.setup.kind !== 'board' ? null : <Handle type="target" id={HANDLES.in} position={Position.Left} isConnectable={false} />}
      <Handle type="source" id={HANDLES.templateOut} position={Position.Right} isConnectable={false} />
      <div className="rf-card-tab"><span className="rf-card-kind">{name}</span></div>
      <button type="button" className="rr-menu-button rf-tpl-menu nodrag" aria-label="Card actions" title="Card actions" onClick={openMenu}>
        <Icon name="three-dots" />
      </button>
      {builder.setup.named(card.type) ? (
        <input className="rf-input rf-tpl-card-name nodrag" value={card.label || ''} maxLength={150} placeholder={`Name this ${lower(name)}`}
          aria-label={`Name this ${lower(name)}`} onChange={(event) => builder.renameCard(card.key, event.target.value)} />
      ) : null}
      {facts.length ? (
        <dl className="rf-tpl-facts">
          {facts.map((fact) => (
            <div key={fact.key} className="rf-tpl-fact">
              <dt>{fact.label}</dt>
              <dd>
                <button type="button" className="rf-tpl-x nodrag" title={`Remove ${fact.label} from this card`} aria-label={`Remove ${fact.label} from this card`}
                  onClick={(event) => {
                    event.stopPropagation();
                    builder.hideStandard(card.key, fact.key);
                  }}>×</button>
              </dd>
            </div>
          ))}
        </dl>
      ) : null}
      <div className="rf-tpl-fields" onDragOver={allowDrop} onDrop={dropOn(builder, card.key, null)}>
        {(card.fields || []).map((field) => (
          <FieldRow key={field.key} field={field} card={card} builder={builder} picked={pickedField === field.key} typeName={builder.fieldTypeName(field)} />
        ))}
        {(card.fields || []).length ? null : <div className="rf-tpl-empty">Drag fields here</div>}
      </div>
      {followers.length && !builder.readOnly ? (
        <button type="button" className="rf-tpl-next nodrag" onClick={addNext}
          title={followers.length === 1 ? `Add ${followers[0].label}` : 'Add the next card'}
          aria-label={followers.length === 1 ? `Add ${followers[0].label}` : 'Add the next card'}>+</button>
      ) : null}
    </div>
  );
}
