// Focus layers: one stack of open pop-ups, ordered as they are drawn, the one drawn on top last.
// The top layer owns the keyboard: its Escape handler runs and, when it traps, Tab cycles inside
// it. A layer opened under one already drawn above it (a window that opens while a message shows)
// takes its place under that one and gets the focus once the layers above it close. Escape is
// taken only while a layer is open, and never from inside markup that handles Escape itself.
//
// A layer that takes the focus is the newest thing on the page when it opens: the dropdown lists,
// row menus and date or colour pickers open under it close, and while it is open no key whose
// target lies outside it reaches anything (the lists, menus and pickers of its own fields count as
// inside it). A list, menu or picker opened inside the top layer is newer than it, so Escape closes
// that first. `kit.layerOpen()` (and the attribute data-layer-open on the root element) tells
// whether such a layer is open, for keyboard shortcuts of the page under it.
//
// The focus comes back to the opener when a layer closes; where it goes when that opener, or any
// focused control, is gone is the stand-in watcher's (focus-stand-in.js).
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

  // A control the page disabled while it has the focus keeps it (disabled-keep.js): it still counts.
  function usable(element) {
    return !!element && visible(element) && (!element.disabled || !!(kit.keptDisabled && kit.keptDisabled(element)));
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

  // Entries found hidden or closed before their owner closed them (a drawer whose container the
  // screen hid a frame before the kit closes it): their close still gives the focus back.
  var dropped = new WeakMap();

  function remove(element) {
    var gone = element ? dropped.get(element) : null;
    if (gone) dropped.delete(element);
    for (var i = stack.length - 1; i >= 0; i--) {
      if (stack[i].element === element) return stack.splice(i, 1)[0];
    }
    return gone || null;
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
        dropped.set(entry.element, entry);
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
  // leaves the focus where it is); close (closes it without asking, when the view it belongs to
  // is left; default its Escape), keep (it stays when the view is left: a message to read) and
  // opener (the control the focus goes back to, when what opened it took no focus: a row's
  // Actions, for a record opened by a click on the row).
  function openLayer(element, options) {
    if (!element) return;
    var o = options || {};
    // What a bundle floats on the page body (the lot canvas's lists and menus) closes as the kit's
    // own do, before the focus it may hold is taken as this layer's opener.
    if (o.focus !== false) document.dispatchEvent(new CustomEvent('dravenley:layer-opens'));
    dropped.delete(element);
    var earlier = remove(element);
    var active = o.opener || document.activeElement;
    // With the focus nowhere, the control that just lost it (disabled by its own press, or drawn
    // again) is the opener.
    var w = kit.standIns;
    if (!o.opener && w.bodyHasFocus() && w.lostControl()) active = w.lostControl();
    // The focus put for a control gone for a moment stands for that control.
    var waiting = w.waiting();
    var held = waiting && waiting.standIn && waiting.element && active === waiting.standIn ? waiting : null;
    if (held) active = held.element;
    // A layer drawn again from inside itself (a form redrawn for another kind) keeps the opener it
    // had: the focus it holds now is on content about to be replaced.
    var opener = w.standIn(active);
    var last = w.last();
    var openerMark = held && opener === held.element ? held.mark :
      opener && opener === last.element && !opener.isConnected ? last.mark : (opener ? w.markOf(opener) : null);
    // Drawn again from inside itself (a form redrawn for the type just chosen): the control that
    // had the focus keeps it as drawn now.
    var scope = w.scopeOf(openerMark);
    var inside = earlier && opener && (element.contains(opener) || (!opener.isConnected && !!scope && element.contains(scope)))
      ? openerMark : null;
    if (earlier && (!opener || element.contains(opener) || !opener.isConnected)) {
      opener = earlier.opener;
      openerMark = earlier.openerMark;
    }
    if (o.focus !== false) {
      w.release();
      closeFloating(null);
    }
    var entry = {
      element: element,
      opener: opener,
      openerMark: openerMark,
      close: typeof o.close === 'function' ? o.close : null,
      keep: !!o.keep,
      onEscape: typeof o.onEscape === 'function' ? o.onEscape : null,
      isOpen: typeof o.isOpen === 'function' ? o.isOpen : null,
      trap: o.trap !== false,
      focus: o.focus !== false,
      focused: o.focus === false,
      openerLayer: opener ? layerOf(opener) : null,
    };
    var at = stack.length;
    while (at > 0 && drawnAbove(stack[at - 1].element, element) > 0) at -= 1;
    stack.splice(at, 0, entry);
    syncMark();
    if (at < stack.length - 1 && entry.focus) {
      // Opened under a layer drawn above it: that layer keeps the focus, and what had the focus
      // before it is where this one gives it back.
      var above = stack.slice(at + 1).find(takesFocus);
      var holder = layerHolding(active);
      if (above && holder && holder !== entry) {
        var from = pathStart(above, entry);
        entry.opener = from.opener;
        entry.openerMark = from.openerMark;
      }
      return;
    }
    if (!entry.focus) return;
    requestAnimationFrame(function () {
      if (topLayer(takesFocus) !== entry || entry.focused) return;
      var again = inside && w.twinOf(inside);
      if (again && element.contains(again) && !element.contains(document.activeElement)) {
        entry.focused = true;
        again.focus({ preventScroll: true });
        return;
      }
      focusFirst(entry);
    });
  }

  // The layer, open or closed meanwhile, whose element holds `node`.
  function layerOf(node) {
    for (var at = node.parentElement; at; at = at.parentElement) {
      for (var i = stack.length - 1; i >= 0; i--) {
        if (stack[i].element === at && stack[i].focus) return stack[i];
      }
      var gone = dropped.get(at) || closed.get(at);
      if (gone && gone.focus) return gone;
    }
    return null;
  }

  // Where the way to `layer` began: its opener, unless that opener sat in a layer closed since and
  // is gone with it (a form's save button, the form closed by the save): then that layer's own
  // opener, and so on back, so that a layer opened under `layer` (`entry`) goes back to the
  // control the person used to get there.
  function pathStart(layer, entry) {
    var from = layer;
    for (var steps = 0; steps < 8; steps++) {
      var via = from.openerLayer;
      // The layer opening now is the one it sat in (a record shown again once its form closes):
      // the opener shows again with it.
      if (!via || via === entry || via.element === entry.element) break;
      if (stack.indexOf(via) !== -1 && visible(via.element)) break;
      if (from.opener && usable(from.opener)) break;
      from = via;
    }
    return from;
  }

  // Layers closed, with the entry they had, so a way that went through them is found again.
  var closed = new WeakMap();

  // Gives the focus to the first control of `entry`, a layer under one that closed: a move the
  // press that closed it made, so the rest of that press does not reach it.
  function handTo(entry) {
    focusFirst(entry);
    kit.guardFocus(document.activeElement);
  }

  function closeLayer(element, options) {
    var entry = remove(element);
    if (entry) closed.set(element, entry);
    syncMark();
    // What floats over the layer's own fields (a list, a row menu, a date grid) goes with it.
    if (element) closeFloating(element);
    if (!entry || !entry.focus || (options && options.keepFocus)) return;
    // The focus moves only when it was in the closed layer (or nowhere): a click outside that
    // closed it, or a layer still open elsewhere, keeps it.
    // The focus put for a control taken out of the closing layer counts as nowhere.
    var at = document.activeElement;
    var w = kit.standIns;
    var waiting = w.waiting();
    var placed = waiting && waiting.standIn === at;
    if (at && at !== document.body && at.isConnected && !element.contains(at) && !placed) return;
    var next = topLayer(takesFocus);
    if (next && !next.focused) {
      handTo(next);
      return;
    }
    // The opener as the page draws it now (a tile drawn anew with the photo just taken).
    var opener = entry.opener && entry.opener.isConnected ? entry.opener : w.twinOf(entry.openerMark) || entry.opener;
    if (next && opener && !next.element.contains(opener)) {
      // A layer still open keeps the focus when the opener lies under it.
      if (!next.element.contains(document.activeElement)) handTo(next);
      return;
    }
    if (entry.opener || entry.openerMark) {
      w.giveFocus(entry.opener, entry.openerMark);
      return;
    }
    // Opened with the focus on the page itself (a press beside a drawer, a row of another screen):
    // the layer still open under it, else the view's heading.
    if (!w.bodyHasFocus()) return;
    if (next) {
      handTo(next);
      return;
    }
    var heading = w.headingOf(w.rootOf(element));
    if (heading) heading.focus({ preventScroll: true });
    if (heading) kit.guardFocus(heading);
  }

  // ---- lists, menus and pickers floating over the page ----

  // Each open one: its trigger, the box it shows, and how to close it (refocus: give the focus
  // back to the trigger).
  function floating() {
    var open = [];
    Array.prototype.forEach.call(document.querySelectorAll('.select-wrapper.is-open'), function (wrapper) {
      var trigger = wrapper.querySelector('.select-trigger');
      var list = trigger && document.getElementById(trigger.getAttribute('aria-controls'));
      open.push({
        trigger: trigger || wrapper, box: list ? list.closest('.select-dropdown') : null,
        close: function (refocus) {
          kit.closeDropdownsIn(wrapper);
          if (refocus && trigger) trigger.focus({ preventScroll: true });
        },
      });
    });
    var menuTrigger = kit.rowActions && kit.rowActions.openTrigger();
    if (menuTrigger) {
      open.push({
        trigger: menuTrigger, box: document.getElementById(menuTrigger.getAttribute('aria-controls')),
        close: function (refocus) { kit.rowActions.close(refocus); },
      });
    }
    var pickerTrigger = kit.pickers && kit.pickers.trigger();
    if (pickerTrigger) {
      open.push({ trigger: pickerTrigger, box: kit.pickers.pop(), close: function (refocus) { kit.pickers.close(refocus); } });
    }
    return open;
  }

  // Closes what floats over the page: everything, or only what belongs to fields inside `within`
  // (and what lost its field).
  function closeFloating(within) {
    floating().forEach(function (item) {
      if (!within || within.contains(item.trigger) || !item.trigger.isConnected) item.close(false);
    });
  }

  function inside(node, element) {
    return !!node && element.contains(node);
  }

  // The open list, menu or picker that belongs to the focus layer on top (any, with no such layer).
  function floatingOf(layer) {
    return floating().filter(function (item) {
      return !layer || inside(item.trigger, layer.element);
    });
  }

  // Whether a key's target lies in `layer` or in what floats over the layer's own fields.
  function belongs(target, layer) {
    if (!target || target.nodeType !== 1) return false;
    if (layer.element.contains(target)) return true;
    return floatingOf(layer).some(function (item) { return inside(target, item.box); });
  }

  function escape(event) {
    var top = topLayer();
    var layer = topLayer(takesFocus);
    var target = event.target && event.target.nodeType === 1 ? event.target : null;
    var own = floatingOf(layer);
    if (own.length) {
      // The newest thing is a list, menu or picker of the top layer's fields: it closes first, by
      // its own keys when the key comes from it.
      var item = own[own.length - 1];
      if (inside(target, item.box) || target === item.trigger) return;
      event.preventDefault();
      event.stopImmediatePropagation();
      item.close(true);
      return;
    }
    if (target && (!layer || layer.element.contains(target)) &&
      target.closest('[data-own-escape], .vendor-contact-edit-row')) return;
    if (!top) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    if (top.onEscape) top.onEscape(event);
  }

  // While a layer that takes the focus is open, a key whose target lies outside it reaches nothing.
  function shutOut(event) {
    var layer = topLayer(takesFocus);
    if (!layer || belongs(event.target, layer)) return false;
    event.preventDefault();
    event.stopImmediatePropagation();
    return true;
  }

  window.addEventListener('keyup', shutOut, true);
  window.addEventListener('keypress', shutOut, true);
  window.addEventListener('keydown', function (event) {
    if (event.key === 'Escape') {
      escape(event);
      return;
    }
    if (event.key !== 'Tab') {
      shutOut(event);
      return;
    }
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

  // ---- what a screen asks of the layers ----

  // Whether a layer that takes the focus is open (keyboard shortcuts of the page then do nothing).
  function layerOpen() {
    return !!topLayer(takesFocus);
  }

  function syncMark() {
    var root = document.documentElement;
    var on = stack.some(function (entry) { return entry.focus; }) && layerOpen();
    if (on !== root.hasAttribute('data-layer-open')) root.toggleAttribute('data-layer-open', on);
  }

  // Closes every layer that takes the focus (a view the person leaves takes its pop-ups with it),
  // except those opened with `keep` (the message dialog: its sentence is still to be read), and
  // every list, menu and picker. A layer closes through its `close` option, else its Escape.
  // What the kit does not draw itself (a bundle's own menus and dialogs on the page body) hears
  // `dravenley:close-layers` on the document and closes with the rest.
  function closeAllLayers() {
    document.dispatchEvent(new CustomEvent('dravenley:close-layers'));
    closeFloating(null);
    stack.slice().reverse().forEach(function (entry) {
      // A layer inside a view that was hidden closes with the view, by its owner's own pass.
      if (!entry.focus || entry.keep || stack.indexOf(entry) === -1 || !visible(entry.element)) return;
      var close = entry.close || entry.onEscape;
      if (close) close();
    });
    kit.standIns.forget();
    syncMark();
  }

  // Whether `event` (a click) landed in a layer that was open above `element`'s own layer when it
  // began: a click on a message's OK over a popover is no click beside the popover.
  var clickStack = null;
  window.addEventListener('click', function () {
    clickStack = stack.slice();
    setTimeout(function () { clickStack = null; }, 0);
  }, true);
  function fromLayerAbove(element, event) {
    var list = clickStack || stack;
    var target = event.target;
    if (!target || target.nodeType !== 1) return false;
    var own = -1;
    list.forEach(function (entry, i) {
      if (entry.element.contains(element)) own = i;
    });
    for (var i = own + 1; i < list.length; i++) {
      if (list[i].element.contains(target) && !list[i].element.contains(element)) return true;
    }
    return false;
  }


  // A view just shown: when the focus is nowhere (on the page itself, or on a control of the view
  // left), it goes to the heading the view shows. Elsewhere (a button of the page's bar) it stays.
  function focusView(view) {
    if (!view || !kit.standIns.bodyHasFocus() || topLayer(takesFocus)) return;
    var heading = kit.standIns.headingOf(view);
    if (heading) heading.focus({ preventScroll: true });
  }

  // What the stand-in watcher (focus-stand-in.js) reads of the stack.
  kit.layerStack = {
    FOCUSABLE: FOCUSABLE, visible: visible, focusables: focusables, usable: usable, top: topLayer,
    takesFocus: takesFocus, belongs: belongs, syncMark: syncMark,
    has: function (entry) { return stack.indexOf(entry) !== -1; },
  };
  kit.focusView = focusView;
  kit.openLayer = window.openLayer = openLayer;
  kit.closeLayer = window.closeLayer = closeLayer;
  kit.layerOpen = layerOpen;
  kit.closeAllLayers = closeAllLayers;
  kit.fromLayerAbove = fromLayerAbove;
})();