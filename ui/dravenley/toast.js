// Messages: never a corner toast. Every message is the one `noticeModal` dialog with OK, above any
// open modal, titled by its type, staying until dismissed. A second message while it shows is
// added under the first on a new line; the same text again is shown once.
(function () {
  'use strict';
  var kit = (window.Dravenley = window.Dravenley || {});
  var TITLES = { success: 'Done', error: 'Not Done', warning: 'Please Check', info: 'Note' };
  var bound = false;

  function parts() {
    var modal = document.getElementById('noticeModal');
    if (!modal) return null;
    return {
      modal: modal,
      box: modal.querySelector('.main-modal'),
      title: document.getElementById('noticeTitle'),
      body: document.getElementById('noticeBody'),
      ok: document.getElementById('noticeOk'),
    };
  }

  function hide() {
    var p = parts();
    if (!p || p.modal.hidden) return;
    p.modal.hidden = true;
    p.modal.classList.remove('is-open');
    kit.closeLayer(p.box);
  }

  function showToast(message, type) {
    var text = message === null || message === undefined ? '' : String(message);
    var p = parts();
    if (text === '' || !p || !p.box) return;
    if (!bound) {
      bound = true;
      p.ok.addEventListener('click', hide);
    }
    var kind = Object.prototype.hasOwnProperty.call(TITLES, type) ? type : 'info';
    Object.keys(TITLES).forEach(function (name) { p.box.classList.remove(name); });
    p.box.classList.add(kind);
    kit.setText(p.title, TITLES[kind]);
    var showing = !p.modal.hidden;
    var current = p.body.textContent;
    if (showing && current !== '' && current !== text) kit.setText(p.body, current + '\n' + text);
    else kit.setText(p.body, text);
    if (showing) return;
    p.modal.hidden = false;
    p.modal.classList.add('is-open');
    kit.openLayer(p.box, { onEscape: hide, keep: true });
    p.ok.focus({ preventScroll: true });
  }

  kit.showToast = window.showToast = showToast;
})();
