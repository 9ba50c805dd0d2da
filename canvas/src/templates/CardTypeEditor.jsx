// Editing one card type: its name, colour, role, who may add it, its statuses, what follows it,
// what it merges into, its card menu and its actions (menu items and automatic jobs).
import { useState } from 'react';
import { CanvasSelect } from '../shared/CanvasSelect.jsx';
import { HeldButton } from '../shared/HeldButton.jsx';
import { Icon } from '../shared/icons.jsx';
import { canAddStatus, canDeleteType, MAX_JOBS, MAX_MENU_ITEMS, newCardType, newStatus, randomBase36, withTones } from './model.js';

export const DEFAULT_COLOURS = ['teal', 'orange', 'violet', 'blue', 'green', 'amber', 'rose', 'slate'];
const MENU_FLAGS = [['status', 'Change status'], ['duplicate', 'Duplicate'], ['delete', 'Delete'], ['merge', 'Merge'], ['add_next', 'Add next card']];
const CHAINED_FLAGS = ['merge', 'add_next'];

// Service lists may hold texts or {key, label} objects.
const choice = (entry) => (entry && typeof entry === 'object' ? { key: String(entry.key ?? entry.value ?? ''), label: String(entry.label ?? entry.key ?? '') } : { key: String(entry), label: String(entry) });

// The canvas's list select of `entries` ({key, label}) after an empty first entry that reads `none`.
function ChoiceSelect({ none, entries, value, disabled = false, onChange }) {
  return (
    <CanvasSelect placeholder={none} value={value || ''} disabled={disabled} onChange={onChange}
      options={[{ value: '', label: none }, ...entries.map((entry) => ({ value: entry.key, label: entry.label }))]} />
  );
}

// The card type's menu items and jobs as one list of rows.
function rowsOf(type) {
  return [
    ...(type.menu_items || []).map((item) => ({ row: 'menu', key: item.key, label: item.label || '', action: item.action || '', status: item.status || '' })),
    ...(type.jobs || []).map((job) => ({ row: 'job', when: job.when || 'added', action: job.action || '' })),
  ];
}

function typeOfRows(type, rows) {
  const menu = rows.filter((row) => row.row === 'menu').map((row) => {
    const item = { key: row.key, label: row.label };
    if (row.action) item.action = row.action;
    if (row.status) item.status = row.status;
    return item;
  });
  const jobs = rows.filter((row) => row.row === 'job').map((row) => ({ when: row.when, action: row.action }));
  return { ...type, menu_items: menu, jobs };
}

function ActionRow({ row, statuses, actions, onChange, onRemove, menuFull, jobsFull }) {
  const when = row.row === 'menu' ? 'menu' : row.when;
  const setWhen = (value) => {
    if (value === 'menu') onChange({ row: 'menu', key: row.key || `item_${randomBase36(6)}`, label: row.label || '', action: row.action, status: row.status || '' });
    else onChange({ row: 'job', when: value, action: row.action });
  };
  return (
    <div className="rf-tpl-action">
      {row.row === 'menu' ? (
        <label className="rf-tpl-editor-row"><span>Name</span>
          <input className="rf-input" value={row.label} maxLength={30} placeholder="e.g. Move to Vault" onChange={(event) => onChange({ ...row, label: event.target.value.slice(0, 30) })} />
        </label>
      ) : null}
      <label className="rf-tpl-editor-row"><span>When</span>
        <CanvasSelect value={when} onChange={setWhen} options={[
          { value: 'menu', label: 'From the card menu', disabled: row.row !== 'menu' && menuFull },
          { value: 'added', label: 'The card is added', disabled: row.row !== 'job' && jobsFull },
          ...statuses.map((status) => ({ value: `status:${status.key}`, label: `It reaches ${status.label || '…'}`, disabled: row.row !== 'job' && jobsFull })),
        ]} />
      </label>
      <label className="rf-tpl-editor-row"><span>Do</span>
        <ChoiceSelect none={row.row === 'menu' ? 'Nothing else' : 'Pick an action'} entries={actions} value={row.action}
          onChange={(action) => onChange({ ...row, action })} />
      </label>
      {row.row === 'menu' ? (
        <label className="rf-tpl-editor-row"><span>Then</span>
          <ChoiceSelect none="Keeps its status" entries={statuses.map((status) => ({ key: status.key, label: `Moves to ${status.label || '…'}` }))}
            value={row.status} onChange={(status) => onChange({ ...row, status })} />
        </label>
      ) : null}
      <button type="button" className="rf-tpl-x" title="Remove this action" aria-label="Remove this action" onClick={onRemove}>×</button>
    </div>
  );
}

// `type`: the type to change, or null for a new one. `meta`: the service's actions, roles and
// colours. `onSave(type, after)` and `onDelete(type)` answer true when they went through.
export function CardTypeEditor({ type, types, meta, setup, onSave, onDelete, onClose }) {
  const colours = (meta.colours || []).map((entry) => choice(entry).key).filter(Boolean);
  const [draft, setDraft] = useState(() => (type ? structuredClone(type) : { ...newCardType('', types, colours), label: '' }));
  const [rows, setRows] = useState(() => rowsOf(type || {}));
  const [after, setAfter] = useState('');
  const [busy, setBusy] = useState(false);
  const isNew = !type;
  const builtIn = !!draft.built_in;
  const others = types.filter((entry) => entry.key !== draft.key);
  const roles = (meta.roles || []).map(choice);
  const actions = (meta.actions || []).map(choice);
  const set = (fields) => setDraft((current) => ({ ...current, ...fields }));
  const statuses = draft.statuses || [];
  const setStatuses = (list) => set({ statuses: withTones(list) });
  const audience = draft.audience || [];
  const menuCount = rows.filter((row) => row.row === 'menu').length;
  const jobCount = rows.length - menuCount;
  const addAction = () => {
    if (menuCount < MAX_MENU_ITEMS) setRows([...rows, { row: 'menu', key: `item_${randomBase36(6)}`, label: '', action: '', status: '' }]);
    else if (jobCount < MAX_JOBS) setRows([...rows, { row: 'job', when: 'added', action: '' }]);
  };
  const save = async () => {
    setBusy(true);
    const done = await onSave(typeOfRows(draft, rows), isNew ? after : '');
    if (!done) setBusy(false);
  };
  // Without chaining the card menu offers no merge and no next card; what follows a type and
  // what it merges into are still set here.
  const flags = MENU_FLAGS.filter(([key]) => setup.chaining || !CHAINED_FLAGS.includes(key));
  return (
    <div className="rf-tpl-type-backdrop" onClick={(event) => event.target === event.currentTarget && onClose()}>
      <div className="rf-tpl-type-editor" role="dialog" aria-modal="true" aria-label={isNew ? 'New card type' : `Card type ${type.label}`}>
        <h3 className="rf-dialog-title">{isNew ? 'New card type' : type.label}</h3>
        <div className="rf-tpl-type-body">
          <label className="rf-field"><span className="rf-field-label">Name</span>
            <input className="rf-input" value={draft.label || ''} maxLength={40} placeholder="e.g. Smelting" disabled={builtIn}
              onChange={(event) => set({ label: event.target.value.slice(0, 40) })} />
          </label>
          <div className="rf-field"><span className="rf-field-label">Colour</span>
            <div className="rf-tpl-colours" role="radiogroup" aria-label="Colour">
              {(colours.length ? colours : DEFAULT_COLOURS).map((colour) => (
                <button key={colour} type="button" role="radio" aria-checked={draft.colour === colour} aria-label={colour} title={colour}
                  className={`rf-tpl-colour rf-card--${colour}${draft.colour === colour ? ' is-on' : ''}`} onClick={() => set({ colour })} />
              ))}
            </div>
          </div>
          <label className="rf-field"><span className="rf-field-label">What it does</span>
            <ChoiceSelect none="Just records information" entries={roles} value={draft.role} disabled={builtIn} onChange={(role) => set({ role })} />
          </label>
          <div className="rf-field"><span className="rf-field-label">Who can add it</span>
            {setup.teams.map((team) => (
              <label key={team.id} className="rf-tpl-check">
                <input type="checkbox" checked={audience.includes(team.id)}
                  onChange={(event) => set({ audience: event.target.checked ? [...audience, team.id] : audience.filter((id) => id !== team.id) })} />
                {team.name}
              </label>
            ))}
            <span className="rf-field-hint">{audience.length ? 'Only these teams can add it.' : 'Every team can add it.'}</span>
          </div>
          <div className="rf-field"><span className="rf-field-label">Statuses</span>
            {statuses.map((status, index) => (
              <div key={status.key} className="rf-tpl-status">
                <input className="rf-input" value={status.label} maxLength={40} aria-label={`Status ${index + 1}`}
                  onChange={(event) => setStatuses(statuses.map((entry) => (entry.key === status.key ? { ...entry, label: event.target.value.slice(0, 40) } : entry)))} />
                <button type="button" className="rf-tpl-x" title="Remove this status" aria-label="Remove this status" disabled={statuses.length <= 1}
                  onClick={() => setStatuses(statuses.filter((entry) => entry.key !== status.key))}>×</button>
              </div>
            ))}
            {canAddStatus(draft)
              ? <button type="button" className="btn" onClick={() => setStatuses([...statuses, newStatus('')])}><Icon name="plus" />Add Status</button>
              : <span className="rf-field-hint">A card type can have up to 8 statuses.</span>}
          </div>
          {isNew ? (
            <label className="rf-field"><span className="rf-field-label">Comes after</span>
              <ChoiceSelect none="None" entries={others} value={after} onChange={setAfter} />
            </label>
          ) : (
            <label className="rf-field"><span className="rf-field-label">Next card</span>
              <ChoiceSelect none="None" entries={others} value={draft.next} onChange={(next) => set({ next: next || null })} />
            </label>
          )}
          <label className="rf-field"><span className="rf-field-label">Merges into</span>
            <ChoiceSelect none="None" entries={others} value={Array.isArray(draft.merge_into) ? draft.merge_into[0] : draft.merge_into}
              onChange={(merge) => set({ merge_into: merge || null })} />
          </label>
          <div className="rf-field"><span className="rf-field-label">Card menu</span>
            {flags.map(([key, label]) => (
              <label key={key} className="rf-tpl-check">
                <input type="checkbox" checked={!!(draft.menu || {})[key]} onChange={(event) => set({ menu: { ...(draft.menu || {}), [key]: event.target.checked } })} />{label}
              </label>
            ))}
          </div>
          <div className="rf-field"><span className="rf-field-label">Card actions</span>
            {rows.map((row, index) => (
              <ActionRow key={row.key || `job-${index}`} row={row} statuses={statuses} actions={actions}
                menuFull={menuCount >= MAX_MENU_ITEMS} jobsFull={jobCount >= MAX_JOBS}
                onChange={(next) => setRows(rows.map((entry, at) => (at === index ? next : entry)))}
                onRemove={() => setRows(rows.filter((_, at) => at !== index))} />
            ))}
            {menuCount < MAX_MENU_ITEMS || jobCount < MAX_JOBS
              ? <button type="button" className="btn" onClick={addAction}><Icon name="plus" />Add Action</button>
              : <span className="rf-field-hint">A card type can have up to 8 menu actions and 8 automatic ones.</span>}
          </div>
        </div>
        <div className="rf-dialog-actions">
          {!isNew && canDeleteType(draft) ? <button type="button" className="btn btn-danger rf-tpl-delete-type" onClick={() => onDelete(type)}>Delete</button> : null}
          <button type="button" className="btn btn-ghost-dark" onClick={onClose}>Cancel</button>
          <HeldButton className="btn btn-primary" held={busy} onPress={save}>Save</HeldButton>
        </div>
      </div>
    </div>
  );
}
