// Focus layers: one stack of open pop-ups, newest last. The newest open layer owns the keyboard:
// its Escape handler runs and, when it traps, Tab cycles inside it. Escape is taken only while a
// layer is open, and never from inside markup that handles Escape itself.
(function () {
  'use strict';
  var kit = (window.Dravenley = window.Dravenley || {});
  var stack = [];

  var FOCUSABLE = 'a[href], button:not([disabled]), input:not([type="hidden"]):not([disabled]), ' +
    'select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"]), [contenteditable=""], ' +
    '[contenteditable="true"]';

  function visible(element) {
    if (!element.isConnected) return false;
    if (element.closest('[hidden], [inert]')) return false;
    if (!element.getClientRects().length) return false;
    return getComputedStyle(element).visibility !== 'hidden';
  }

  function focusables(layer) {
    return Array.prototype.filter.call(layer.querySelectorAll(FOCUSABLE), visible);
  }

  function focusFirst(entry) {
    var layer = entry.element;
    if (layer.contains(document.activeElement)) return;
    var auto = Array.prototype.find.call(layer.querySelectorAll('[autofocus]'), visible);
    var first = auto || focusables(layer).find(function (el) { return !el.closest('[data-layer-skip]'); });
    if (!first) {
      layer.setAttribute('tabindex', '-1');
      first = layer;
    }
    first.focus({ preventScroll: true });
  }

  function remove(element) {
    for (var i = stack.length - 1; i >= 0; i--) {
      if (stack[i].element === element) return stack.splice(i, 1)[0];
    }
    return null;
  }

  function openLayer(element, options) {
    if (!element) return;
    var o = options || {};
    remove(element);
    var active = document.activeElement;
    var entry = {
      element: element,
      opener: active && active !== document.body ? active : null,
      onEscape: typeof o.onEscape === 'function' ? o.onEscape : null,
      isOpen: typeof o.isOpen === 'function' ? o.isOpen : null,
      trap: o.trap !== false,
    };
    stack.push(entry);
    requestAnimationFrame(function () {
      if (stack.indexOf(entry) !== -1) focusFirst(entry);
    });
  }

  function closeLayer(element, options) {
    var entry = remove(element);
    if (!entry || (options && options.keepFocus)) return;
    var opener = entry.opener;
    if (opener && visible(opener)) opener.focus({ preventScroll: true });
  }

  // The newest entry that is still shown and open; the others are dropped on the way.
  function topLayer() {
    while (stack.length) {
      var entry = stack[stack.length - 1];
      if (visible(entry.element) && (!entry.isOpen || entry.isOpen())) return entry;
      stack.pop();
    }
    return null;
  }

  function leaveEscape(event) {
    if (document.querySelector('.select-wrapper.is-open, .ra-menu--open')) return true;
    var from = event.target && event.target.closest ? event.target : null;
    return !!(from && from.closest('[data-own-escape], .vendor-contact-edit-row'));
  }

  window.addEventListener('keydown', function (event) {
    if (event.key === 'Escape') {
      if (leaveEscape(event)) return;
      var top = topLayer();
      if (!top) return;
      event.preventDefault();
      event.stopImmediatePropagation();
      if (top.onEscape) top.onEscape(event);
      return;
    }
    if (event.key !== 'Tab') return;
    var layer = topLayer();
    if (!layer || !layer.trap) return;
    var items = focusables(layer.element);
    if (!items.length) {
      event.preventDefault();
      return;
    }
    var first = items[0];
    var last = items[items.length - 1];
    var at = document.activeElement;
    if (!layer.element.contains(at)) {
      event.preventDefault();
      first.focus({ preventScroll: true });
    } else if (event.shiftKey && at === first) {
      event.preventDefault();
      last.focus({ preventScroll: true });
    } else if (!event.shiftKey && at === last) {
      event.preventDefault();
      first.focus({ preventScroll: true });
    }
  }, true);

  kit.openLayer = window.openLayer = openLayer;
  kit.closeLayer = window.closeLayer = closeLayer;
})();
