// Date and colour pickers: every date and colour input is hidden behind a trigger button that opens
// the kit's own pop-up. The input keeps its id, name and value; a pick sets the value and fires
// `input` and `change`. Inputs marked `data-native`, and those of the lot canvas, keep the browser's.
(function () {
  'use strict';
  var kit = (window.Dravenley = window.Dravenley || {});
  var SWATCHES = ['#64748b', '#ef4444', '#f97316', '#f59e0b', '#ca8a04', '#84cc16', '#16a34a', '#0d9488',
    '#0ea5e9', '#2563eb', '#4f46e5', '#7c3aed', '#c026d3', '#db2777', '#78716c', '#0f172a'];
  var WEEKDAYS = ['Su', 'Mo', 'Tu', 'We', 'Th', 'Fr', 'Sa'];
  var OPT_OUT = '[data-native], .flow-canvas-root, .rf-portal, .rf-tpl-host';
  var dressed = new WeakMap(); // input -> trigger
  var open = null; // { input, trigger, pop, scrolled }
  var valueProperty = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value');

  function pad(n) {
    return (n < 10 ? '0' : '') + n;
  }
  function isoDate(date) {
    return date.getFullYear() + '-' + pad(date.getMonth() + 1) + '-' + pad(date.getDate());
  }
  function parseDate(text) {
    var m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text || '');
    if (!m) return null;
    var date = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
    return isoDate(date) === text ? date : null;
  }
  function normalColour(text) {
    var m = /^#?([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(String(text || '').trim());
    if (!m) return null;
    var hex = m[1].toLowerCase();
    if (hex.length === 3) hex = hex[0] + hex[0] + hex[1] + hex[1] + hex[2] + hex[2];
    return '#' + hex;
  }

  function set(input, value) {
    valueProperty.set.call(input, value);
    draw(input);
    input.dispatchEvent(new Event('input', { bubbles: true }));
    input.dispatchEvent(new Event('change', { bubbles: true }));
  }

  function draw(input) {
    var trigger = dressed.get(input);
    if (!trigger) return;
    var value = valueProperty.get.call(input);
    kit.clear(trigger);
    if (input.type === 'color') {
      var colour = normalColour(value) || '#000000';
      trigger.appendChild(kit.el('span', { class: 'pk-chip', style: 'background:' + colour }));
      trigger.appendChild(kit.el('span', { class: 'select-label' }, colour.toUpperCase()));
    } else {
      var date = parseDate(value);
      var text = date
        ? date.toLocaleDateString(undefined, { day: 'numeric', month: 'short', year: 'numeric' })
        : input.getAttribute('placeholder') || 'Pick a date';
      trigger.classList.toggle('is-placeholder', !date);
      trigger.appendChild(kit.el('span', { class: 'select-label' }, text));
      trigger.appendChild(kit.el('span', { class: 'ui-icon ui-icon--calendar', 'aria-hidden': 'true' }));
    }
    trigger.disabled = input.disabled || (input.type === 'date' && input.readOnly);
  }

  function dress(input) {
    if (dressed.has(input) || input.closest(OPT_OUT)) return;
    var trigger = kit.el('button', { type: 'button', class: 'select-trigger pk-trigger', 'aria-haspopup': 'dialog' });
    if (input.id) {
      var label = kit.labelFor(input);
      if (label) {
        if (!label.id) label.id = 'pk-label-' + input.id;
        trigger.setAttribute('aria-labelledby', label.id);
        label.removeAttribute('for');
      }
    }
    if (!trigger.hasAttribute('aria-labelledby') && input.getAttribute('aria-label')) {
      trigger.setAttribute('aria-label', input.getAttribute('aria-label'));
    }
    dressed.set(input, trigger);
    input.classList.add('pk-source');
    input.setAttribute('tabindex', '-1');
    input.after(trigger);
    // Code that sets the value keeps the trigger in step.
    Object.defineProperty(input, 'value', {
      configurable: true,
      get: function () { return valueProperty.get.call(this); },
      set: function (v) { valueProperty.set.call(this, v); draw(this); },
    });
    new MutationObserver(function () { draw(input); }).observe(input, {
      attributes: true, attributeFilter: ['disabled', 'readonly', 'placeholder', 'value', 'min', 'max'],
    });
    trigger.addEventListener('click', function () {
      if (open && open.input === input) return close(false);
      openPicker(input, trigger);
    });
    draw(input);
  }

  function place(pop, trigger) {
    var r = kit.pageRect(trigger);
    var z = kit.pageZoom();
    var box = pop.getBoundingClientRect();
    var width = box.width / z;
    var height = box.height / z;
    var at = kit.placePopup(r, { width: width, height: height }, { gap: 6 });
    pop.style.top = at.top + 'px';
    pop.style.left = at.left + 'px';
    if (at.maxHeight !== null) {
      pop.style.maxHeight = at.maxHeight + 'px';
      pop.style.overflowY = 'auto';
    }
  }

  function close(refocus) {
    if (!open) return;
    var was = open;
    open = null;
    was.pop.remove();
    if (refocus) was.trigger.focus({ preventScroll: true });
  }

  function dayGrid(input, pop, month) {
    var grid = pop.querySelector('.pk-grid');
    var title = pop.querySelector('.pk-title');
    kit.clear(grid);
    kit.setText(title, month.toLocaleDateString(undefined, { month: 'long', year: 'numeric' }));
    WEEKDAYS.forEach(function (d) { grid.appendChild(kit.el('span', { class: 'pk-dow' }, d)); });
    var min = input.getAttribute('min') || '';
    var max = input.getAttribute('max') || '';
    var today = isoDate(new Date());
    var chosen = valueProperty.get.call(input);
    var start = new Date(month.getFullYear(), month.getMonth(), 1);
    start.setDate(1 - start.getDay());
    for (var i = 0; i < 42; i++) {
      var day = new Date(start.getFullYear(), start.getMonth(), start.getDate() + i);
      var iso = isoDate(day);
      var cell = kit.el('button', {
        type: 'button', class: 'pk-day', 'data-date': iso, tabindex: '-1',
        disabled: (min && iso < min) || (max && iso > max) ? true : null,
      }, String(day.getDate()));
      if (day.getMonth() !== month.getMonth()) cell.classList.add('is-outside');
      if (iso === today) cell.classList.add('is-today');
      if (iso === chosen) cell.classList.add('is-selected');
      grid.appendChild(cell);
    }
    var focus = grid.querySelector('.is-selected:not(.is-outside)') || grid.querySelector('.is-today:not(.is-outside)') ||
      grid.querySelector('.pk-day:not(.is-outside)');
    focus.setAttribute('tabindex', '0');
    return focus;
  }

  function datePop(input) {
    var value = parseDate(valueProperty.get.call(input));
    var base = value || new Date();
    var month = new Date(base.getFullYear(), base.getMonth(), 1);
    var prev = kit.el('button', { type: 'button', class: 'pk-prev', 'aria-label': 'Previous month' }, '\u2039');
    var next = kit.el('button', { type: 'button', class: 'pk-next', 'aria-label': 'Next month' }, '\u203a');
    var pop = kit.el('div', { class: 'pk-pop pk-pop--date', role: 'dialog', 'data-own-escape': true },
      kit.el('div', { class: 'pk-head' }, prev, kit.el('span', { class: 'pk-title' }), next),
      kit.el('div', { class: 'pk-grid' }));
    var today = isoDate(new Date());
    var min = input.getAttribute('min') || '';
    var max = input.getAttribute('max') || '';
    var foot = kit.el('div', { class: 'pk-foot' });
    if (!input.required) {
      var clear = kit.el('button', { type: 'button', class: 'pk-clear' }, 'Clear');
      clear.addEventListener('click', function () { set(input, ''); close(true); });
      foot.appendChild(clear);
    }
    var todayButton = kit.el('button', {
      type: 'button', class: 'pk-today', disabled: (min && today < min) || (max && today > max) ? true : null,
    }, 'Today');
    todayButton.addEventListener('click', function () { set(input, today); close(true); });
    foot.appendChild(todayButton);
    pop.appendChild(foot);
    var shift = function (by) {
      month = new Date(month.getFullYear(), month.getMonth() + by, 1);
      dayGrid(input, pop, month);
    };
    prev.addEventListener('click', function () { shift(-1); });
    next.addEventListener('click', function () { shift(1); });
    pop.addEventListener('click', function (event) {
      var cell = event.target.closest('.pk-day');
      if (!cell || cell.disabled) return;
      set(input, cell.getAttribute('data-date'));
      close(true);
    });
    return { pop: pop, focus: function () { return dayGrid(input, pop, month); } };
  }

  function colourPop(input) {
    var code = kit.el('input', { type: 'text', class: 'pk-code', maxlength: '7', 'aria-label': 'Colour code', spellcheck: 'false' });
    code.value = (normalColour(valueProperty.get.call(input)) || '#000000').toUpperCase();
    var swatches = kit.el('div', { class: 'pk-swatches' });
    SWATCHES.forEach(function (colour) {
      swatches.appendChild(kit.el('button', {
        type: 'button', class: 'pk-swatch', 'data-colour': colour, 'aria-label': colour, style: 'background:' + colour,
      }));
    });
    var pop = kit.el('div', { class: 'pk-pop pk-pop--colour', role: 'dialog', 'data-own-escape': true }, swatches, code);
    swatches.addEventListener('click', function (event) {
      var swatch = event.target.closest('.pk-swatch');
      if (!swatch) return;
      set(input, swatch.getAttribute('data-colour'));
      close(true);
    });
    code.addEventListener('input', function () {
      var valid = normalColour(code.value);
      code.classList.toggle('is-invalid', !valid && code.value.length >= 6);
      if (valid && valid !== valueProperty.get.call(input)) set(input, valid);
    });
    code.addEventListener('keydown', function (event) {
      if (event.key === 'Enter') {
        event.preventDefault();
        close(true);
      }
    });
    return { pop: pop, focus: function () { return code; } };
  }

  function openPicker(input, trigger) {
    close(false);
    var made = input.type === 'color' ? colourPop(input) : datePop(input);
    document.body.appendChild(made.pop);
    open = { input: input, trigger: trigger, pop: made.pop, scrolled: kit.scrollMark(trigger) };
    var first = made.focus();
    place(made.pop, trigger);
    if (first) first.focus({ preventScroll: true });
  }

  function initPickers(root) {
    var scope = root || document;
    if (scope.matches && scope.matches('input[type="date"], input[type="color"]')) dress(scope);
    if (!scope.querySelectorAll) return;
    Array.prototype.forEach.call(scope.querySelectorAll('input[type="date"], input[type="color"]'), dress);
  }

  document.addEventListener('pointerdown', function (event) {
    if (open && !open.pop.contains(event.target) && !open.trigger.contains(event.target)) close(false);
  }, true);
  document.addEventListener('keydown', function (event) {
    if (open && event.key === 'Escape') {
      event.preventDefault();
      close(true);
    }
  });
  window.addEventListener('resize', function () { close(false); });
  window.addEventListener('scroll', function (event) {
    if (open && !open.pop.contains(event.target) && open.scrolled(event)) close(false);
  }, true);

  var pending = false;
  function start() {
    initPickers(document);
    new MutationObserver(function () {
      if (pending) return;
      pending = true;
      requestAnimationFrame(function () {
        pending = false;
        initPickers(document);
      });
    }).observe(document.body, { childList: true, subtree: true });
  }
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();

  kit.initPickers = window.initPickers = initPickers;
  // The open pop-up's trigger and a way to close it, for the focus layers: the grid belongs to the
  // layer that holds its field and closes with it.
  kit.pickers = {
    trigger: function () { return open ? open.trigger : null; },
    pop: function () { return open ? open.pop : null; },
    close: close,
  };
})();
