// The confirmation and form dialogs: a backdrop on the page body, fitted to the visual viewport
// with the page's scroll locked, answering through a promise.
import { fitToViewport } from './fit.js';
import { focusLeftWith, rememberOpener } from './focus.js';
import { guardMovedFocus, holdRestOfGesture } from './gesture.js';
import { createListSelect, selectListOpen } from './list-select.js';
import { closeWithPage, portal } from './page.js';
import { takePhoto } from './photo.js';

let titles = 0;

// True while any dialog of the canvas is on the page.
export function dialogOpen() {
  return !!document.querySelector('.rf-dialog-backdrop');
}

function button(className, text, type = 'button') {
  const element = document.createElement('button');
  element.type = type;
  element.className = className;
  element.textContent = text;
  return element;
}

// The backdrop and its dialog; `settle(value)` takes them away and answers.
function openBackdrop(tag, className, title, resolve) {
  const backdrop = portal('div', 'rf-dialog-backdrop');
  const dialog = document.createElement(tag);
  dialog.className = className;
  dialog.setAttribute('aria-modal', 'true');
  const heading = document.createElement('h3');
  heading.className = 'rf-dialog-title';
  heading.id = `rf-dialog-title-${(titles += 1)}`;
  heading.textContent = title || '';
  dialog.setAttribute('aria-labelledby', heading.id);
  dialog.appendChild(heading);
  backdrop.appendChild(dialog);
  const unfit = fitToViewport(backdrop, { lock: true });
  // Opened by a click: the rest of a double click does not land on the backdrop. Closed: the focus
  // goes back to what opened it, or its twin as drawn now, and the rest of the press that closed it
  // does not reach that one.
  holdRestOfGesture();
  const back = rememberOpener();
  let done = false;
  const settle = (value) => {
    if (done) return;
    done = true;
    window.removeEventListener('keydown', onKey, true);
    unhear();
    unfit();
    const refocus = focusLeftWith(backdrop);
    backdrop.remove();
    if (refocus) {
      back();
      guardMovedFocus();
    }
    resolve(value);
  };
  const onKey = (event) => {
    // The board's Delete never reaches it under a dialog; a text field still deletes as always,
    // which is the key's own default and not a listener's.
    if (event.key === 'Delete' || event.key === 'Backspace') {
      event.stopPropagation();
      return;
    }
    if (event.key !== 'Escape' || selectListOpen()) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    settle(dialog.dataset.escapeValue === 'false' ? false : null);
  };
  window.addEventListener('keydown', onKey, true);
  // Left with its view, it answers as cancelled: nothing is saved.
  const unhear = closeWithPage(() => settle(dialog.dataset.escapeValue === 'false' ? false : null));
  backdrop.addEventListener('pointerdown', (event) => {
    if (event.target === backdrop) backdrop.dataset.pressed = 'true';
  });
  backdrop.addEventListener('click', (event) => {
    if (event.target === backdrop && backdrop.dataset.pressed === 'true') settle(dialog.dataset.escapeValue === 'false' ? false : null);
    delete backdrop.dataset.pressed;
  });
  return { backdrop, dialog, settle };
}

function messageLine(message) {
  const line = document.createElement('p');
  line.className = 'rf-dialog-message';
  line.textContent = message;
  return line;
}

// Answers true (confirmed) or false (cancelled); Escape and a click on the backdrop answer false,
// or null with `putAside` (a question that was put aside, not answered).
export function confirmDialog({ title, message, confirmLabel = 'OK', cancelLabel = 'Cancel', danger = false, putAside = false } = {}) {
  return new Promise((resolve) => {
    const { dialog, settle } = openBackdrop('div', 'rf-dialog', title, resolve);
    dialog.setAttribute('role', 'alertdialog');
    dialog.dataset.escapeValue = putAside ? 'null' : 'false';
    if (message) dialog.appendChild(messageLine(message));
    const actions = document.createElement('div');
    actions.className = 'rf-dialog-actions';
    const cancel = button('btn btn-ghost-dark', cancelLabel);
    const confirm = button(danger ? 'btn btn-danger' : 'btn btn-primary', confirmLabel);
    cancel.addEventListener('click', () => settle(false));
    confirm.addEventListener('click', () => settle(true));
    actions.append(cancel, confirm);
    dialog.appendChild(actions);
    confirm.focus();
    // The press that opened the question does not answer it.
    guardMovedFocus(confirm);
  });
}

// One row of the form: its label, its control and how to read it.
function fieldRow(field) {
  const row = document.createElement('div');
  row.className = 'rf-field';
  const label = document.createElement('label');
  label.className = 'rf-field-label';
  label.textContent = field.label || field.key;
  if (field.required) {
    const mark = document.createElement('span');
    mark.className = 'rf-required';
    mark.textContent = ' *';
    label.appendChild(mark);
  }
  row.appendChild(label);
  const initial = field.value === null || field.value === undefined ? '' : String(field.value);
  const entry = { field, row, select: null, read: () => '', focus: () => {} };

  if (field.type === 'photo') {
    const take = button('btn btn-ghost-dark rf-photo-take', 'Take Photo');
    const picture = document.createElement('img');
    picture.className = 'rf-photo-preview';
    picture.alt = field.label || '';
    const hidden = document.createElement('input');
    hidden.type = 'hidden';
    hidden.value = initial;
    picture.hidden = !initial;
    if (initial) {
      picture.src = initial;
      take.textContent = 'Retake Photo';
    }
    take.addEventListener('click', async () => {
      const shot = await takePhoto({ key: field.key, label: field.label });
      if (!shot) return;
      hidden.value = shot;
      picture.src = shot;
      picture.hidden = false;
      take.textContent = 'Retake Photo';
    });
    row.append(take, picture, hidden);
    entry.read = () => hidden.value;
    entry.focus = () => take.focus();
  } else if (field.type === 'select') {
    const select = createListSelect({
      options: field.options, value: initial, placeholder: field.placeholder, label: field.label || field.key, freeText: true,
    });
    select.trigger.id = `rf-field-${field.key}`;
    label.htmlFor = select.trigger.id;
    row.appendChild(select.element);
    entry.select = select;
    entry.read = () => select.value;
    entry.focus = () => select.focus();
  } else {
    const input = document.createElement('input');
    input.className = 'rf-input';
    input.name = field.key;
    input.id = `rf-field-${field.key}`;
    label.htmlFor = input.id;
    if (field.type === 'number') {
      input.type = 'number';
      input.step = 'any';
      input.min = '0';
    } else {
      input.type = 'text';
    }
    if (field.placeholder) input.placeholder = field.placeholder;
    input.value = initial;
    row.appendChild(input);
    entry.read = () => input.value;
    entry.focus = () => input.focus();
  }
  if (field.hint) {
    const hint = document.createElement('div');
    hint.className = 'rf-field-hint';
    hint.textContent = field.hint;
    row.appendChild(hint);
  }
  return entry;
}

// A form of `fields`; answers the trimmed values by key, or null when cancelled.
export function formDialog({ title, message, fields = [], confirmLabel = 'Save', cancelLabel = 'Cancel' } = {}) {
  return new Promise((resolve) => {
    const { dialog, settle } = openBackdrop('form', 'rf-dialog rf-dialog--form', title, resolve);
    dialog.setAttribute('role', 'dialog');
    dialog.noValidate = true;
    if (message) dialog.appendChild(messageLine(message));
    const entries = fields.map(fieldRow);
    const byKey = new Map(entries.map((entry) => [entry.field.key, entry]));
    for (const entry of entries) dialog.appendChild(entry.row);

    // A field that depends on another follows its choice: hidden while its list is empty.
    for (const entry of entries) {
      const depends = entry.field.dependsOn;
      const leader = depends && byKey.get(depends.key);
      if (!leader || !entry.select) continue;
      const follow = () => {
        const list = (depends.options || {})[leader.read()] || [];
        entry.row.hidden = list.length === 0;
        entry.select.setOptions(list);
      };
      const source = leader.select ? leader.select.hidden : leader.row.querySelector('input');
      if (source) source.addEventListener(leader.select ? 'change' : 'input', follow);
      entry.row.hidden = ((depends.options || {})[leader.read()] || []).length === 0;
    }

    const error = document.createElement('div');
    error.className = 'rf-dialog-error';
    error.setAttribute('role', 'alert');
    error.hidden = true;
    const actions = document.createElement('div');
    actions.className = 'rf-dialog-actions';
    const cancel = button('btn btn-ghost-dark', cancelLabel);
    const submit = button('btn btn-primary', confirmLabel, 'submit');
    cancel.addEventListener('click', () => settle(null));
    actions.append(cancel, submit);
    dialog.append(error, actions);

    dialog.addEventListener('submit', (event) => {
      event.preventDefault();
      const values = {};
      for (const entry of entries) values[entry.field.key] = String(entry.read() ?? '').trim();
      const missing = entries.find((entry) => entry.field.required && !entry.row.hidden && values[entry.field.key] === '');
      if (missing) {
        const name = missing.field.label || missing.field.key;
        error.textContent = missing.field.type === 'photo' ? `Take ${name}.` : `Enter ${name}.`;
        error.hidden = false;
        missing.focus();
        return;
      }
      settle(values);
    });

    const shown = entries.filter((entry) => !entry.row.hidden);
    const first = shown.find((entry) => String(entry.read() ?? '') === '') || shown[0];
    if (first) first.focus();
    else submit.focus();
    // The press that opened the form does not send it.
    guardMovedFocus();
  });
}
