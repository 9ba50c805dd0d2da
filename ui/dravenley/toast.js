// Messages: one dialog with OK above any open modal, titled by the message's type. The message is
// shown as text, exactly as it came.
(function () {
  'use strict';
  var kit = (window.Dravenley = window.Dravenley || {});
  var TITLES = { success: 'Done', error: 'Not Done', warning: 'Please Check', info: 'Note' };

  kit.showToast = function (message, type) {
    var layer = document.getElementById('cui-layer') || document.body;
    var title = TITLES[type] || TITLES.info;
    var ok = kit.el('button', { type: 'button', class: 'cui-btn cui-btn-primary' }, 'OK');
    var dialog = kit.el(
      'div',
      { class: 'cui-notice', role: 'alertdialog', 'aria-modal': 'true', 'data-type': type || 'info' },
      kit.el('h3', { class: 'cui-notice-title' }, title),
      kit.el('p', { class: 'cui-notice-text' }, message),
      kit.el('div', { class: 'cui-notice-actions' }, ok)
    );
    var backdrop = kit.el('div', { class: 'cui-backdrop' }, dialog);
    return new Promise(function (resolve) {
      ok.addEventListener('click', function () {
        backdrop.remove();
        resolve();
      });
      layer.appendChild(backdrop);
      ok.focus();
    });
  };
  window.showToast = kit.showToast;
})();
