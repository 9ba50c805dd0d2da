// The side panel: the one `slidePanel`, at the right over a veil. Opening it again replaces its
// content and its close callback; closing runs the remembered callback once.
// Escape and a click on the veil dismiss it, asking first when the person changed what its fields
// hold since it was drawn; its × and the screen's own Cancel or Close close it at once.
(function () {
  'use strict';
  var kit = (window.Dravenley = window.Dravenley || {});
  var onClose = null;
  var bound = false;
  var drawn = null; // what the panel's fields held as it was drawn (kit.formState)
  var changedBefore = false; // changed before the screen drew the panel again
  var drawing = 0;

  function parts() {
    var panel = document.getElementById('slidePanel');
    if (!panel) return null;
    return {
      panel: panel,
      container: panel.querySelector('.slide-panel-container'),
      icon: document.getElementById('slidePanelIcon'),
      title: document.getElementById('slidePanelTitle'),
      subtitle: document.getElementById('slidePanelSubtitle'),
      close: document.getElementById('slidePanelClose'),
      body: document.getElementById('slidePanelBody'),
    };
  }

  function bind(p) {
    if (bound) return;
    bound = true;
    if (p.close) p.close.addEventListener('click', closeSlidePanel);
    p.panel.addEventListener('click', function (event) {
      if (event.target === p.panel) dismiss();
    });
  }

  function isOpen() {
    var p = parts();
    return !!p && p.panel.classList.contains('is-open');
  }

  // What the panel holds now is its unchanged state. Taken as the panel is drawn and once more
  // when the screen's drawing that follows in the same turn is done (a body filled after opening).
  function noteDrawn() {
    var p = parts();
    if (!p || !p.body) return;
    drawn = kit.formState(p.body);
    changedBefore = false;
  }

  function changed() {
    var p = parts();
    return !!p && !!p.body && drawn !== null && (changedBefore || kit.formState(p.body) !== drawn);
  }

  // Escape and the veil.
  function dismiss() {
    if (!isOpen()) return;
    if (changed()) {
      kit.askDiscardChanges(function () { if (isOpen()) closeSlidePanel(); });
      return;
    }
    closeSlidePanel();
  }

  function openSlidePanel(options) {
    var o = options || {};
    var p = parts();
    if (!p || !p.container) return;
    bind(p);
    if (p.title) kit.setText(p.title, o.title);
    if (p.icon) {
      p.icon.hidden = !o.icon;
      var mark = p.icon.firstElementChild;
      if (mark && o.icon) mark.className = 'ui-icon ui-icon--' + o.icon;
    }
    if (p.subtitle) {
      p.subtitle.hidden = !o.subtitle;
      kit.setText(p.subtitle, o.subtitle || '');
    }
    p.container.style.width = o.width || '';
    // Drawn again while open (a form redrawn for another kind): a change made before still counts.
    var again = p.panel.classList.contains('is-open') && changed();
    kit.closeAllCustomSelectDropdowns();
    if (p.body) p.body.innerHTML = o.html === undefined ? '' : String(o.html);
    onClose = typeof o.onClose === 'function' ? o.onClose : null;
    if (p.body) kit.initCustomSelects(p.body);
    noteDrawn();
    changedBefore = again;
    var turn = (drawing += 1);
    queueMicrotask(function () {
      if (turn !== drawing || !isOpen()) return;
      drawn = kit.formState(p.body);
    });
    if (!p.panel.classList.contains('is-open')) kit.noteLayerOpener(p.panel);
    p.panel.classList.add('is-open');
    document.body.classList.add('sp-locked');
    kit.openLayer(p.panel, { onEscape: dismiss, close: closeSlidePanel, isOpen: function () { return p.panel.classList.contains('is-open'); } });
  }

  function closeSlidePanel() {
    var p = parts();
    if (!p) return;
    p.panel.classList.remove('is-open');
    document.body.classList.remove('sp-locked');
    drawn = null;
    changedBefore = false;
    drawing += 1;
    if (p.icon) p.icon.hidden = true;
    if (p.subtitle) p.subtitle.hidden = true;
    kit.closeLayer(p.panel);
    kit.closeAllCustomSelectDropdowns();
    var callback = onClose;
    onClose = null;
    if (callback) callback();
  }

  function setSlidePanelOnClose(callback) {
    onClose = typeof callback === 'function' ? callback : null;
  }

  kit.openSlidePanel = window.openSlidePanel = openSlidePanel;
  kit.closeSlidePanel = window.closeSlidePanel = closeSlidePanel;
  kit.setSlidePanelOnClose = window.setSlidePanelOnClose = setSlidePanelOnClose;
  // A screen whose panel stays open after saving (the next item to weigh) marks what it holds now
  // as unchanged.
  kit.noteSlidePanelDrawn = function () { if (isOpen()) noteDrawn(); };
})();
