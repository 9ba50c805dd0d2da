// The side panel: the one `slidePanel`, at the right over a veil. Opening it again replaces its
// content and its close callback; closing runs the remembered callback once.
(function () {
  'use strict';
  var kit = (window.Dravenley = window.Dravenley || {});
  var onClose = null;
  var bound = false;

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
      if (event.target === p.panel) closeSlidePanel();
    });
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
    kit.closeAllCustomSelectDropdowns();
    if (p.body) p.body.innerHTML = o.html === undefined ? '' : String(o.html);
    onClose = typeof o.onClose === 'function' ? o.onClose : null;
    if (p.body) kit.initCustomSelects(p.body);
    if (!p.panel.classList.contains('is-open')) kit.noteLayerOpener(p.panel);
    p.panel.classList.add('is-open');
    document.body.classList.add('sp-locked');
    kit.openLayer(p.panel, { onEscape: closeSlidePanel, isOpen: function () { return p.panel.classList.contains('is-open'); } });
  }

  function closeSlidePanel() {
    var p = parts();
    if (!p) return;
    p.panel.classList.remove('is-open');
    document.body.classList.remove('sp-locked');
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
})();
