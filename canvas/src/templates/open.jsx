// Opening and closing the template builder: one at a time, on a full-window host on the page body,
// after the template (when an id is given) and the kind's card types were read. The refinery
// builder also keeps the "template" query in the address while it is open.
import { createRoot } from 'react-dom/client';
import { api } from '../service.js';
import { confirmDialog } from '../shared/dialogs.js';
import { toast } from '../shared/toast.js';
import { Builder } from './Builder.jsx';
import { emptyTemplate, normalised } from './builder-ops.js';
import { draftKey } from './model.js';
import { refineryTemplates } from './refinery-service.js';
import { builderSetup, mergedTypes, pageHasRefineryKinds } from './setups.js';

const QUERY = 'template';
const OPEN_CLASS = 'rf-tpl-open';
let current = null;

function readDraft(key) {
  try {
    const draft = JSON.parse(window.localStorage.getItem(key) || 'null');
    return draft && typeof draft === 'object' && Array.isArray(draft.cards) && draft.cards.length ? draft : null;
  } catch {
    return null;
  }
}

function setQuery(value) {
  const url = new URL(window.location.href);
  if (value === null) {
    if (!url.searchParams.has(QUERY)) return;
    url.searchParams.delete(QUERY);
    window.history.replaceState(window.history.state, '', url);
  } else if (url.searchParams.get(QUERY) !== value) {
    url.searchParams.set(QUERY, value);
    window.history.pushState(window.history.state, '', url);
  }
}

function closeBuilder() {
  if (!current) return;
  const { root, host, kind, onPop } = current;
  current = null;
  root.unmount();
  host.remove();
  document.body.classList.remove(OPEN_CLASS);
  if (kind === 'refinery') {
    window.removeEventListener('popstate', onPop);
    setQuery(null);
  }
}

// Opens the builder of `kind` for the template `id` (none: a new template). Answers whether it opened.
export async function openBuilder(kind, id, ensureStyles) {
  if (current) return false;
  const setup = builderSetup(kind);
  const given = id === undefined || id === null || id === '' || id === 'new' ? null : String(id);
  current = { kind, root: null, host: null, onPop: null, reading: true };
  let template = null;
  if (given) {
    try {
      const answer = kind === 'refinery' ? await refineryTemplates.read(given) : await api.readTemplate(given);
      template = answer.template || {};
    } catch (failure) {
      current = null;
      toast(failure.message, 'error');
      return false;
    }
  }
  ensureStyles();
  const host = document.createElement('div');
  host.className = `flow-canvas-root rf-tpl-host${kind === 'refinery' ? ' refinery-flow-root' : ''}`;
  document.body.appendChild(host);
  document.body.classList.add(OPEN_CLASS);
  const root = createRoot(host);
  current = { kind, root, host, onPop: null };
  if (kind === 'refinery') {
    current.onPop = () => {
      if (!new URL(window.location.href).searchParams.has(QUERY)) closeBuilder();
    };
    window.addEventListener('popstate', current.onPop);
    setQuery(given || 'new');
  }
  let meta;
  try {
    meta = await api.readCardTypes(setup.cardTypes);
  } catch (failure) {
    toast(failure.message, 'error');
    closeBuilder();
    return false;
  }
  let shaped = given ? normalised(template, setup) : emptyTemplate(setup);
  let changed = false;
  const key = draftKey(window.location.pathname, kind, given);
  const draft = readDraft(key);
  if (draft) {
    const restore = await confirmDialog({
      title: 'Unsaved Changes', message: `This ${setup.noun} has changes that weren't saved. Restore them or discard them?`,
      confirmLabel: 'Restore', cancelLabel: 'Discard', putAside: true,
    });
    // Put aside (Escape, a click beside it), the question chooses nothing: the builder stays shut
    // and the draft is kept, to be asked about at the next opening.
    if (restore === null) {
      if (current && current.root === root) closeBuilder();
      return false;
    }
    if (restore) {
      shaped = normalised(draft, setup);
      changed = true;
    } else {
      try {
        window.localStorage.removeItem(key);
      } catch {
        // A draft that cannot be removed is asked about again next time.
      }
    }
  }
  if (!current || current.root !== root) return false;
  const start = { id: given, template: shaped, types: mergedTypes(setup, meta.types), changed };
  root.render(<Builder setup={setup} start={start} meta={meta} onClose={closeBuilder} />);
  return true;
}

// The board and example kinds answer `flow-template:open` for their own kind.
export function answerTemplateOpen(kind, ensureStyles) {
  document.addEventListener('flow-template:open', (event) => {
    const detail = (event && event.detail) || {};
    const asked = detail.kind || 'board';
    if (asked === kind) openBuilder(kind, detail.id, ensureStyles);
  });
}

// The refinery builder: on `refinery-template:open`, and at start when the address asks for it on
// a page that carries the refinery kinds.
export function answerRefineryTemplateOpen(ensureStyles) {
  document.addEventListener('refinery-template:open', (event) => {
    openBuilder('refinery', event && event.detail ? event.detail.id : null, ensureStyles);
  });
  const asked = new URL(window.location.href).searchParams.get(QUERY);
  if (asked && pageHasRefineryKinds()) openBuilder('refinery', asked, ensureStyles);
}
