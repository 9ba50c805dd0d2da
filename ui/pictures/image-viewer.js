// The image viewer: a set of photos full size, its label above a strip of thumbnails, the position
// "n of total" and previous / next buttons that wrap around. Close, the backdrop or Escape close it.
const kit = window.Dravenley;
const esc = (text) => kit.escapeHtml(text);

const viewer = { images: [], index: 0 };

function byId(id) {
  return document.getElementById(id);
}

// A pop-up window of the UI kit's layer: the backdrop `id` holding a dialog box of class `boxClass`
// labelled by `labelId`, with a close button; the close button and a click on the backdrop run
// `onClose`. Made once, then found by its id.
export function layerWindow(id, boxClass, labelId, html, onClose) {
  let modal = byId(id);
  if (modal) return modal;
  modal = kit.el('div', { id, class: 'modal layer-window', hidden: true });
  modal.innerHTML = `
    <div class="main-modal ${boxClass}" role="dialog" aria-modal="true" aria-labelledby="${labelId}">
      <button type="button" class="modal-close" data-window-close aria-label="Close"><span class="ui-icon ui-icon--close" aria-hidden="true"></span></button>
      ${html}
    </div>`;
  byId('cui-layer').appendChild(modal);
  modal.querySelector('[data-window-close]').addEventListener('click', onClose);
  modal.addEventListener('click', (event) => {
    if (event.target === modal) onClose();
  });
  return modal;
}

// Shows a layer window; Escape runs `onClose`.
export function showWindow(modal, onClose) {
  modal.hidden = false;
  modal.classList.add('is-open');
  kit.openLayer(modal, { onEscape: onClose, isOpen: () => modal.classList.contains('is-open') });
}

// Hides a layer window; false when it was not showing.
export function hideWindow(modal) {
  if (!modal || !modal.classList.contains('is-open')) return false;
  modal.classList.remove('is-open');
  modal.hidden = true;
  kit.closeLayer(modal);
  return true;
}

function ensureViewer() {
  const modal = layerWindow('vehicle-image-viewer', 'iv-box', 'iv-label', `
      <h2 class="iv-label" id="iv-label"></h2>
      <div class="iv-stage">
        <button type="button" class="iv-step" id="iv-prev" aria-label="Previous photo">‹</button>
        <img class="iv-image" id="iv-image" alt="">
        <button type="button" class="iv-step" id="iv-next" aria-label="Next photo">›</button>
      </div>
      <div class="iv-foot"><span class="iv-strip-title">All Images</span><span class="iv-position" id="iv-position"></span></div>
      <div class="iv-strip" id="iv-strip"></div>`, closeImageViewer);
  if (!modal.dataset.bound) {
    modal.dataset.bound = 'true';
    byId('iv-prev').addEventListener('click', () => step(-1));
    byId('iv-next').addEventListener('click', () => step(1));
  }
  return modal;
}

function draw() {
  const image = viewer.images[viewer.index];
  if (!image) return;
  byId('iv-image').src = image.src;
  byId('iv-image').alt = image.label || '';
  kit.setText(byId('iv-label'), image.label || '');
  kit.setText(byId('iv-position'), `${viewer.index + 1} of ${viewer.images.length}`);
  const strip = byId('iv-strip');
  kit.clear(strip);
  viewer.images.forEach((item, index) => {
    const thumb = kit.el('button', { type: 'button', class: `iv-thumb${index === viewer.index ? ' is-current' : ''}`, 'aria-label': item.label || `Photo ${index + 1}` });
    thumb.innerHTML = `<img src="${esc(item.src)}" alt="">`;
    thumb.addEventListener('click', () => {
      viewer.index = index;
      draw();
    });
    strip.appendChild(thumb);
  });
}

function step(by) {
  const count = viewer.images.length;
  if (!count) return;
  viewer.index = (viewer.index + by + count) % count;
  draw();
}

// Shows `images` (each with `src` and `label`) from `index`; nothing when there is no photo.
export function openImageViewer(images, index = 0) {
  const list = (images || []).filter((image) => image && image.src);
  if (!list.length) return;
  viewer.images = list;
  viewer.index = Math.min(Math.max(0, Number(index) || 0), list.length - 1);
  const modal = ensureViewer();
  draw();
  showWindow(modal, closeImageViewer);
}

export function closeImageViewer() {
  hideWindow(byId('vehicle-image-viewer'));
}
