// The evidence of a vehicle record: the photo card "Vehicle Images" (one photo per named slot and
// any number of extra photos, each stamped before it is kept) and the attachments popover (the
// documents of an entry, each judged by the back end before it is added).
import { invoke } from '../core/bridge.js';
import { toast } from '../core/messages.js';
import { OTHERS_TITLE, VEHICLE_IMAGE_SIDES, openCamera, setCameraCardSink, slotTitle } from '../pictures/camera-window.js';
import { openImageViewer } from '../pictures/image-viewer.js';
import { loadImage, stampDate, stampPhoto } from '../pictures/photo-stamp.js';

const kit = window.Dravenley;
const esc = (text) => kit.escapeHtml(text);

export const REQUIRED_SLOTS = ['front', 'back', 'side', 'bed_level', 'chassis'];
export const DEFAULT_IMAGE_LIMIT = 20;
export const ATTACHMENT_LIMIT = 15;
export const ATTACHMENT_MAX_BYTES = 10485760;
const IMAGE_TYPES = ['image/png', 'image/jpeg'];
const DRAG_TYPE = 'application/x-vehicle-photo';
const HIDDEN_SLOT_SENTENCE = 'The seal photo is taken only for a new entry of a sealed container. Choose another place under Save to.';
const DOCUMENT_PICKER = ['png', 'jpg', 'jpeg', 'pdf', 'docx', 'xlsx', 'csv', 'txt', 'zip', '7z', 'rar', 'mp4', 'mov', 'webm']
  .map((ext) => `.${ext}`).join(',');
const FAMILIES = [
  ['pdf', ['pdf']],
  ['image', ['png', 'jpg', 'jpeg', 'gif', 'webp', 'svg', 'bmp', 'heic']],
  ['doc', ['doc', 'docx', 'rtf', 'odt']],
  ['sheet', ['xls', 'xlsx', 'csv', 'ods']],
  ['slides', ['ppt', 'pptx', 'odp']],
  ['archive', ['zip', '7z', 'rar', 'tar', 'gz']],
  ['text', ['txt', 'md', 'json', 'xml', 'log']],
];

// What the screen tells the cards: the image limit, and whether a card's Seal tile shows.
const rules = { limit: () => DEFAULT_IMAGE_LIMIT, sealShown: () => false };
export function setCardRules(given) {
  Object.assign(rules, given);
}

// cardId -> { named: {slot: photo}, others: [photo], editable, round }; a photo is { slot, src, label }
// plus, when taken or uploaded on this form, `origin` { picture, source, when } for a new stamp.
// `round` counts the times the card was given new photos (a form opened again): files still being
// read for an earlier round are not added to the new one.
const cards = {};
let formDocuments = [];
// Counts the times the form's documents were cleared, for the same reason.
let documentsRound = 0;

function byId(id) {
  return document.getElementById(id);
}

function errorText(failure) {
  return String(failure && failure.message !== undefined ? failure.message : failure);
}

function card(cardId) {
  if (!cards[cardId]) cards[cardId] = { named: {}, others: [], editable: false, round: 0 };
  return cards[cardId];
}

// ---- the photo card ----

export function vehicleImagesCardHtml(cardId, readonly) {
  return `<section class="card vi-card${readonly ? ' is-readonly' : ''}" id="${esc(cardId)}">
      <h2 class="up-section-title"><span class="up-title-icon"><span class="ui-icon ui-icon--camera" aria-hidden="true"></span></span>Vehicle Images</h2>
      <div class="vi-grid" data-vi-grid></div>
      ${readonly ? '' : '<input type="file" class="vi-file" data-vi-file accept=".png,.jpg,.jpeg" hidden>'}
    </section>`;
}

// The card's photos in slot order: the named slots, then the extra photos in the order taken.
export function cardPhotos(cardId) {
  const held = card(cardId);
  const named = VEHICLE_IMAGE_SIDES.map(([slot]) => held.named[slot]).filter(Boolean);
  return named.concat(held.others);
}

function photoCount(cardId) {
  return cardPhotos(cardId).length;
}

function limit() {
  const value = Number(rules.limit());
  return value > 0 ? value : DEFAULT_IMAGE_LIMIT;
}

// An editable card shows the Seal tile as the screen says; a read-only one when it holds a seal photo.
function sealShown(cardId) {
  const held = card(cardId);
  return held.editable ? !!rules.sealShown(cardId) : !!held.named.seal;
}

function sides(cardId) {
  return VEHICLE_IMAGE_SIDES.filter(([slot]) => slot !== 'seal' || sealShown(cardId));
}

function tileFor(cardId, slot, title, hint, photo, editable) {
  const tile = kit.el('div', { class: `vi-tile${photo ? ' has-photo' : ''}`, 'data-slot': slot });
  tile.appendChild(kit.el('span', { class: 'vi-tile-title' }, title));
  if (photo) {
    const image = kit.el('img', { class: 'vi-photo', src: photo.src, alt: photo.label });
    tile.appendChild(image);
    if (editable && photo.origin && slot !== 'others') {
      tile.draggable = true;
      tile.addEventListener('dragstart', (event) => {
        event.dataTransfer.setData(DRAG_TYPE, slot);
        event.dataTransfer.effectAllowed = 'move';
      });
    }
    if (editable) {
      const remove = kit.el('button', { type: 'button', class: 'vi-remove', 'aria-label': `Remove ${photo.label}`, title: `Remove ${photo.label}` }, '×');
      remove.addEventListener('click', (event) => {
        event.stopPropagation();
        removePhoto(cardId, photo);
      });
      tile.appendChild(remove);
      // A named slot keeps its two buttons: a new photo there replaces this one, even at the limit.
      if (slot !== 'others') tile.appendChild(slotButtons(cardId, slot));
    }
    tile.addEventListener('click', () => {
      const all = cardPhotos(cardId);
      openImageViewer(all, all.indexOf(photo));
    });
    return tile;
  }
  if (!editable) {
    tile.appendChild(kit.el('span', { class: 'vi-hint' }, `No ${title.toLowerCase()} photo`));
    return tile;
  }
  tile.appendChild(kit.el('span', { class: 'vi-hint' }, hint));
  tile.appendChild(slotButtons(cardId, slot));
  tile.addEventListener('click', () => pickFiles(cardId, slot));
  return tile;
}

// A named slot's "Upload" (the file picker) and "Camera" (the camera window) for that slot.
function slotButtons(cardId, slot) {
  const buttons = kit.el('span', { class: 'vi-buttons' });
  // Marked with their slot, so that the focus finds the same button once the tile is drawn anew.
  const upload = kit.el('button', { type: 'button', class: 'btn btn-secondary btn-sm', 'data-slot': slot, 'data-take': 'upload' }, 'Upload');
  const shoot = kit.el('button', { type: 'button', class: 'btn btn-secondary btn-sm', 'data-slot': slot, 'data-take': 'camera' }, 'Camera');
  upload.addEventListener('click', (event) => {
    event.stopPropagation();
    pickFiles(cardId, slot);
  });
  shoot.addEventListener('click', (event) => {
    event.stopPropagation();
    openCamera(cardId, slot);
  });
  buttons.append(upload, shoot);
  return buttons;
}

// The two adder tiles: "Add images" (the file picker, several files) and "Take photo" (the camera).
function adderTile(cardId, kind) {
  const tile = kit.el('div', { class: 'vi-tile vi-adder', 'data-slot': 'others', 'data-adder': kind });
  if (kind === 'files') {
    tile.innerHTML = '<span class="ui-icon ui-icon--plus" aria-hidden="true"></span><strong>Add images</strong><span class="vi-hint">or drop them here</span>';
    tile.addEventListener('click', () => pickFiles(cardId, 'others'));
  } else {
    tile.innerHTML = '<span class="ui-icon ui-icon--camera" aria-hidden="true"></span><strong>Take photo</strong><span class="vi-hint">with the camera</span>';
    tile.addEventListener('click', () => openCamera(cardId, firstEmptySlot(cardId)));
  }
  return tile;
}

// The first empty named slot (the Seal only while it shows), else the extra photos.
export function firstEmptySlot(cardId) {
  const held = card(cardId);
  const empty = sides(cardId).find(([slot]) => !held.named[slot]);
  return empty ? empty[0] : 'others';
}

function bindDrop(cardId, tile) {
  tile.addEventListener('dragover', (event) => {
    event.preventDefault();
    tile.classList.add('is-drop');
  });
  tile.addEventListener('dragleave', () => tile.classList.remove('is-drop'));
  tile.addEventListener('drop', (event) => {
    event.preventDefault();
    tile.classList.remove('is-drop');
    const target = tile.dataset.slot;
    const from = event.dataTransfer.getData(DRAG_TYPE);
    if (from) {
      movePhoto(cardId, from, target);
      return;
    }
    const files = [...(event.dataTransfer.files || [])];
    if (files.length) addFiles(cardId, target, files);
  });
}

// Draws a card: `images` (each with `slot`, `src`, `label`) replace what it held.
export function renderImageCard(cardId, images, editable) {
  const held = card(cardId);
  if (images) {
    held.round += 1;
    held.named = {};
    held.others = [];
    for (const image of images) {
      if (image.slot === 'others' || !VEHICLE_IMAGE_SIDES.some(([slot]) => slot === image.slot)) held.others.push({ ...image, slot: 'others' });
      else held.named[image.slot] = image;
    }
  }
  held.editable = !!editable;
  drawCard(cardId);
}

// Each photo gets a number once, so a tile can be known again by the photo it shows.
const photoKeys = new WeakMap();
let nextPhotoKey = 1;
function photoKey(photo) {
  if (!photo) return 0;
  if (!photoKeys.has(photo)) photoKeys.set(photo, nextPhotoKey++);
  return photoKeys.get(photo);
}

// Brings a card's tiles up to date. A tile whose slot, photo and kind are unchanged is kept as it
// is, and only the tiles that changed are made again, so a redraw between a press and its click
// (a field left on the form, a rule that follows it) never takes the pressed control away.
function drawCard(cardId) {
  const held = card(cardId);
  // A card holds only what it shows: a seal photo whose tile went away (the container is no longer
  // sealed) is let go, so it neither counts toward the limit nor opens in the viewer nor waits unseen.
  if (held.editable && held.named.seal && !sealShown(cardId)) delete held.named.seal;
  const root = byId(cardId);
  const grid = root && root.querySelector('[data-vi-grid]');
  if (!grid) return;
  // What the card holds, for the form's check for changes: each slot's photo, known by its number.
  if (held.editable) {
    root.dataset.recordState = VEHICLE_IMAGE_SIDES.map(([slot]) => photoKey(held.named[slot]))
      .concat(held.others.map(photoKey)).join(',');
  } else delete root.dataset.recordState;
  const mode = held.editable ? 'e' : 'r';
  const wanted = sides(cardId).map(([slot, title, hint]) => ({
    key: `${mode}:${slot}:${photoKey(held.named[slot])}`,
    row: `${mode}:${slot}`,
    make: () => tileFor(cardId, slot, title, hint, held.named[slot], held.editable),
  })).concat(held.others.map((photo) => ({
    key: `${mode}:others:${photoKey(photo)}`,
    make: () => tileFor(cardId, 'others', OTHERS_TITLE, '', photo, held.editable),
  })));
  if (held.editable && photoCount(cardId) < limit()) {
    wanted.push({ key: 'adder:files', make: () => adderTile(cardId, 'files') }, { key: 'adder:camera', make: () => adderTile(cardId, 'camera') });
  }
  const shown = new Map([...grid.children].map((tile) => [tile.dataset.tileKey, tile]));
  const keys = new Set(wanted.map((item) => item.key));
  for (const [key, tile] of shown) if (!keys.has(key)) tile.remove();
  wanted.forEach(({ key, row, make }, index) => {
    let tile = shown.get(key);
    if (!tile) {
      tile = make();
      tile.dataset.tileKey = key;
      // The focus knows a tile as a row: a named slot stays itself when its photo changes, an extra
      // photo goes with its tile, so the tile now in its place stands for it.
      tile.dataset.rowKey = `${cardId}:${row || key}`;
      // Files may be dropped on any tile of an editable card.
      if (held.editable) bindDrop(cardId, tile);
    }
    const there = grid.children[index] || null;
    if (there !== tile) grid.insertBefore(tile, there);
  });
}

function removePhoto(cardId, photo) {
  const held = card(cardId);
  if (photo.slot === 'others') held.others = held.others.filter((item) => item !== photo);
  else if (held.named[photo.slot] === photo) delete held.named[photo.slot];
  drawCard(cardId);
}

function restamp(photo, slot) {
  const label = slotTitle(slot);
  return { ...photo, slot, label, src: stampPhoto(photo.origin.picture, label, photo.origin.source, photo.origin.when) };
}

// Moves the photo of slot `from` onto the named slot `to`, swapping with what is there; both are
// stamped again with their new slot's label.
export function movePhoto(cardId, from, to) {
  const held = card(cardId);
  if (from === to || to === 'others' || from === 'others') return;
  const moving = held.named[from];
  if (!moving || !moving.origin) return;
  const there = held.named[to];
  if (there && !there.origin) return;
  held.named[to] = restamp(moving, to);
  if (there) held.named[from] = restamp(there, from);
  else delete held.named[from];
  drawCard(cardId);
}

function isNamed(slot) {
  return slot !== 'others' && VEHICLE_IMAGE_SIDES.some(([key]) => key === slot);
}

// A photo on a filled slot replaces the one there; any other needs a place under the limit.
function roomFor(cardId, slot) {
  const takesPlace = !isNamed(slot) || !card(cardId).named[slot];
  return !takesPlace || photoCount(cardId) < limit();
}

function limitSentence() {
  return `A vehicle entry can have at most ${limit()} images.`;
}

// Adds one stamped photo on `slot`; answers whether the card took it. A named slot the card does
// not show (the Seal on a movement, or on an entry that is not sealed) takes nothing.
export function addImage(cardId, slot, src, origin) {
  const held = card(cardId);
  const named = isNamed(slot);
  if (named && !sides(cardId).some(([key]) => key === slot)) {
    toast(HIDDEN_SLOT_SENTENCE, 'error');
    return false;
  }
  if (!roomFor(cardId, slot)) {
    toast(limitSentence(), 'error');
    return false;
  }
  const photo = { slot: named ? slot : 'others', src, label: slotTitle(named ? slot : 'others'), origin: origin || null };
  if (named) held.named[slot] = photo;
  else held.others.push(photo);
  drawCard(cardId);
  return true;
}

setCameraCardSink(addImage);

function pickFiles(cardId, slot) {
  const root = byId(cardId);
  const input = root && root.querySelector('[data-vi-file]');
  if (!input) return;
  input.multiple = slot === 'others';
  input.value = '';
  input.onchange = () => {
    const files = [...(input.files || [])];
    input.value = '';
    if (files.length) addFiles(cardId, slot, files);
  };
  input.click();
}

// Adds picked or dropped files: PNG and JPEG only, each stamped "Uploaded"; a named slot takes the
// first such file only; at the image limit the rest are dropped.
export async function addFiles(cardId, slot, files) {
  const named = slot !== 'others';
  const round = card(cardId).round;
  const problems = [];
  for (const file of files) {
    if (!IMAGE_TYPES.includes(file.type)) {
      problems.push(`${file.name}: only PNG, JPG and JPEG images are allowed.`);
      continue;
    }
    let picture = null;
    const url = URL.createObjectURL(file);
    try {
      picture = await loadImage(url);
    } catch {
      problems.push(`${file.name}: the image could not be read.`);
    } finally {
      URL.revokeObjectURL(url);
    }
    // The form was opened again meanwhile: these files belonged to the one before.
    if (card(cardId).round !== round) return;
    if (picture) {
      if (!roomFor(cardId, slot)) {
        problems.push(limitSentence());
        break;
      }
      const when = stampDate();
      addImage(cardId, slot, stampPhoto(picture, slotTitle(slot), 'Uploaded', when), { picture, source: 'Uploaded', when });
    }
    if (named) break;
  }
  if (problems.length) toast(problems.join('\n'), 'error');
}

// The missing-photos sentence, or '' when every required photo is there.
export function missingPhotoMessage(cardId) {
  const held = card(cardId);
  const needed = REQUIRED_SLOTS.concat(sealShown(cardId) ? ['seal'] : []);
  const missing = VEHICLE_IMAGE_SIDES.filter(([slot]) => needed.includes(slot) && !held.named[slot]).map(([, title]) => title);
  return missing.length ? `Take every photo of the vehicle. Still needed: ${missing.join(', ')}.` : '';
}

export function hasPhoto(cardId, slot) {
  return !!card(cardId).named[slot];
}

// The photos for a save: `slot` and `data_url`, named slots in slot order, then the extra photos.
export function savedPhotos(cardId) {
  return cardPhotos(cardId)
    .filter((photo) => photo.slot !== 'seal' || sealShown(cardId))
    .map((photo) => ({ slot: photo.slot, data_url: photo.src }));
}

// Stored photos (`slot` and `file`) fetched one by one; one that cannot be fetched is left out.
// `wanted`, when given, is asked before each fetch: once the photos are no longer wanted (their
// record was left) the rest are not fetched.
export async function photoImages(photos, wanted = () => true) {
  const images = [];
  for (const photo of photos || []) {
    if (!wanted()) break;
    try {
      const src = await invoke('vehicle_photo', { file: photo.file });
      images.push({ slot: photo.slot, src, label: slotTitle(photo.slot) });
    } catch {
      // a photo that cannot be fetched is not shown
    }
  }
  return images;
}

// ---- the attachments popover ----

export function attachmentsHtml(prefix, editable) {
  const upload = editable ? `
      <label class="att-drop" id="${prefix}-attachments-drop">
        <input type="file" id="${prefix}-attachments-file" multiple accept="${DOCUMENT_PICKER}" hidden>
        <span class="ui-icon ui-icon--upload" aria-hidden="true"></span>
        <span><strong>Click to upload</strong> or drop files here</span>
        <span class="att-hint">Up to ${ATTACHMENT_LIMIT} files, 10 MB each</span>
      </label>` : '';
  return `<span class="att-holder" id="${prefix}-attachments-holder">
      <button type="button" class="btn btn-secondary att-button" id="${prefix}-attachments-btn" aria-label="Attachments" aria-expanded="false">
        <span class="ui-icon att-clip" aria-hidden="true"></span><span class="att-count" id="${prefix}-attachments-count">0</span>
      </button>
      <div class="att-pop" id="${prefix}-attachments" hidden>
        <h3 class="att-title">Attachments</h3>
        <ul class="att-list" id="${prefix}-attachments-list"></ul>
        ${upload}
      </div>
    </span>`;
}

export function bindAttachments(prefix, onFiles) {
  const button = byId(`${prefix}-attachments-btn`);
  const pop = byId(`${prefix}-attachments`);
  const holder = byId(`${prefix}-attachments-holder`);
  if (!button || button.dataset.bound) return;
  button.dataset.bound = 'true';
  // The open popover is a focus layer over the record: Escape closes it alone.
  const hide = () => {
    pop.hidden = true;
    button.setAttribute('aria-expanded', 'false');
    kit.closeLayer(pop);
  };
  // The second click of a double click leaves open what the first opened.
  button.addEventListener('click', (event) => {
    if (!pop.hidden) return event.detail > 1 ? undefined : hide();
    pop.hidden = false;
    button.setAttribute('aria-expanded', 'true');
    kit.openLayer(pop, { onEscape: hide, isOpen: () => !pop.hidden });
  });
  document.addEventListener('click', (event) => {
    if (!pop.hidden && !holder.contains(event.target) && event.target.isConnected && !kit.fromLayerAbove(pop, event)) hide();
  });
  const file = byId(`${prefix}-attachments-file`);
  const drop = byId(`${prefix}-attachments-drop`);
  if (!file || !onFiles) return;
  file.addEventListener('change', () => {
    const picked = [...(file.files || [])];
    file.value = '';
    if (picked.length) onFiles(picked);
  });
  drop.addEventListener('dragover', (event) => event.preventDefault());
  drop.addEventListener('drop', (event) => {
    event.preventDefault();
    const dropped = [...(event.dataTransfer.files || [])];
    if (dropped.length) onFiles(dropped);
  });
}

// A document's badge: its extension (letters and digits, at most four, upper-case; "FILE" when
// none) and its family.
export function documentBadge(name) {
  const dot = String(name || '').lastIndexOf('.');
  const raw = dot > 0 ? String(name).slice(dot + 1).toLowerCase() : '';
  const ext = raw.replace(/[^a-z0-9]/g, '').slice(0, 4);
  const family = FAMILIES.find(([, list]) => list.includes(raw));
  return { text: ext ? ext.toUpperCase() : 'FILE', family: family ? family[0] : 'other' };
}

export function documentSize(bytes) {
  const size = Number(bytes) || 0;
  if (size >= 1048576) return `${(size / 1048576).toFixed(1)} MB`;
  return `${Math.max(0.1, size / 1024).toFixed(1)} KB`;
}

// Draws the popover's list of `files` (each `name` and `size`) and its count.
export function renderAttachments(prefix, files, onOpen, onRemove) {
  const list = byId(`${prefix}-attachments-list`);
  kit.setText(byId(`${prefix}-attachments-count`), String(files.length));
  if (!list) return;
  kit.clear(list);
  if (!files.length) {
    list.appendChild(kit.el('li', { class: 'att-empty' }, 'No files attached yet'));
    return;
  }
  files.forEach((file, index) => {
    const badge = documentBadge(file.name);
    const item = kit.el('li', { class: 'att-item' });
    item.appendChild(kit.el('span', { class: `att-badge is-${badge.family}` }, badge.text));
    const name = kit.el('button', { type: 'button', class: 'att-name', title: file.name }, file.name);
    name.addEventListener('click', () => onOpen(file, index));
    item.appendChild(name);
    item.appendChild(kit.el('span', { class: 'att-size' }, documentSize(file.size)));
    if (onRemove) {
      const remove = kit.el('button', { type: 'button', class: 'att-remove', 'aria-label': 'Remove file', title: 'Remove file' }, '×');
      remove.addEventListener('click', (event) => {
        event.stopPropagation();
        onRemove(file, index);
      });
      item.appendChild(remove);
    }
    list.appendChild(item);
  });
}

export function readDataUrl(file) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(new Error(`${file.name} could not be read.`));
    reader.readAsDataURL(file);
  });
}

// The documents picked on the entry form, as the browser's file objects until the save.
export function heldDocuments() {
  return formDocuments.slice();
}

export function clearFormDocuments() {
  documentsRound += 1;
  formDocuments = [];
  drawFormDocuments();
}

// Each picked document gets a number once, for the form's check for changes.
const documentKeys = new WeakMap();
let nextDocumentKey = 1;
function documentKey(file) {
  if (!documentKeys.has(file)) documentKeys.set(file, nextDocumentKey++);
  return documentKeys.get(file);
}

function drawFormDocuments() {
  const holder = byId('vehicle-form-attachments-holder');
  if (holder) holder.dataset.recordState = formDocuments.map(documentKey).join(',');
  renderAttachments('vehicle-form', formDocuments,
    () => toast('The file opens once the entry is saved.', 'info'),
    (file) => {
      formDocuments = formDocuments.filter((held) => held !== file);
      drawFormDocuments();
    });
}

// Adds picked or dropped documents: within the count limit as a whole, each within the size
// limit, each accepted by the back end's check; the accepted ones are added together. The count
// is checked again once the checks are in, since another pick may have been added meanwhile.
export async function addFormDocuments(files) {
  const tooMany = (count) => formDocuments.length + count > ATTACHMENT_LIMIT;
  if (tooMany(files.length)) {
    toast(`Attach up to ${ATTACHMENT_LIMIT} files.`, 'error');
    return;
  }
  const round = documentsRound;
  const problems = [];
  const accepted = [];
  for (const file of files) {
    if (file.size > ATTACHMENT_MAX_BYTES) {
      problems.push(`${file.name} is larger than 10 MB.`);
      continue;
    }
    try {
      await invoke('check_vehicle_document', { name: file.name, dataUrl: await readDataUrl(file) });
      accepted.push(file);
    } catch (failure) {
      problems.push(errorText(failure));
    }
  }
  // The form was cancelled or opened again meanwhile: these documents were for the one before.
  if (round !== documentsRound) return;
  if (tooMany(accepted.length)) {
    toast(`Attach up to ${ATTACHMENT_LIMIT} files.`, 'error');
    return;
  }
  formDocuments = formDocuments.concat(accepted);
  drawFormDocuments();
  if (problems.length) toast(problems.join('\n'), 'error');
}

export function bindImageCard(cardId) {
  card(cardId).editable = true;
}

// Puts each card in place of its holder (`data-vehicle-images-card`).
export function placeImageCards(scope) {
  for (const holder of scope.querySelectorAll('[data-vehicle-images-card]')) {
    const id = holder.getAttribute('data-vehicle-images-card');
    holder.outerHTML = vehicleImagesCardHtml(id, holder.hasAttribute('data-readonly'));
  }
}
