// The confirmation modal: the one `commonModal`, filled by each `showModal` call (a second call
// replaces the first one's content). Its action button turns red when the modal is destructive.
// `onClose` runs once the modal closes, however it closes (a button, Escape, the backdrop, another
// screen's closeModal); a call that replaced its content keeps the earlier one's onClose too.
(function () {
  'use strict';
  var kit = (window.Dravenley = window.Dravenley || {});
  var TYPE_WORDS = ['success', 'error', 'warning', 'info', 'custom'];
  var DESTRUCTIVE = /^(delete|remove|reject|discard|deactivate|revoke)$/i;
  var state = { classes: [], bound: false, onClose: [] };

  function parts() {
    var modal = document.getElementById('commonModal');
    if (!modal) return null;
    var box = modal.querySelector('.main-modal');
    var content = modal.querySelector('.modal-content');
    if (!box || !content) return null;
    var form = content.querySelector('form.modal-form-wrapper');
    if (!form) {
      form = kit.el('form', { class: 'modal-form-wrapper', novalidate: false });
      content.appendChild(form);
    }
    var actions = box.querySelector('.modal-actions');
    if (!actions) {
      actions = kit.el('div', { class: 'modal-actions' });
      box.appendChild(actions);
    }
    return {
      modal: modal, box: box, form: form, actions: actions,
      title: document.getElementById('modalTitle'), body: document.getElementById('modalBody'),
    };
  }

  function firstWord(title) {
    return String(title || '').trim().split(/\s+/)[0] || '';
  }

  function isDestructive(options, words) {
    return options.danger === true || words.indexOf('danger') !== -1 || DESTRUCTIVE.test(firstWord(options.title));
  }

  function field(input) {
    var id = String(input.id || '');
    var type = input.type || 'text';
    var label = kit.el('label', { class: 'modal-form-label' + (input.required ? ' required_lable' : ''), for: id },
      input.label || '');
    var control;
    if (type === 'select') {
      control = kit.el('select', { id: id, name: id, class: 'modal-form-input', required: !!input.required });
      control.appendChild(new Option(input.placeholder || 'Select an option', ''));
      (input.options || []).forEach(function (option) {
        var plain = option === null || typeof option !== 'object';
        var value = plain ? String(option) : String(option.value);
        control.appendChild(new Option(plain ? value : String(option.label !== undefined ? option.label : option.value), value));
      });
      if (input.value !== undefined && input.value !== null) control.value = String(input.value);
      control = kit.el('div', { class: 'select-wrapper' }, control);
    } else {
      control = kit.el('input', {
        id: id, name: id, type: type, class: 'modal-form-input', required: !!input.required,
        placeholder: input.placeholder || null,
      });
      if (input.value !== undefined && input.value !== null) control.value = String(input.value);
    }
    return kit.el('div', { class: 'modal-form-group' }, label, control);
  }

  function payload(form) {
    var out = {};
    Array.prototype.forEach.call(form.elements, function (el) {
      if (el.name) out[el.name] = el.value;
    });
    return out;
  }

  function closes(spec) {
    return spec.action === 'close' || /^cancel$/i.test(String(spec.text || ''));
  }

  function buttonSpecs(options, danger) {
    var list = options.buttons === undefined ? ['ok'] : options.buttons;
    if (list === false || !Array.isArray(list)) list = list === false ? [] : ['ok'];
    var hasCancel = list.indexOf('cancel') !== -1;
    var word = firstWord(options.title);
    var okText = hasCancel && /^[A-Za-z]{3,}$/.test(word) && !/^cancel$/i.test(word) ? word : 'OK';
    var specs = list.map(function (entry) {
      if (entry === 'cancel') return { text: 'Cancel', action: 'close', className: 'btn btn-ghost-dark' };
      if (entry === 'ok') return { text: okText, action: 'ok', className: danger ? 'btn btn-danger' : 'btn btn-primary' };
      var spec = entry || {};
      var made = {
        text: spec.text === undefined ? 'Submit' : String(spec.text), action: spec.action,
        className: spec.class || 'btn btn-primary', onClick: spec.onClick,
      };
      if (closes(made)) made.className = 'btn btn-ghost-dark';
      return made;
    });
    return specs.filter(closes).concat(specs.filter(function (s) { return !closes(s); }));
  }

  function confirm(p, options) {
    var required = Array.prototype.find.call(p.form.querySelectorAll('select[required]'), function (s) {
      return s.value === '';
    });
    if (required) {
      var label = p.form.querySelector('label[for="' + CSS.escape(required.id) + '"]');
      var name = label && label.textContent.trim() ? label.textContent.trim() : 'an option';
      // The trigger takes the focus first, so that closing the message gives it back there.
      var trigger = required.parentElement.querySelector('.select-trigger');
      if (trigger) trigger.focus({ preventScroll: true });
      kit.showToast('Choose the ' + name + '.', 'error');
      return;
    }
    if (!p.form.reportValidity()) return;
    if (typeof options.onConfirm === 'function') {
      if (options.onConfirm(payload(p.form)) === false) return;
    }
    closeModal();
  }

  function showModal(options) {
    var o = options || {};
    var p = parts();
    if (!p) {
      console.error('Modal element not found in DOM.');
      return;
    }
    if (!state.bound) {
      state.bound = true;
      p.modal.addEventListener('click', function (event) {
        if (event.target === p.modal || event.target.closest('[data-modal-close]')) closeModal();
      });
      p.form.addEventListener('submit', function (event) { event.preventDefault(); });
    }
    var words = String(o.type || 'info').split(/\s+/).filter(Boolean);
    state.classes.forEach(function (c) { p.box.classList.remove(c); });
    state.classes = words.filter(function (w) { return TYPE_WORDS.indexOf(w) === -1; });
    state.classes.forEach(function (c) { p.box.classList.add(c); });
    p.box.classList.toggle('is-confirm', words.indexOf('custom') === -1);
    var danger = isDestructive(o, words);
    p.box.classList.toggle('is-danger', danger);
    if (p.title) kit.setText(p.title, o.title === undefined ? 'Notice' : o.title);
    if (p.body) p.body.innerHTML = o.message === undefined ? '' : String(o.message);
    kit.clear(p.form);
    (o.inputs || []).forEach(function (input) { p.form.appendChild(field(input)); });
    kit.initCustomSelects(p.form);
    kit.clear(p.actions);
    buttonSpecs(o, danger).forEach(function (spec) {
      var button = kit.el('button', { type: 'button', class: spec.className }, spec.text);
      button.addEventListener('click', function () {
        // A button that calls the back end is held until its answer, so a double click runs it once.
        if (typeof spec.onClick === 'function') {
          return kit.holdWhile(button, function () { return spec.onClick(payload(p.form)); });
        }
        if (closes(spec)) return closeModal();
        if (spec.action === 'ok' || spec.action === undefined) return confirm(p, o);
        closeModal();
      });
      p.actions.appendChild(button);
    });
    var wasOpen = !p.modal.hidden;
    if (!wasOpen) state.onClose = [];
    if (typeof o.onClose === 'function') state.onClose.push(o.onClose);
    if (!wasOpen) kit.noteLayerOpener(p.modal);
    p.modal.hidden = false;
    p.modal.classList.add('is-open');
    if (!wasOpen) kit.openLayer(p.box, { onEscape: closeModal });
  }

  function closeModal() {
    var p = parts();
    if (!p || p.modal.hidden) return;
    kit.closeAllCustomSelectDropdowns();
    p.modal.hidden = true;
    p.modal.classList.remove('is-open');
    var after = state.onClose;
    state.onClose = [];
    kit.closeLayer(p.box);
    after.forEach(function (run) {
      try {
        run();
      } catch (failure) {
        console.error(failure);
      }
    });
  }

  kit.showModal = window.showModal = showModal;
  kit.closeModal = window.closeModal = closeModal;
})();
