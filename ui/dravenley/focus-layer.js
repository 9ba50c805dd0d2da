// Focus layers: one stack of open pop-ups, ordered as they are drawn, the one drawn on top last.
// The top layer owns the keyboard: its Escape handler runs and, when it traps, Tab cycles inside
// it. A layer opened under one already drawn above it (a window that opens while a message shows)
// takes its place under that one and gets the focus once the layers above it close. Escape is
// taken only while a layer is open, and never from inside markup that handles Escape itself.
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
    entry.focused = true;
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

  // The element's stacking contexts from the page down: each positioned element with a z-index
  // (a fixed one counts with 0 when it has none) between the root and the element, itself included.
  function contexts(element) {
    var chain = [];
    for (var node = element; node && node.nodeType === 1; node = node.parentElement) {
      var style = getComputedStyle(node);
      var z = parseInt(style.zIndex, 10);
      if (style.position !== 'static' && !isNaN(z)) chain.unshift({ node: node, z: z });
      else if (style.position === 'fixed' || style.position === 'sticky') chain.unshift({ node: node, z: 0 });
    }
    return chain;
  }

  // Above zero when `a` is drawn above `b`, below zero when under it, zero when the page does not
  // tell (then the newer one is on top).
  function drawnAbove(a, b) {
    var ca = contexts(a);
    var cb = contexts(b);
    for (var i = 0; i < ca.length && i < cb.length; i++) {
      if (ca[i].node === cb[i].node) continue;
      if (ca[i].z !== cb[i].z) return ca[i].z - cb[i].z;
      return ca[i].node.compareDocumentPosition(cb[i].node) & Node.DOCUMENT_POSITION_FOLLOWING ? -1 : 1;
    }
    // One inside the other's context is drawn over it.
    return ca.length - cb.length;
  }

  function remove(element) {
    for (var i = stack.length - 1; i >= 0; i--) {
      if (stack[i].element === element) return stack.splice(i, 1)[0];
    }
    return null;
  }

  function takesFocus(entry) {
    return entry.focus;
  }

  // The newest entry that is still shown and open (and, with `test`, passes it); entries found
  // closed are dropped on the way.
  function topLayer(test) {
    for (var i = stack.length - 1; i >= 0; i--) {
      var entry = stack[i];
      if (!visible(entry.element) || (entry.isOpen && !entry.isOpen())) {
        stack.splice(i, 1);
        continue;
      }
      if (!test || test(entry)) return entry;
    }
    return null;
  }

  function layerHolding(node) {
    for (var i = stack.length - 1; i >= 0; i--) {
      if (stack[i].element.contains(node)) return stack[i];
    }
    return null;
  }

  // Options: onEscape, isOpen, trap (default true) and focus (default true: the layer takes the
  // focus when it is on top and gives it back when it closes; false for a tip or a list that
  // leaves the focus where it is).
  function openLayer(element, options) {
    if (!element) return;
    var o = options || {};
    var earlier = remove(element);
    var active = document.activeElement;
    // A layer drawn again from inside itself (a form redrawn for another kind) keeps the opener it
    // had: the focus it holds now is on content about to be replaced.
    var opener = active && active !== document.body ? active : null;
    if (earlier && (!opener || element.contains(opener))) opener = earlier.opener;
    var entry = {
      element: element,
      opener: opener,
      onEscape: typeof o.onEscape === 'function' ? o.onEscape : null,
      isOpen: typeof o.isOpen === 'function' ? o.isOpen : null,
      trap: o.trap !== false,
      focus: o.focus !== false,
      focused: o.focus === false,
    };
    var at = stack.length;
    while (at > 0 && drawnAbove(stack[at - 1].element, element) > 0) at -= 1;
    stack.splice(at, 0, entry);
    if (at < stack.length - 1 && entry.focus) {
      // Opened under a layer drawn above it: that layer keeps the focus, and what had the focus
      // before it is where this one gives it back.
      var above = stack.slice(at + 1).find(takesFocus);
      var holder = layerHolding(active);
      if (above && holder && holder !== entry) entry.opener = above.opener;
      return;
    }
    if (!entry.focus) return;
    requestAnimationFrame(function () {
      if (topLayer(takesFocus) === entry && !entry.focused) focusFirst(entry);
    });
  }

  function closeLayer(element, options) {
    var entry = remove(element);
    if (!entry || !entry.focus || (options && options.keepFocus)) return;
    // The focus moves only when it was in the closed layer (or nowhere): a click outside that
    // closed it, or a layer still open elsewhere, keeps it.
    var at = document.activeElement;
    if (at && at !== document.body && !element.contains(at)) return;
    var next = topLayer(takesFocus);
    if (next && !next.focused) {
      focusFirst(next);
      return;
    }
    var opener = entry.opener;
    if (opener && visible(opener)) opener.focus({ preventScroll: true });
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
    var layer = topLayer(takesFocus);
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
