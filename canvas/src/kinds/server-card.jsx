// The face of a board or example card: its frame and status chip, the title renamed by a double
// click, the actions menu, the standard facts, the fields and the "+" exit that adds the next card.
import { createContext, useContext, useState } from 'react';
import { CardFrame } from '../board/CardFrame.jsx';
import { CardHandles } from '../board/CardNode.jsx';
import { formatTime } from '../shared/format.js';
import { Icon } from '../shared/icons.jsx';
import { openMenu } from '../shared/menu.js';
import { pageRect } from '../shared/page.js';
import { CardFields } from './card-fields.jsx';

// What every card of a server kind reads: the kind (looks, facts, menu, status), whether the board
// can be changed, the users map, the record and the canvas's operations.
export const KindContext = createContext(null);

const TITLE_LIMIT = 150;

function Title({ label, editable, renaming, onRename, onStop, onStart }) {
  if (renaming) {
    return (
      <input className="rf-input rf-card-rename nodrag" defaultValue={label || ''} maxLength={TITLE_LIMIT} autoFocus aria-label="Card name"
        onKeyDown={(event) => {
          if (event.key === 'Enter') {
            event.preventDefault();
            onRename(event.currentTarget.value.trim().slice(0, TITLE_LIMIT));
          }
          if (event.key === 'Escape') {
            event.preventDefault();
            event.stopPropagation();
            onStop();
          }
        }}
        onBlur={(event) => onRename(event.currentTarget.value.trim().slice(0, TITLE_LIMIT))} />
    );
  }
  return (
    <span className={`rf-card-name${label ? '' : ' is-empty'}`} title={editable ? 'Double-click to rename' : undefined}
      onDoubleClick={editable ? onStart : undefined}>
      {label || 'Untitled card'}
    </span>
  );
}

export function ServerCard({ id, type, data, selected }) {
  const kind = useContext(KindContext);
  const [renaming, setRenaming] = useState(false);
  const look = kind.lookOf(type);
  const editable = kind.writable();
  const status = kind.statusOf(type, data);
  const facts = kind.factsOf(type, data);
  const root = look.root === true;
  const rename = (label) => {
    setRenaming(false);
    if (label !== (data.label || '')) kind.updateNode(id, { label });
  };
  const showMenu = (event) => {
    event.stopPropagation();
    const box = pageRect(event.currentTarget);
    const items = kind.menuOf(type, data, { rename: () => setRenaming(true), id });
    openMenu({ right: box.right, y: box.bottom + 4, label: 'Card actions', trigger: event.currentTarget, items });
  };
  return (
    <>
      <CardHandles connectable={editable} sides={!root} onAdd={editable ? () => kind.addNext(id) : null} addLabel={kind.nextWords} />
      <CardFrame className="rf-server-card" tone={look.tone} kindLabel={look.label} icon={look.icon} status={status} selected={selected} done={status && status.tone === 'done'}
        title={<Title label={data.label} editable={editable && !root} renaming={renaming} onRename={rename} onStop={() => setRenaming(false)}
          onStart={() => setRenaming(true)} />}>
        {editable && !root ? (
          <button type="button" className="rr-menu-button rf-card-actions nodrag" aria-label="Actions" title="Actions" onClick={showMenu}>
            <Icon name="three-dots" />
          </button>
        ) : null}
        {facts.length ? (
          <dl className="rf-facts">
            {facts.map((fact) => (
              <div key={fact.key} className="rf-fact"><dt>{fact.label}</dt><dd>{fact.value || '—'}</dd></div>
            ))}
          </dl>
        ) : null}
        <CardFields fields={data.fields || []} values={data.values || {}} editable={editable}
          onSave={(key, value) => {
            const values = { ...(data.values || {}) };
            if (value === null) delete values[key];
            else values[key] = value;
            kind.updateNode(id, { values });
          }} />
      </CardFrame>
    </>
  );
}

// The facts Added and By of a card, as far as the card shows them.
export function addedFacts(data, users) {
  const shown = Array.isArray(data.standard) ? data.standard : [];
  const facts = [];
  if (shown.includes('added')) facts.push({ key: 'added', label: 'Added', value: data.addedAt ? formatTime(data.addedAt) : '' });
  if (shown.includes('by')) facts.push({ key: 'by', label: 'By', value: data.addedBy ? users[data.addedBy] || String(data.addedBy) : '' });
  return facts;
}
