// The template builder: a dialog over the whole window with the name bar, the board of the
// template's cards joined by their links, the tool rail and the palette. Every change is kept as a
// draft on this PC until the template is saved or the changes are discarded.
import { Background, MarkerType, ReactFlow, ReactFlowProvider, useReactFlow } from '@xyflow/react';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { api } from '../service.js';
import { confirmDialog, dialogOpen } from '../shared/dialogs.js';
import { HeldButton } from '../shared/HeldButton.jsx';
import { Icon } from '../shared/icons.jsx';
import { LineIcon } from '../shared/line-icons.jsx';
import { openMenu } from '../shared/menu.js';
import { toast } from '../shared/toast.js';
import {
  addEntry, freePlace, hideStandard, mergeTarget, moveCard, moveField, newCard, nextPlace, noteBlockTypes, onlyThrough, removeField,
  renameCard, TEMPLATE_CARD, updateField, withCard, withLink, withoutCards,
} from './builder-ops.js';
import { CardTypeEditor } from './CardTypeEditor.jsx';
import {
  cardTypeKey, deleteTypeProblem, draftKey, saveCardTypes, saveTemplate, templateBody, withoutType,
} from './model.js';
import { Palette } from './Palette.jsx';
import { refineryTemplates } from './refinery-service.js';
import { followersOf, mergedTypes, standardOf } from './setups.js';
import { BuilderContext, TemplateCard } from './TemplateCard.jsx';
import './builder.css';

const NODE_TYPES = { tpl: TemplateCard };
const FIT = { padding: 0.3, maxZoom: 1 };
const SETTLE_MS = 800;
const plural = (n, one, many) => (n === 1 ? one : many);
const lower = (text) => String(text || '').toLowerCase();

function typing(target) {
  return !!target && (target.isContentEditable || ['INPUT', 'TEXTAREA', 'SELECT'].includes(target.tagName));
}

function writeDraft(key, body) {
  try {
    window.localStorage.setItem(key, JSON.stringify(body));
  } catch {
    // A draft that cannot be kept is lost with the page; the builder still works.
  }
}

function dropDraft(key) {
  try {
    window.localStorage.removeItem(key);
  } catch {
    // Nothing more to do.
  }
}

// The name in the bar: Enter keeps it, Escape returns the old one.
function NameEditor({ name, noun, onChange }) {
  const before = useRef(name);
  return (
    <input className="rf-tpl-name" value={name} maxLength={120} placeholder={`Name this ${noun}`} aria-label={`Name this ${noun}`}
      onFocus={() => (before.current = name)}
      onChange={(event) => onChange(event.target.value.slice(0, 120))}
      onKeyDown={(event) => {
        if (event.key === 'Enter') event.currentTarget.blur();
        if (event.key === 'Escape') {
          event.preventDefault();
          event.stopPropagation();
          onChange(before.current);
          setTimeout(() => event.target.blur(), 0);
        }
      }} />
  );
}

// Fits the board while its size settles in the first moments after opening.
function useSettlingFit(area, view) {
  useEffect(() => {
    const element = area.current;
    if (!element) return undefined;
    const fit = () => view.fitView(FIT);
    const observer = new ResizeObserver(fit);
    observer.observe(element);
    const first = requestAnimationFrame(fit);
    const stop = setTimeout(() => observer.disconnect(), SETTLE_MS);
    return () => {
      cancelAnimationFrame(first);
      clearTimeout(stop);
      observer.disconnect();
    };
  }, [area, view]);
}

function Board({ setup, start, meta, onClose }) {
  const view = useReactFlow();
  const area = useRef(null);
  const [template, setTemplate] = useState(start.template);
  const [types, setTypes] = useState(start.types);
  const [picked, setPicked] = useState({ card: null, field: null });
  const [sizes, setSizes] = useState({});
  const [changed, setChanged] = useState(start.changed);
  const [saving, setSaving] = useState(false);
  const [editing, setEditing] = useState(undefined);
  const live = useRef({ template, types, changed });
  live.current = { template, types, changed };
  const key = draftKey(window.location.pathname, setup.kind, start.id);
  const cardWord = (typeKey) => (types.find((type) => type.key === typeKey) || { label: typeKey }).label;
  useSettlingFit(area, view);
  useEffect(() => noteBlockTypes(setup.blocks.map((block) => block.type)), [setup]);

  // Every change marks the builder changed and keeps the draft.
  const change = useCallback((next) => {
    setTemplate(next);
    setChanged(true);
    writeDraft(key, templateBody(next, setup.kind, live.current.types));
  }, [key, setup.kind]);

  const leave = useCallback(async () => {
    if (live.current.changed) {
      const sure = await confirmDialog({
        title: 'Discard Changes', message: `Close the builder and discard the changes to this ${setup.noun}?`, confirmLabel: 'Discard', danger: true,
      });
      if (!sure) return;
      dropDraft(key);
    }
    onClose();
  }, [key, onClose, setup.noun]);

  useEffect(() => {
    const warn = (event) => {
      if (!live.current.changed) return;
      event.preventDefault();
      event.returnValue = '';
    };
    window.addEventListener('beforeunload', warn);
    return () => window.removeEventListener('beforeunload', warn);
  }, []);

  // Escape leaves a field, else closes the builder (never while a menu or dialog is open). A menu
  // closes itself on the way down to the key's target, so whether one was open is noted first, on
  // the window, before anything else sees the key.
  const keys = useRef(null);
  const heldBack = useRef(new WeakSet());
  keys.current = (event) => {
    if (event.key !== 'Escape' || event.defaultPrevented || heldBack.current.has(event)) return;
    if (dialogOpen() || document.querySelector('.ra-menu--open')) return;
    if (typing(event.target)) {
      event.target.blur();
      return;
    }
    if (editing !== undefined) setEditing(undefined);
    else leave();
  };
  useEffect(() => {
    const note = (event) => {
      if (event.key === 'Escape' && (dialogOpen() || document.querySelector('.ra-menu--open, .rf-select-list'))) heldBack.current.add(event);
    };
    const listen = (event) => keys.current(event);
    window.addEventListener('keydown', note, true);
    document.addEventListener('keydown', listen);
    return () => {
      window.removeEventListener('keydown', note, true);
      document.removeEventListener('keydown', listen);
    };
  }, []);

  const centre = () => {
    const box = area.current.getBoundingClientRect();
    const at = view.screenToFlowPosition({ x: box.left + box.width / 2, y: box.top + box.height / 2 });
    return { x: at.x - TEMPLATE_CARD.width / 2, y: at.y - TEMPLATE_CARD.height / 2 };
  };
  const addCardOfType = (typeKey) => {
    const card = newCard(setup, typeKey, freePlace(template, centre(), sizes));
    change(withCard(template, card));
    setPicked({ card: card.key, field: null });
  };
  const addable = types.filter((type) => type.key !== setup.root || setup.kind === 'board' || !template.cards.some((card) => card.type === setup.root));
  const addCard = (event) => {
    if (!addable.length) {
      toast(setup.cardTypes ? 'Make a card type in Card Types first.' : 'There are no cards to add.', 'warning');
      return;
    }
    if (addable.length === 1) {
      addCardOfType(addable[0].key);
      return;
    }
    const box = event.currentTarget.getBoundingClientRect();
    openMenu({ x: box.right + 6, y: box.top, label: 'Add a card', trigger: event.currentTarget,
      items: addable.map((type) => ({ label: type.label, onSelect: () => addCardOfType(type.key) })) });
  };
  const addNext = (from, typeKey) => {
    const card = template.cards.find((entry) => entry.key === from);
    if (!card) return;
    const next = newCard(setup, typeKey, nextPlace(template, card, sizes));
    change(withCard(template, next, from));
    setPicked({ card: next.key, field: null });
  };
  const canDelete = (card) => card.type !== setup.root || setup.rootRemovable;
  const deleteCard = async (cardKey) => {
    const card = template.cards.find((entry) => entry.key === cardKey);
    if (!card || !canDelete(card)) return;
    const after = onlyThrough(template, cardKey);
    if (after.length) {
      const word = cardWord(card.type);
      const sure = await confirmDialog({
        title: `Delete ${word}`, message: `Delete this ${lower(word)} and the ${after.length} ${plural(after.length, 'card', 'cards')} that come after it?`,
        confirmLabel: 'Delete', danger: true,
      });
      if (!sure) return;
    }
    change(withoutCards(live.current.template, [cardKey, ...after]));
    setPicked({ card: null, field: null });
  };
  const withProblem = (answer) => {
    if (answer.problem) toast(answer.problem, 'warning');
    else change(answer.template);
    return answer;
  };
  const cardNameOf = (cardKey) => {
    const card = template.cards.find((entry) => entry.key === cardKey);
    return lower(card ? cardWord(card.type) : 'card');
  };

  const builder = {
    setup, types, template, picked, readOnly: false,
    typeOf: (typeKey) => types.find((type) => type.key === typeKey),
    standardOf: (typeKey) => standardOf(setup, typeKey),
    followersOf: (card) => followersOf(setup, types, types.find((type) => type.key === card.type)),
    fieldTypeName: (field) => {
      const entry = [...setup.fields, ...setup.blocks].find((item) => item.type === field.type);
      if (entry) return entry.label;
      if (field.type === 'data') return 'Column';
      return field.type;
    },
    pick: (card, field = null) => setPicked({ card, field }),
    openMenu: (options) => openMenu(options),
    canDelete, deleteCard, addNext, addCardOfType,
    renameCard: (cardKey, label) => change(renameCard(template, cardKey, label)),
    hideStandard: (cardKey, fact) => change(hideStandard(template, cardKey, fact)),
    updateField: (cardKey, fieldKey, fields) => change(updateField(template, cardKey, fieldKey, fields)),
    removeField: (cardKey, fieldKey) => {
      change(removeField(template, cardKey, fieldKey));
      setPicked({ card: cardKey, field: null });
    },
    makeTitle: (cardKey, fieldKey, on) => change({
      ...template,
      cards: template.cards.map((card) => (card.key !== cardKey ? card : {
        ...card, fields: card.fields.map((field) => ({ ...field, title: on && field.key === fieldKey })),
      })),
    }),
    addEntry: (cardKey, entry, before) => {
      const answer = withProblem(addEntry(template, cardKey, entry, { alwaysRequired: setup.alwaysRequired, cardName: cardNameOf(cardKey), before }));
      if (answer.field) setPicked({ card: cardKey, field: answer.field.key });
    },
    addToPicked: (entry) => {
      if (!picked.card) {
        toast('Pick a card first, then click a field to add it there.', 'info');
        return;
      }
      builder.addEntry(picked.card, entry, null);
    },
    moveField: (fromCard, fieldKey, toCard, before) => {
      const answer = withProblem(moveField(template, fromCard, fieldKey, toCard, before, cardNameOf(toCard)));
      if (!answer.problem) setPicked({ card: toCard, field: fieldKey });
    },
    editType: (type) => setEditing(type),
  };

  const saveType = async (edited, after) => {
    const all = live.current.types;
    const isNew = editing === null;
    const type = isNew ? { ...edited, key: cardTypeKey(edited.label, all.map((entry) => entry.key)) } : edited;
    let list = isNew ? [...all, type] : all.map((entry) => (entry.key === type.key ? type : entry));
    if (isNew && after) list = list.map((entry) => (entry.key === after ? { ...entry, next: type.key } : entry));
    const answer = await saveCardTypes(setup.cardTypes, list, type, isNew);
    if (answer.problem) {
      toast(answer.problem, 'error');
      return false;
    }
    setTypes(mergedTypes(setup, answer.types));
    setEditing(undefined);
    toast(answer.message, 'success');
    return true;
  };
  const deleteType = async (type) => {
    const problem = deleteTypeProblem(type, live.current.template);
    if (problem) {
      toast(problem, 'warning');
      return false;
    }
    const sure = await confirmDialog({
      title: 'Delete Card Type', message: `Delete the card type ${type.label}? Other card types stop adding it.`, confirmLabel: 'Delete', danger: true,
    });
    if (!sure) return false;
    try {
      const list = withoutType(live.current.types, type.key);
      const answer = await api.saveCardTypes(setup.cardTypes, list.map(({ built_in: _, ...entry }) => entry));
      setTypes(mergedTypes(setup, answer.types || list));
      setEditing(undefined);
      toast('Card type deleted.', 'success');
      return true;
    } catch (failure) {
      toast(failure.message, 'error');
      return false;
    }
  };

  const save = async () => {
    setSaving(true);
    const named = { ...template, cards: template.cards.map((card) => ({ ...card, typeLabel: cardWord(card.type) })) };
    const sender = setup.kind === 'refinery' ? refineryTemplates.save : api.saveTemplate;
    const answer = await saveTemplate(named, setup.kind, types, start.id, sender);
    setSaving(false);
    if (answer.problem) {
      toast(answer.problem, 'error');
      return;
    }
    setChanged(false);
    toast(answer.message, 'success');
    onClose();
  };

  const nodes = useMemo(() => template.cards.map((card) => ({
    id: card.key, type: 'tpl', position: { x: card.x, y: card.y }, selected: picked.card === card.key,
    measured: sizes[card.key], data: {}, deletable: false,
  })), [template.cards, picked.card, sizes]);
  const edges = useMemo(() => template.links.map((link) => ({
    id: link.key, source: link.source, target: link.target, sourceHandle: 'next', targetHandle: 'in', type: 'smoothstep',
    pathOptions: { borderRadius: 10 }, markerEnd: { type: MarkerType.ArrowClosed, width: 16, height: 16 }, deletable: false,
  })), [template.links]);
  const onNodesChange = (changes) => {
    const measured = changes.filter((item) => item.type === 'dimensions' && item.dimensions);
    if (measured.length) {
      setSizes((current) => {
        const next = { ...current };
        for (const item of measured) next[item.id] = item.dimensions;
        return next;
      });
    }
    const moved = changes.filter((item) => item.type === 'position' && item.position);
    if (moved.length) change(moved.reduce((next, item) => moveCard(next, item.id, item.position), template));
  };
  const pickedCard = template.cards.find((card) => card.key === picked.card);
  const mergeInto = pickedCard ? mergeTarget(template, types, pickedCard.key) : null;

  return (
    <BuilderContext.Provider value={builder}>
      <div className="rf-tpl-bar">
        <NameEditor name={template.name} noun={setup.noun} onChange={(name) => change({ ...template, name })} />
        <label className="rf-tpl-active" title={template.is_active ? 'New canvases can start from it' : 'Hidden from new canvases'}>
          <input type="checkbox" checked={template.is_active} onChange={(event) => change({ ...template, is_active: event.target.checked })} />Active
        </label>
        <span className="rf-tpl-bar-end">
          <button type="button" className="btn btn-ghost-dark" onClick={leave}>Cancel</button>
          <HeldButton className="btn btn-primary" held={saving} onPress={save}>{saving ? 'Saving…' : 'Save'}</HeldButton>
        </span>
      </div>
      <div className="rf-tpl-main">
        <div className="rf-tpl-board" ref={area}>
          <ReactFlow nodes={nodes} edges={edges} nodeTypes={NODE_TYPES} onNodesChange={onNodesChange}
            onConnect={(connection) => change(withLink(template, connection.source, connection.target))}
            onNodeClick={(event, node) => picked.card !== node.id && setPicked({ card: node.id, field: null })}
            onPaneClick={() => setPicked({ card: null, field: null })}
            nodesConnectable={false} deleteKeyCode={null} minZoom={0.2} maxZoom={2} panOnScroll
            colorMode={document.documentElement.getAttribute('data-theme') === 'dark' ? 'dark' : 'light'} proOptions={{ hideAttribution: true }}>
            <Background gap={20} size={1.6} />
          </ReactFlow>
          <div className="rf-rail" role="toolbar" aria-label="Template tools" aria-orientation="vertical">
            <div className="rf-rail-group">
              <button type="button" className="rf-rail-button" title="Add a card" aria-label="Add a card" onClick={addCard}><LineIcon name="plus" /></button>
              <button type="button" className="rf-rail-button" title="Fit everything on screen" aria-label="Fit everything on screen"
                onClick={() => view.fitView({ ...FIT, duration: 300 })}><LineIcon name="fit" /></button>
              <button type="button" className="rf-rail-button" title="Delete the picked card" aria-label="Delete the picked card"
                disabled={!pickedCard || !canDelete(pickedCard)} onClick={() => deleteCard(picked.card)}><LineIcon name="trash" /></button>
            </div>
          </div>
          {mergeInto ? (
            <button type="button" className="btn btn-primary rf-tpl-merge" title={`Merge into ${cardWord(template.cards.find((card) => card.key === mergeInto).type)}`}
              onClick={() => change(withLink(template, pickedCard.key, mergeInto))}>
              <Icon name="layers" />Merge
            </button>
          ) : null}
        </div>
        <Palette builder={builder} />
      </div>
      {editing !== undefined ? (
        <CardTypeEditor type={editing} types={types} meta={meta} setup={setup} onSave={saveType} onDelete={deleteType}
          onClose={() => setEditing(undefined)} />
      ) : null}
    </BuilderContext.Provider>
  );
}

// `start`: { id, template, types, changed }; `meta`: the service's actions, roles and colours.
export function Builder(props) {
  return (
    <div className="flow-canvas rf-tpl" role="dialog" aria-modal="true" aria-label="Template builder">
      <ReactFlowProvider>
        <Board {...props} />
      </ReactFlowProvider>
    </div>
  );
}
