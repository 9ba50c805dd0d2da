// The builder's palette: the card types, the standard facts the picked card hides, the columns of
// each source, the custom fields and the blocks; an entry is dragged onto a card or clicked to add
// it to the picked card.
import { Icon } from '../shared/icons.jsx';
import { endDrag, startDrag } from './TemplateCard.jsx';

function Entry({ entry, label, title, builder }) {
  return (
    <button type="button" className="rf-tpl-entry" draggable title={title || label}
      onDragStart={(event) => startDrag(event, { kind: 'add', entry })} onDragEnd={endDrag}
      onClick={() => builder.addToPicked(entry)}>
      <Icon name="drag" className="rf-tpl-grip" />{label}
    </button>
  );
}

function Section({ title, hint, children }) {
  return (
    <section className="rf-tpl-section">
      <h4>{title}</h4>
      {hint ? <p className="rf-tpl-hint">{hint}</p> : null}
      <div className="rf-tpl-entries">{children}</div>
    </section>
  );
}

export function Palette({ builder }) {
  const { setup, types, picked } = builder;
  const card = builder.template.cards.find((entry) => entry.key === picked.card);
  const cardName = card ? String(builder.typeOf(card.type)?.label || card.type).toLowerCase() : '';
  const hidden = card ? builder.standardOf(card.type).filter((fact) => !(card.standard || []).includes(fact.key)) : [];
  return (
    <aside className="rf-tpl-palette" aria-label="Palette">
      <Section title="Card Types">
        {types.map((type) => (
          <div key={type.key} className="rf-tpl-type">
            <button type="button" className={`rf-tpl-type-add rf-card--${type.colour || 'teal'}`} title={`Add ${type.label}`} onClick={() => builder.addCardOfType(type.key)}>
              <span className="rf-tpl-swatch" />{type.label}
            </button>
            <button type="button" className="rf-tpl-type-edit" title={`Change ${type.label}`} aria-label={`Change ${type.label}`} onClick={() => builder.editType(type)}>
              <Icon name="pen" />
            </button>
          </div>
        ))}
        <button type="button" className="btn rf-tpl-new-type" onClick={() => builder.editType(null)}><Icon name="plus" />Add Card</button>
      </Section>
      {hidden.length ? (
        <Section title="Standard Details">
          {hidden.map((fact) => (
            <Entry key={fact.key} entry={{ kind: 'standard', key: fact.key, label: fact.label }} label={fact.label}
              title={`Show ${fact.label} on this ${cardName} again`} builder={builder} />
          ))}
        </Section>
      ) : null}
      {setup.sources.map((source) => (
        <Section key={source.key} title={source.label} hint={`Columns of ${source.label} in your app. Drag one into a card and the card shows its value.`}>
          {source.columns.map((column) => (
            <Entry key={column.key} entry={{ kind: 'data', source: source.key, column: column.key, label: column.label }} label={column.label} builder={builder} />
          ))}
        </Section>
      ))}
      <Section title="Custom Fields" hint={card ? '' : 'Pick a card first, then click a field to add it there.'}>
        {setup.fields.map((field) => <Entry key={field.type} entry={{ kind: 'field', type: field.type, label: field.label }} label={field.label} builder={builder} />)}
      </Section>
      {setup.blocks.length ? (
        <Section title={setup.blocksTitle}>
          {setup.blocks.map((block) => <Entry key={block.type} entry={{ kind: 'block', type: block.type, label: block.label }} label={block.label} builder={builder} />)}
        </Section>
      ) : null}
    </aside>
  );
}
