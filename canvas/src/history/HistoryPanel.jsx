// The version history side panel: the versions by day with what each changed and who changed it,
// a version shown on the board, named, or restored as a new version.
import { useEffect, useMemo, useRef, useState } from 'react';
import { api } from '../service.js';
import { confirmDialog, formDialog } from '../shared/dialogs.js';
import { leaveToPart, useFocusBackOnClose, useFocusToPartOnGo } from '../shared/focus.js';
import { formatVersionTime } from '../shared/format.js';
import { Icon } from '../shared/icons.jsx';
import { openMenu } from '../shared/menu.js';
import { pageRect } from '../shared/page.js';
import { toast } from '../shared/toast.js';
import { authorColour, authorText, changeCount, dayHeading, describeVersions } from './describe.js';

export const EMPTY_HISTORY = 'No changes yet. Each time someone works on this canvas, a version is kept here.';
const NAME_MESSAGE = 'A named version is easy to find again, and changes after it start a new version.';

// Names a version (an empty name takes it off); answers whether it was named.
export async function nameVersion(flowId, version, name) {
  const clearing = name === '';
  try {
    const answer = await api.nameVersion(flowId, version.seq, name);
    toast(answer.message || (clearing ? 'Name taken off.' : 'Version named.'), 'success');
    return true;
  } catch (failure) {
    toast(failure.message, 'error');
    return false;
  }
}

async function askName(version) {
  const title = version.name ? 'Rename Version' : 'Name This Version';
  const values = await formDialog({
    title, message: NAME_MESSAGE, confirmLabel: 'Save',
    fields: [{ key: 'name', label: 'Version Name', required: true, value: version.name || '' }],
  });
  if (!values) return null;
  const name = String(values.name ?? '').trim();
  return name || null;
}

export async function confirmRestore(version) {
  return confirmDialog({
    title: 'Restore This Version?',
    message: `The canvas goes back to how it was on ${formatVersionTime(version.at)}. This is saved as a new version, so every version after it stays in the history and can be restored too.`,
    confirmLabel: 'Restore',
  });
}

function VersionRow({ version, lines, users, selected, open, onToggle, onShow, actions }) {
  const described = lines || { lines: [], more: '' };
  const author = authorText(users, version.created_by, version.via);
  const showCount = !open || described.lines.length === 0;
  const activate = (event) => {
    if (event.target.closest('.rf-version-toggle, .rf-version-menu')) return;
    onShow(version);
  };
  const key = (event) => {
    if ((event.key === 'Enter' || event.key === ' ') && event.target === event.currentTarget) {
      event.preventDefault();
      onShow(version);
    }
  };
  return (
    <li className={`rf-version${selected ? ' is-selected' : ''}${open ? ' is-open' : ''}`} role="button" tabIndex={0}
      aria-pressed={selected} onClick={activate} onKeyDown={key} data-seq={version.seq}>
      <div className="rf-version-head">
        <button type="button" className="rf-version-toggle" onClick={() => onToggle(version.seq)}
          aria-expanded={open} title={open ? 'Hide the changes' : 'Show the changes'} aria-label={open ? 'Hide the changes' : 'Show the changes'}>
          <Icon name="chevron-down" />
        </button>
        <div className="rf-version-main">
          {version.name ? <div className="rf-version-name">{version.name}</div> : null}
          <div className="rf-version-time">
            {formatVersionTime(version.at)}
            {version.current ? <span className="rf-version-tag">Current Version</span> : null}
          </div>
          <div className="rf-version-author">
            <span className="rf-version-dot" style={{ background: authorColour(version.created_by, version.via) }} />
            <span>{author}</span>
          </div>
          {showCount ? <div className="rf-version-count">{changeCount(version.count)}</div> : null}
        </div>
        {actions.length ? (
          <button type="button" className="rf-version-menu" aria-label="Version actions" title="Version actions"
            onClick={(event) => {
              const box = pageRect(event.currentTarget);
              openMenu({ x: box.left, y: box.bottom + 4, items: actions, label: 'Version actions', trigger: event.currentTarget });
            }}>
            <Icon name="three-dots" />
          </button>
        ) : null}
      </div>
      {open && described.lines.length ? (
        <ul className="rf-version-lines">
          {described.lines.map((line, index) => (
            <li key={index} className={line.undone ? 'is-undone' : undefined}>{line.text}</li>
          ))}
          {described.more ? <li className="rf-version-more">{described.more}</li> : null}
        </ul>
      ) : null}
    </li>
  );
}

// `editor`: the board's preview operations (showVersion, leaveVersion, restoreVersion, preview).
export function HistoryPanel({ flowId, version, users, canWrite, closed, kindText, editor, onClose }) {
  // The list read last, with the flow it belongs to: a new version of the same flow is read while
  // the list shown stays (its open rows, a menu of one of them); another flow starts empty.
  const [read, setRead] = useState(null);
  const [error, setError] = useState('');
  const [reloads, setReloads] = useState(0);
  const [open, setOpen] = useState(() => new Set());
  const answer = read && read.flowId === flowId ? read.answer : null;
  const panelRef = useRef(null);
  useFocusBackOnClose(panelRef);

  useEffect(() => {
    let live = true;
    setError('');
    api.versions(flowId).then((fresh) => live && setRead({ flowId, answer: fresh }), (failure) => live && setError(failure.message));
    return () => {
      live = false;
    };
  }, [flowId, version, reloads]);

  const people = useMemo(() => ({ ...((answer && answer.users) || {}), ...(users || {}) }), [answer, users]);
  const lines = useMemo(() => (answer ? describeVersions(answer, kindText ? kindText() : null) : new Map()), [answer, kindText]);
  const versions = (answer && Array.isArray(answer.versions) && answer.versions) || [];
  const mayRestore = canWrite && !closed;
  const shownSeq = editor.preview ? editor.preview.version.seq : (versions.find((entry) => entry.current) || {}).seq;

  const toggle = (seq) => setOpen((current) => {
    const next = new Set(current);
    if (next.has(seq)) next.delete(seq);
    else next.add(seq);
    return next;
  });
  const rename = async (entry, name) => {
    if (await nameVersion(flowId, entry, name)) {
      editor.renamePreview(entry.seq, name);
      setReloads((n) => n + 1);
    }
  };
  const actionsOf = (entry) => {
    if (!canWrite) return [];
    const items = [{
      label: entry.name ? 'Rename Version' : 'Name This Version', icon: 'tag',
      onSelect: async () => {
        const name = await askName(entry);
        if (name) await rename(entry, name);
      },
    }];
    if (entry.name) items.push({ label: 'Remove Name', icon: 'close', onSelect: () => rename(entry, '') });
    if (mayRestore && !entry.current) items.push({ label: 'Restore This Version', icon: 'rotate-left', onSelect: () => editor.restoreVersion(entry) });
    return items;
  };

  let body;
  if (error) {
    body = (
      <div className="rf-versions-error">
        <Icon name="history" />
        <p>{error}</p>
        <button type="button" className="btn" onClick={() => setReloads((n) => n + 1)}>Try Again</button>
      </div>
    );
  } else if (!answer) {
    body = <p className="rf-versions-note">Loading the versions…</p>;
  } else if (!versions.length) {
    body = <p className="rf-versions-note">{EMPTY_HISTORY}</p>;
  } else {
    const items = [];
    let day = null;
    for (const entry of versions) {
      const heading = dayHeading(entry.at);
      if (heading !== day) {
        day = heading;
        items.push(<li key={`day-${entry.seq}`} className="rf-versions-day">{heading}</li>);
      }
      items.push(
        <VersionRow key={entry.seq} version={entry} lines={lines.get(Number(entry.seq))} users={people}
          selected={Number(entry.seq) === Number(shownSeq)} open={open.has(entry.seq)} onToggle={toggle}
          onShow={(shown) => editor.showVersion(shown, mayRestore)} actions={actionsOf(entry)} />,
      );
    }
    body = <ul className="rf-versions-list">{items}</ul>;
  }
  return (
    <aside className={`rf-panel rf-panel--wide rf-versions-panel${editor.preview ? ' is-previewing' : ''}`} ref={panelRef}>
      <div className="rf-panel-head">
        <h3>Version History</h3>
        <button type="button" className="rf-panel-close" aria-label="Close panel" title="Close panel" onClick={onClose}>
          <Icon name="close" />
        </button>
      </div>
      {body}
    </aside>
  );
}

// The bar over the board while a version is shown.
export function VersionBar({ preview, onRestore, onBack }) {
  const { version, mayRestore, changes } = preview;
  const any = (kind) => ['nodes', 'edges'].some((part) => changes && changes[part] && Array.isArray(changes[part][kind]) && changes[part][kind].length);
  // The bar goes with the version (Back to Current, Escape, a restore): the board it lies on keeps
  // the focus, never a control of the board that would take the next key.
  const barRef = useRef(null);
  useFocusToPartOnGo(barRef, '.rf-board-area');
  return (
    <div className="rf-version-bar" role="status" ref={barRef}>
      <span className="rf-version-bar-label">Viewing</span>
      <span className="rf-version-bar-time">{formatVersionTime(version.at)}</span>
      {version.name ? <span className="rf-version-bar-name">{version.name}</span> : null}
      {any('added') ? <span className="rf-version-key rf-version-key--added">Added</span> : null}
      {any('changed') ? <span className="rf-version-key rf-version-key--changed">Changed</span> : null}
      {mayRestore ? <button type="button" className="btn btn-primary" onClick={() => onRestore(version)}>Restore This Version</button> : null}
      <button type="button" className="btn" title="Show the canvas as it is now (Esc)" onClick={(event) => {
        // The bar goes with the version: the board it lies on keeps the focus.
        leaveToPart(event, event.currentTarget.closest('.rf-board-area'));
        onBack();
      }}>Back to Current</button>
    </div>
  );
}
