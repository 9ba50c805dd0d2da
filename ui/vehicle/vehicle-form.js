// The new-entry form of the gate screen: the vehicle, its order and invoice, the seal of a sealed
// container, the contacts (a driver with a phone for a loaded vehicle coming in), the photos and the
// documents, checked in a fixed order before the entry is saved on this PC.
import { invoke } from '../core/bridge.js';
import { shell } from '../core/shell.js';
import { toast } from '../core/messages.js';
import {
  addFormDocuments, attachmentsHtml, bindAttachments, clearFormDocuments, heldDocuments, missingPhotoMessage,
  readDataUrl, renderImageCard, savedPhotos, vehicleImagesCardHtml,
} from './photo-card.js';
import { printSlip } from './print-slip.js';
import {
  VEHICLE_CONTACT_LIMIT, VEHICLE_CONTACT_ROLES, digitsOnly, errorText, fillSelect, refuse, rolePill, setSelect, ve,
} from './vehicle-shared.js';

const kit = window.Dravenley;
const esc = (text) => kit.escapeHtml(text);
export const FORM_CARD = 'vehicle-form-images';
const NO_ORDER = 'none';

// What the screen does after a save: reload the list and, when the form it came from is still the
// one open, show the new record.
const after = { saved: async () => {} };
// Counts the openings of the form, so that a save that ends after the form was opened again leaves
// the new one alone.
let formRound = 0;
// The vendor name as the person last typed it, kept while a chosen order's vendor fills the field.
let typedVendor = '';
export function setFormAfterSave(saved) {
  after.saved = saved;
}

function byId(id) {
  return document.getElementById(id);
}

function value(id) {
  const field = byId(id);
  return field ? String(field.value || '').trim() : '';
}

function input(id, max, placeholder, extra = '') {
  return `<input type="text" id="${id}" maxlength="${max}" placeholder="${esc(placeholder)}" ${extra}>`;
}

function field(label, control, id, extra = '') {
  return `<div class="form-field ve-field" id="${id}-row" ${extra}><label for="${id}"><span class="ve-label-text">${esc(label)}</span><span class="required" data-required-mark hidden>*</span></label>${control}</div>`;
}

function select(id) {
  return `<div class="select-wrapper"><select id="${id}"></select></div>`;
}

export function entryFormHtml() {
  return `
    <div class="profile-card ve-form">
      <div class="profile-card-header ve-head">
        <div><h2 class="ve-title">New Vehicle Entry ${attachmentsHtml('vehicle-form', true)}</h2><p class="ve-subtitle" id="vehicle-form-subtitle"></p></div>
      </div>
      <section class="card ve-card">
        <div class="ve-grid">
          ${field('Transport Name', input('transport_name', 255, 'Transporter or logistics company'), 'transport_name')}
          ${field('Vehicle Number', input('vehicle_number', 30, 'As on the number plate'), 'vehicle_number')}
          <div class="form-field ve-field" id="vehicle_type-row"><label for="vehicle_type">Vehicle Type</label>
            <div id="vehicle_type-pick">${select('vehicle_type')}</div>
            <div class="ve-other" id="vehicle_type-typed" hidden>${input('vehicle_type_other', 50, 'Type the vehicle type')}
              <button type="button" class="btn btn-secondary btn-sm" id="vehicle_type-back">Back to the list</button></div>
          </div>
          ${field('Vehicle Direction', select('vehicle_direction'), 'vehicle_direction')}
          ${field('Load Status', select('load_status'), 'load_status')}
          ${field('Purchase Order', `<div class="select-wrapper" data-searchable="true"><select id="expected_po"></select></div>`, 'expected_po')}
          ${field('Invoice Number', input('invoice_number', 100, 'Vendor invoice number'), 'invoice_number')}
          ${field('Vendor Name', input('vendor_name', 255, 'Vendor name'), 'vendor_name')}
          ${field('Sealed', select('vehicle_sealed'), 'vehicle_sealed')}
          ${field('Seal No on Documents', input('seal_expected', 60, 'From the invoice or packing list'), 'seal_expected', 'data-seal-row')}
          ${field('Seal No Found', input('seal_found', 60, 'Read off the seal'), 'seal_found', 'data-seal-row')}
          ${field('Condition', select('seal_condition'), 'seal_condition', 'data-seal-row')}
          ${field('Note', input('seal_note', 500, 'What is wrong with the seal'), 'seal_note', 'data-seal-row')}
          <div class="form-field ve-field ve-wide" id="delay_reason-row"><label for="delay_reason">Delay Reason</label>
            <textarea id="delay_reason" rows="4" maxlength="300" placeholder="Why the vehicle arrived late, if it did"></textarea></div>
        </div>
      </section>
      <section class="card ve-card">
        <h2 class="up-section-title"><span class="up-title-icon"><span class="ui-icon ui-icon--user" aria-hidden="true"></span></span>Contacts</h2>
        <div class="ve-contacts" id="vehicle-contacts"></div>
      </section>
      ${vehicleImagesCardHtml(FORM_CARD, false)}
      <div class="form-actions">
        <button type="button" class="btn btn-secondary" id="btn-cancel-vehicle-entry">Cancel</button>
        <button type="button" class="btn btn-primary" id="btn-save-vehicle-entry">Create Vehicle Entry</button>
      </div>
    </div>`;
}

// ---- the seal and the order ----

export function isSealed() {
  return value('vehicle_sealed') === '1';
}

function comingInLoaded() {
  return value('vehicle_direction') === 'in' && value('load_status') === 'loaded';
}

// Wrong: a condition other than intact, or two seal numbers that differ once trimmed. The case
// counts, as it does in the back end's check of the save, so the form refuses what the save would.
export function sealWrong(condition, expected, found) {
  if (condition && condition !== 'intact') return true;
  const a = String(expected || '').trim();
  const b = String(found || '').trim();
  return a !== '' && b !== '' && a !== b;
}

function formSealWrong() {
  return sealWrong(value('seal_condition'), value('seal_expected'), value('seal_found'));
}

function mark(id, required) {
  const mark = document.querySelector(`#${id}-row [data-required-mark]`);
  if (mark) mark.hidden = !required;
}

function chosenOrder() {
  const id = value('expected_po');
  const orders = (ve.setup && ve.setup.purchase_orders) || [];
  return id && id !== NO_ORDER ? orders.find((order) => String(order.id) === id) || null : null;
}

// The required marks, the seal rows, the vendor field and the seal tile follow the form.
export function drawFormRules() {
  const sealed = isSealed();
  for (const row of document.querySelectorAll('#vehicle-form-container [data-seal-row]')) row.hidden = !sealed;
  for (const id of ['transport_name', 'vehicle_number', 'vehicle_direction', 'load_status']) mark(id, true);
  mark('expected_po', comingInLoaded());
  mark('invoice_number', comingInLoaded());
  mark('seal_found', value('seal_condition') !== 'missing');
  mark('seal_note', formSealWrong());
  const order = chosenOrder();
  const vendor = byId('vendor_name');
  if (vendor) {
    if (order && order.vendor_name) {
      vendor.value = order.vendor_name;
      vendor.readOnly = true;
    } else if (vendor.readOnly) {
      // The order that filled the field is no longer chosen: the name the person typed comes back,
      // never the vendor of an order the entry no longer brings material for.
      vendor.value = typedVendor;
      vendor.readOnly = false;
    }
  }
  renderImageCard(FORM_CARD, null, true);
}

export function fillOrders(keep) {
  const orders = (ve.setup && ve.setup.purchase_orders) || [];
  const list = byId('expected_po');
  if (!list) return;
  fillSelect(list, [[NO_ORDER, 'No purchase order']].concat(orders.map((order) => [String(order.id),
    order.vendor_name ? `${order.title} (${order.vendor_name})` : String(order.title)])));
  list.value = keep && orders.some((order) => String(order.id) === keep) ? keep : NO_ORDER;
  setSelect(list, list.value);
}

function showTypedType(typed) {
  byId('vehicle_type-pick').hidden = typed;
  byId('vehicle_type-typed').hidden = !typed;
  if (typed) byId('vehicle_type_other').focus();
}

// ---- contacts ----

// Each contact's row is known by a key of its own, kept while the contact is edited, so that a
// row drawn anew is the same row and the row now in a removed one's place is another.
const contactKeys = new WeakMap();
let contactCount = 0;
let newContactKey = '';

function contactKey(contact) {
  if (!contactKeys.has(contact)) contactKeys.set(contact, `c${++contactCount}`);
  return contactKeys.get(contact);
}

// The key of the row open for a new contact: the contact takes it once saved.
function newRowKey() {
  if (!newContactKey) newContactKey = `c${++contactCount}`;
  return newContactKey;
}

function contactRow(contact, index) {
  const row = kit.el('div', { class: 've-contact', 'data-contact': String(index), 'data-row-key': contactKey(contact) });
  row.innerHTML = `<strong>${esc(contact.name)}</strong>${rolePill(contact.role)}<span class="ve-contact-phone">${esc(`+91 ${String(contact.phone || '').replace(/^\+91/, '')}`)}</span>`;
  const actions = kit.el('span', { class: 've-contact-actions' });
  const edit = kit.el('button', { type: 'button', class: 'btn btn-secondary btn-sm' }, 'Edit');
  edit.addEventListener('click', () => {
    ve.contactEditing = index;
    drawContacts();
    focusContactRow();
  });
  const remove = kit.el('button', { type: 'button', class: 'btn btn-secondary btn-sm' }, 'Remove');
  remove.addEventListener('click', () => {
    ve.contacts.splice(index, 1);
    ve.contactEditing = ve.contacts.length ? null : -1;
    drawContacts();
  });
  actions.append(edit, remove);
  row.appendChild(actions);
  return row;
}

function defaultRole() {
  return ve.contacts.some((contact, index) => contact.role === 'driver' && index !== ve.contactEditing) ? 'alternate' : 'driver';
}

function editRow() {
  const editing = ve.contactEditing >= 0 ? ve.contacts[ve.contactEditing] : null;
  // The row keeps Escape to itself only while it uses it (a contact is saved, so the row can
  // close); otherwise Escape is the form's, as anywhere else on it.
  const row = kit.el('div', {
    class: ve.contacts.length ? 've-contact-edit vendor-contact-edit-row' : 've-contact-edit',
    'data-row-key': editing ? contactKey(editing) : newRowKey(),
  });
  const roles = VEHICLE_CONTACT_ROLES.map(([key, label]) => `<option value="${key}">${esc(label)}</option>`).join('');
  row.innerHTML = `
    <input type="text" id="contact-name" maxlength="150" placeholder="Full name" aria-label="Name">
    <div class="select-wrapper"><select id="contact-role" aria-label="Role">${roles}</select></div>
    <span class="ve-phone"><span class="ve-phone-prefix">+91</span><input type="text" id="contact-phone" maxlength="10" inputmode="numeric" placeholder="10-digit mobile number" aria-label="Phone"></span>
    <span class="ve-contact-actions">
      <button type="button" class="btn btn-primary btn-sm" id="contact-save">Save Contact</button>
      <button type="button" class="btn btn-secondary btn-sm" id="contact-next">Add Contact</button>
      <button type="button" class="btn btn-secondary btn-sm" id="contact-discard">Discard</button>
    </span>`;
  const name = row.querySelector('#contact-name');
  const phone = row.querySelector('#contact-phone');
  name.value = editing ? editing.name : '';
  phone.value = editing ? String(editing.phone || '').replace(/^\+91/, '') : '';
  row.querySelector('#contact-role').value = editing ? editing.role : defaultRole();
  digitsOnly(phone);
  const countAfter = ve.contacts.length + (ve.contactEditing === -1 ? 1 : 0);
  row.querySelector('#contact-next').hidden = countAfter >= VEHICLE_CONTACT_LIMIT;
  row.querySelector('#contact-discard').hidden = !ve.contacts.length;
  row.querySelector('#contact-save').addEventListener('click', () => saveContact(false));
  row.querySelector('#contact-next').addEventListener('click', () => {
    if (saveContact(true) && ve.contactEditing === -1) focusContactRow();
  });
  row.querySelector('#contact-discard').addEventListener('click', discardContact);
  // Enter in a field saves the row; on a button or the Role dropdown it is that control's own.
  row.addEventListener('keydown', (event) => {
    if (event.key === 'Enter' && event.target.matches('input')) {
      event.preventDefault();
      saveContact(false);
    } else if (event.key === 'Escape' && ve.contacts.length) {
      event.preventDefault();
      discardContact();
    }
  });
  return row;
}

export function drawContacts() {
  const holder = byId('vehicle-contacts');
  if (!holder) return;
  if (!ve.contacts.length && ve.contactEditing === null) ve.contactEditing = -1;
  kit.clear(holder);
  // The saved contacts, for the form's check for changes (the rows show them as text, not fields).
  holder.dataset.recordState = JSON.stringify(ve.contacts);
  ve.contacts.forEach((contact, index) => {
    holder.appendChild(index === ve.contactEditing ? editRow() : contactRow(contact, index));
  });
  if (ve.contactEditing === -1) holder.appendChild(editRow());
  if (ve.contactEditing === null && ve.contacts.length < VEHICLE_CONTACT_LIMIT) {
    const add = kit.el('button', { type: 'button', class: 'btn btn-secondary btn-sm', id: 'contact-add' }, 'Add Contact');
    add.addEventListener('click', () => {
      ve.contactEditing = -1;
      drawContacts();
      focusContactRow();
    });
    holder.appendChild(add);
  }
  kit.initCustomSelects(holder);
}

// The contact row just drawn for the person takes the focus on its first field, so the keys
// (Escape above all) stay with the row instead of falling to the form.
function focusContactRow() {
  const name = byId('contact-name');
  if (name) name.focus({ preventScroll: true });
}

// A row closed without saving gives the focus back to what opened it, as drawn now: the contact's
// Edit, or Add Contact for a new one.
function discardContact() {
  if (!ve.contacts.length) return;
  const was = ve.contactEditing;
  const holder = byId('vehicle-contacts');
  const hadFocus = holder && holder.contains(document.activeElement);
  const key = was >= 0 ? contactKey(ve.contacts[was]) : '';
  if (was === -1) newContactKey = '';
  ve.contactEditing = null;
  drawContacts();
  if (!hadFocus) return;
  const row = key && holder.querySelector(`.ve-contact[data-row-key="${key}"]`);
  const opener = row ? row.querySelector('button') : byId('contact-add');
  if (opener) opener.focus({ preventScroll: true });
}

function typedContact() {
  return {
    name: value('contact-name'),
    role: value('contact-role') || 'driver',
    phone: value('contact-phone').replace(/\D/g, ''),
  };
}

// Saves the open contact row; answers false (with its sentence shown) when it is refused.
function saveContact(openNext) {
  const typed = typedContact();
  if (!typed.name) {
    byId('contact-name').focus();
    toast('Enter the contact person\'s name.', 'error');
    return false;
  }
  if (!/^\d{10}$/.test(typed.phone)) {
    byId('contact-phone').focus();
    toast(`Enter a 10-digit phone number for ${typed.name}.`, 'error');
    return false;
  }
  const contact = { name: typed.name, role: typed.role, phone: `+91${typed.phone}` };
  if (ve.contactEditing >= 0) {
    contactKeys.set(contact, contactKey(ve.contacts[ve.contactEditing]));
    ve.contacts[ve.contactEditing] = contact;
  } else {
    contactKeys.set(contact, newRowKey());
    newContactKey = '';
    ve.contacts.push(contact);
  }
  ve.contactEditing = openNext && ve.contacts.length < VEHICLE_CONTACT_LIMIT ? -1 : null;
  drawContacts();
  return true;
}

// ---- opening ----

export function resetEntryForm() {
  formRound += 1;
  const form = byId('vehicle-form-container');
  for (const control of form.querySelectorAll('input[type="text"], textarea')) {
    control.value = '';
    control.readOnly = false;
  }
  typedVendor = '';
  ve.contacts = [];
  ve.contactEditing = null;
  clearFormDocuments();
  const types = (ve.setup && ve.setup.vehicle_types) || [];
  fillSelect(byId('vehicle_type'), [['', 'Select Vehicle Type', true]].concat(types.map((type) => [type.value, type.label])));
  byId('vehicle_type').value = '';
  showTypedType(false);
  fillSelect(byId('vehicle_direction'), [['in', 'In'], ['out', 'Out']]);
  fillSelect(byId('load_status'), [['', 'Select Load Status', true], ['loaded', 'Loaded'], ['empty', 'Empty']]);
  byId('load_status').value = '';
  fillSelect(byId('vehicle_sealed'), [['0', 'No seal'], ['1', 'Sealed container']]);
  fillSelect(byId('seal_condition'), [['', 'Select Condition', true], ['intact', 'Intact'], ['broken', 'Broken'], ['missing', 'Missing']]);
  byId('seal_condition').value = '';
  // The orders first: the form's rules run on every choice set below, and with the last form's
  // order still chosen they would fill Vendor Name again from it.
  fillOrders(null);
  setSelect(byId('vehicle_direction'), 'in');
  setSelect(byId('vehicle_sealed'), '0');
  const name = shell.consoleDevice && shell.consoleDevice.name;
  kit.setText(byId('vehicle-form-subtitle'), name
    ? `Record a vehicle at the gate on ${name}. It is saved here first, then uploaded to Dravenley.`
    : 'Record a vehicle at the gate. It is saved here first, then uploaded to Dravenley.');
  renderImageCard(FORM_CARD, [], true);
  drawContacts();
  drawFormRules();
}

export function bindEntryForm() {
  const form = byId('vehicle-form-container');
  bindAttachments('vehicle-form', addFormDocuments);
  byId('vehicle_type').addEventListener('change', () => {
    const chosen = value('vehicle_type');
    if (chosen === 'others') showTypedType(true);
    else if (chosen === 'container') setSelect(byId('vehicle_sealed'), '1');
  });
  byId('vehicle_type-back').addEventListener('click', () => {
    byId('vehicle_type_other').value = '';
    setSelect(byId('vehicle_type'), '');
    showTypedType(false);
  });
  form.addEventListener('change', drawFormRules);
  form.addEventListener('input', (event) => {
    if (event.target.id === 'vendor_name' && !event.target.readOnly) typedVendor = event.target.value;
    if (['seal_expected', 'seal_found'].includes(event.target.id)) drawFormRules();
  });
  // The save runs once at a time: the button is held until the back end answers.
  const save = byId('btn-save-vehicle-entry');
  save.addEventListener('click', () => kit.holdWhile(save, saveEntry));
}

// ---- saving ----

function openRowTyped() {
  return ve.contactEditing !== null && (value('contact-name') !== '' || value('contact-phone') !== '');
}

// The checks in their order; false once one refuses (its sentence shown, its field focused).
function checkEntry() {
  if (ve.contactEditing !== null && byId('contact-name')) {
    if (openRowTyped()) {
      if (!saveContact(false)) return false;
    } else if (ve.contacts.length) {
      ve.contactEditing = null;
      drawContacts();
    }
  }
  const required = [
    ['transport_name', 'Enter the transport name.'],
    ['vehicle_number', 'Enter the vehicle number.'],
    ['vehicle_direction', 'Choose the vehicle direction.'],
    ['load_status', 'Choose whether the vehicle is loaded or empty.'],
  ];
  for (const [id, text] of required) if (!value(id)) return refuse(text, id);
  if (value('vehicle_type') === 'others' && !value('vehicle_type_other')) return refuse('Enter the vehicle type.', 'vehicle_type_other');
  if (comingInLoaded()) {
    if (!chosenOrder()) return refuse('A loaded vehicle coming in needs its purchase order. Choose the order it brings material for.', 'expected_po');
    if (!value('invoice_number')) return refuse('Enter the invoice number. A loaded vehicle coming in needs it.', 'invoice_number');
    const driver = ve.contacts.find((contact) => contact.role === 'driver' && contact.name);
    if (!driver) return refuse('Add the driver as a contact, with their phone number.');
    if (!String(driver.phone || '').replace(/^\+91/, '')) return refuse(`Add a 10-digit phone number for the driver, ${driver.name}.`);
  }
  if (isSealed()) {
    const condition = value('seal_condition');
    if (!condition) return refuse('Choose the seal\'s condition: intact, broken or missing.', 'seal_condition');
    if (condition !== 'missing' && !value('seal_found')) return refuse('Enter the seal number found on the container.', 'seal_found');
    if (formSealWrong() && !value('seal_note')) return refuse('Note what is wrong with the seal.', 'seal_note');
    if (!savedPhotos(FORM_CARD).some((photo) => photo.slot === 'seal')) return refuse('Take the photo of the seal.');
  }
  const missing = missingPhotoMessage(FORM_CARD);
  if (missing) return refuse(missing);
  return true;
}

// Runs of white space made one space, trimmed, upper-cased.
export function vehicleNumber(text) {
  return String(text || '').replace(/\s+/g, ' ').trim().toUpperCase();
}

async function buildFields() {
  const order = chosenOrder();
  const driver = ve.contacts.find((contact) => contact.role === 'driver' && contact.name);
  let person = null;
  try {
    person = await invoke('operator_current');
  } catch {
    person = null;
  }
  const sealed = isSealed();
  const type = value('vehicle_type');
  return {
    vehicle_number: vehicleNumber(value('vehicle_number')),
    vehicle_type: type === 'others' ? value('vehicle_type_other') : type,
    transport_name: value('transport_name'),
    vehicle_direction: value('vehicle_direction'),
    load_status: value('load_status'),
    driver_name: driver ? driver.name : '',
    driver_phone: driver ? driver.phone : '',
    invoice_number: value('invoice_number'),
    vendor_name: value('vendor_name'),
    vendor_id: order && order.vendor_id !== null && order.vendor_id !== undefined ? String(order.vendor_id) : '',
    expected_po_id: order ? String(order.id) : '',
    expected_po: order ? String(order.reference || '') : '',
    entry_type: order ? 'purchase_order' : 'others',
    sealed: sealed ? '1' : '0',
    seal_expected: sealed ? value('seal_expected') : '',
    seal_found: sealed ? value('seal_found') : '',
    seal_condition: sealed ? value('seal_condition') : '',
    seal_note: sealed ? value('seal_note') : '',
    seal_verified_by: (person && person.name) || '',
    delay_reason: value('delay_reason'),
    vehicle_contacts: JSON.stringify(ve.contacts),
  };
}

async function readDocuments() {
  const documents = [];
  for (const file of heldDocuments()) {
    try {
      documents.push({ name: file.name, data_url: await readDataUrl(file) });
    } catch {
      throw new Error(`${file.name} could not be read.`);
    }
  }
  return documents;
}

async function saveEntry() {
  if (!checkEntry()) return;
  const round = formRound;
  try {
    const fields = await buildFields();
    const documents = await readDocuments();
    const clientRef = await invoke('save_vehicle_entry', { fields, photos: savedPhotos(FORM_CARD), documents });
    const sameForm = round === formRound;
    if (sameForm) clearFormDocuments();
    await after.saved(clientRef, sameForm);
    toast('Vehicle entry saved. It uploads to Dravenley by itself.', 'success');
    printSlip('vehicle', clientRef, true);
  } catch (failure) {
    toast(errorText(failure), 'error');
  }
}
