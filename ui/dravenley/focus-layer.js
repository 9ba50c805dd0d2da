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
// The focus comes back to the opener when a layer closes: a menu item or a dropdown's option
// counts as its menu's or dropdown's trigger; an opener drawn again meanwhile is found again as
// drawn now (the same control of the same row); an opener disabled meanwhile gets the focus once it
// is enabled again. The same holds for any focused control a screen draws again: the focus moves to
// its twin instead of falling to the page.
//
// The focus never rests on the page's body while a person uses it: when the focused control leaves
// the page, is hidden or is disabled, or a layer closes whose opener is gone, the focus goes to what
// stands for it now (standFor): its twin as drawn now; else the control drawn in its place, or the
// next control of its part (row, table, card, panel, board, a part with an id); else that part
// itself; else the view's heading. A control only gone for a moment (disabled while its call runs)
// takes the focus back when it can, unless the person has moved on. A press on the page's
// background is the person's own and is left alone.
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

  function usable(element) {
    return !!element && visible(element) && !element.disabled;
  }

  // ---- where the focus was: marks that find a control again once it is drawn anew ----

  var KIT_DATA = /^data-(tc|ra|filter|row-open|list-|redraw|layer|bound)/;
  var STATE_CLASS = /^(is-|has-)|--/;

  function dataOf(node) {
    return Array.prototype.filter.call(node.attributes, function (a) {
      return a.name.indexOf('data-') === 0 && !KIT_DATA.test(a.name);
    }).map(function (a) { return a.name + '=' + a.value; }).sort().join('&');
  }

  function textOf(node) {
    return (node.textContent || '').replace(/\s+/g, ' ').trim();
  }

  function rowOf(node) {
    return node.closest('tr, [data-row-key]');
  }

  function rowKey(row) {
    if (row.hasAttribute('data-row-key')) return row.getAttribute('data-row-key');
    var data = dataOf(row);
    if (data) return data;
    var first = row.cells ? row.cells[0] : row.firstElementChild;
    return first ? textOf(first).slice(0, 80) : '';
  }

  // A dropdown's trigger is known by its select: its text is the choice, which a redraw may change.
  function selectOf(element) {
    if (!element.classList.contains('select-trigger') || !element.parentElement) return '';
    var select = element.parentElement.querySelector('select');
    return select && select.id ? select.id : '';
  }

  function markOf(element) {
    var scope = element.parentElement && element.parentElement.closest('[id]');
    var row = rowOf(element);
    return {
      id: element.id || '',
      select: selectOf(element),
      tag: element.tagName,
      data: dataOf(element),
      label: element.getAttribute('aria-label') || element.getAttribute('name') || '',
      text: textOf(element),
      classes: Array.prototype.filter.call(element.classList, function (c) { return !STATE_CLASS.test(c); }).sort().join(' '),
      scope: scope ? scope.id : '',
      row: row ? rowKey(row) : null,
      place: placeOf(element),
    };
  }

  // ---- what stands for a control that is gone ----

  // The parts a control sits in, nearest first: its row, table, card, panel, a list's pager, the
  // board, or any part the page names with an id. The screen's root is no such part: past it comes the view's heading.
  var CONTAINER = 'tr, [data-row-key], li, table, form, fieldset, section, article, [role="dialog"], ' +
    '[role="region"], [role="group"], [role="toolbar"], .card, [class*="-card"], [class*="panel"], .tc-pager, .react-flow, ' +
    '.rf-board-area, .flow-canvas, [id]';
  var ROOT = '.cui, body, html';
  var PARTS = 4;

  function rootOf(node) {
    return (node && node.closest && node.closest('.cui')) || document.body;
  }

  // How many controls of `part` come before `element` in the page's order.
  function controlsBefore(part, element) {
    var all = part.querySelectorAll(FOCUSABLE);
    for (var i = 0; i < all.length; i++) {
      if (all[i] === element) return i;
      if (all[i].compareDocumentPosition(element) & Node.DOCUMENT_POSITION_PRECEDING) return i;
    }
    return all.length;
  }

  // Each part around `element` with what finds it again drawn anew (its id, its row key) and the
  // control's place among the part's controls.
  function placeOf(element) {
    var parts = [];
    for (var node = element.parentElement; node && parts.length < PARTS; node = node.parentElement) {
      if (node.matches(ROOT)) break;
      if (!node.matches(CONTAINER)) continue;
      parts.push({
        node: node, id: node.id || '', key: node.getAttribute('data-row-key'),
        before: controlsBefore(node, element),
      });
    }
    return { parts: parts, root: rootOf(element) };
  }

  // The part as the page shows it now: the same element, or the one with its id or row key.
  function partNow(part) {
    if (part.node.isConnected && visible(part.node)) return part.node;
    var again = part.id ? document.getElementById(part.id) :
      part.key !== null ? document.querySelector('[data-row-key="' + CSS.escape(part.key) + '"]') : null;
    return again && visible(again) ? again : null;
  }

  // The index in `all` of the first control after the gap.
  function afterGap(all, gap) {
    for (var i = 0; i < all.length; i++) {
      var node = all[i];
      if (gap.next && gap.next.isConnected) {
        if (gap.next === node || gap.next.contains(node) || gap.next.compareDocumentPosition(node) & Node.DOCUMENT_POSITION_FOLLOWING) return i;
      } else if (!gap.parent.contains(node) && gap.parent.compareDocumentPosition(node) & Node.DOCUMENT_POSITION_FOLLOWING) {
        return i;
      }
    }
    return all.length;
  }

  // Where the focused control was taken out, from the page's change records: only a plain removal
  // (a part drawn anew in place keeps the control's place by its count instead).
  function gapOf(element, records) {
    if (!element || element.isConnected || !records) return null;
    for (var i = 0; i < records.length; i++) {
      var record = records[i];
      if (record.type !== 'childList' || record.addedNodes.length || !record.target.isConnected) continue;
      for (var j = 0; j < record.removedNodes.length; j++) {
        if (record.removedNodes[j].contains(element)) return { parent: record.target, next: record.nextSibling };
      }
    }
    return null;
  }

  function focusableHere(node) {
    return usable(node) && !node.closest('[data-layer-skip]');
  }

  function asTarget(node) {
    if (!node.matches(FOCUSABLE) && !node.hasAttribute('tabindex')) node.setAttribute('tabindex', '-1');
    return node;
  }

  // What stands for `element` (described by `mark`) now that it is gone, hidden or disabled: its twin
  // as drawn now; else the control drawn in its place, or the next control of its part; else the
  // part itself; else the view's heading. Null when the page shows none of them.
  // `gap`, when known: where `element` was taken out of a part that is still shown (its parent then,
  // and the node that followed it), so the next control is the one after the gap.
  function standFor(element, mark, gap) {
    var twin = twinOf(mark);
    if (twin) return twin;
    var place = mark && mark.place;
    if (!place) return null;
    for (var i = 0; i < place.parts.length; i++) {
      var part = partNow(place.parts[i]);
      if (!part) continue;
      var all = part.querySelectorAll(FOCUSABLE);
      var from = place.parts[i].before;
      if (element && part.contains(element)) from = controlsBefore(part, element);
      else if (gap && part.contains(gap.parent)) from = afterGap(all, gap);
      for (var j = from; j < all.length; j++) {
        if (all[j] !== element && focusableHere(all[j])) return all[j];
      }
      return asTarget(part);
    }
    return headingOf(place.root);
  }

  // The heading of the view shown in `root` (a screen's root) or in the screen roots around it, else
  // of the page: only a heading shown counts, so a root hidden meanwhile (a view left) gives the
  // page's own.
  function headingOf(root) {
    var scopes = [];
    for (var node = root; node && node !== document.body; node = node.parentElement && node.parentElement.closest('.cui')) {
      if (visible(node)) scopes.push(node);
    }
    scopes.push(document.body);
    var kinds = ['.page-header h1', 'h1', 'h2, h3, [role="heading"]'];
    for (var i = 0; i < scopes.length; i++) {
      for (var k = 0; k < kinds.length; k++) {
        var heading = Array.prototype.find.call(scopes[i].querySelectorAll(kinds[k]), visible);
        if (heading) return asTarget(heading);
      }
    }
    return null;
  }

  function sameControl(mark, node) {
    if (mark.select) return selectOf(node) === mark.select;
    if (mark.data || node.attributes.length && dataOf(node)) return dataOf(node) === mark.data && labelSame(mark, node);
    if (mark.label) return labelSame(mark, node);
    return textOf(node) === mark.text &&
      Array.prototype.filter.call(node.classList, function (c) { return !STATE_CLASS.test(c); }).sort().join(' ') === mark.classes;
  }

  function labelSame(mark, node) {
    return (node.getAttribute('aria-label') || node.getAttribute('name') || '') === mark.label;
  }

  // The control `mark` describes as the page draws it now, or null.
  function twinOf(mark) {
    if (!mark) return null;
    if (mark.id) {
      var byId = document.getElementById(mark.id);
      if (byId && byId.tagName === mark.tag) return usable(byId) ? byId : null;
    }
    var scope = (mark.scope && document.getElementById(mark.scope)) || document;
    var found = Array.prototype.filter.call(scope.querySelectorAll(mark.tag), function (node) {
      if (mark.id && node.id !== mark.id) return false;
      var row = rowOf(node);
      if ((row ? rowKey(row) : null) !== mark.row) return false;
      return sameControl(mark, node) && usable(node);
    });
    return found[0] || null;
  }

  // The control that stands for `node` as an opener: a menu's item counts as the menu's trigger,
  // a dropdown's list (its options, its search box) as the dropdown's trigger, a picker's pop-up as
  // its trigger.
  function standIn(node) {
    if (!node || node === document.body || node === document.documentElement) return null;
    var menu = node.closest('.ra-menu');
    if (menu && menu.id) {
      // The trigger as drawn now: a row drawn again has a new menu, found by the old trigger's mark.
      var trigger = document.querySelector('[aria-controls="' + CSS.escape(menu.id) + '"]') ||
        (menu.parentElement && menu.parentElement.querySelector('.ra-trigger'));
      if (trigger && !trigger.isConnected) trigger = twinOf(markOf(trigger)) || trigger;
      if (trigger) return trigger;
    }
    var list = node.closest('.select-dropdown');
    var options = list && list.querySelector('.select-option-list');
    if (options && options.id) {
      var field = document.querySelector('.select-trigger[aria-controls="' + CSS.escape(options.id) + '"]');
      if (field) return field;
    }
    if (kit.pickers && kit.pickers.pop() && kit.pickers.pop().contains(node)) return kit.pickers.trigger();
    return node;
  }

  // The last control that had the focus, with its mark; `lost` while the focus left it for nowhere
  // (it was disabled, hidden or taken off the page).
  var last = { element: null, mark: null, lost: false };
  // A control waiting for the focus: given back to once it is usable again (enabled, or drawn anew).
  var waiting = null; // { element, mark }

  // Whether the focus is nowhere: on the page itself, or on a control no longer shown or disabled
  // (the browser takes the focus from it a moment later).
  function bodyHasFocus() {
    var at = document.activeElement;
    return !at || at === document.body || at === document.documentElement || !visible(at) || at.disabled === true;
  }

  // The control that lost the focus to nowhere (disabled, hidden or taken off the page), if any.
  function lostControl() {
    if (!last.element || !bodyHasFocus()) return null;
    return last.lost || !usable(last.element) ? last.element : null;
  }

  // Gives the focus to `element`, or as it is drawn now; when neither can take it, to what stands for
  // it (standFor), and `element` takes it back once it can while the focus still rests there.
  function giveFocus(element, mark, gap) {
    var target = usable(element) ? element : twinOf(mark);
    if (!target && element) {
      var trigger = standIn(element);
      if (trigger && trigger !== element && usable(trigger)) target = trigger;
    }
    if (target) {
      target.focus({ preventScroll: true });
      if (document.activeElement === target) {
        waiting = null;
        return true;
      }
    }
    var stand = standFor(element, mark, gap);
    var top = topLayer(takesFocus);
    if (stand && top && !top.element.contains(stand)) stand = focusables(top.element)[0] || null;
    if (stand) stand.focus({ preventScroll: true });
    waiting = { element: element, mark: mark, standIn: stand && document.activeElement === stand ? stand : null };
    return false;
  }

  document.addEventListener('focusin', function (event) {
    var target = event.target;
    if (!target || target.nodeType !== 1) return;
    last = { element: target, mark: markOf(target), lost: false };
    if (waiting && waiting.element !== target && waiting.standIn !== target) waiting = null;
  }, true);
  // The person moves on from where the focus was put for a control gone for a moment: that control
  // no longer takes it back.
  function movedOn() {
    if (waiting && waiting.standIn) waiting = null;
  }
  document.addEventListener('keydown', movedOn, true);
  document.addEventListener('pointerdown', movedOn, true);
  // A control the person left for the page itself (a press beside it) is no longer followed; one
  // that lost the focus any other way (disabled, hidden, taken off the page) is.
  var pressing = false;
  // A press beside the focus layer on top (on its backdrop) while the focus is in it: the focus
  // stays in the layer.
  var pressBeside = null;
  // A press on a list's option or a menu is a pick, not a press on the page's background: the
  // control that had the focus is still followed (a list drawn anew by the pick hands it on).
  var PICKED = '[role="listbox"], [role="option"], [role="menu"], [role="menuitem"], .rf-portal, .select-dropdown';
  var picking = false;
  document.addEventListener('pointerdown', function (event) {
    pressing = true;
    picking = !!(event.target && event.target.closest && event.target.closest(PICKED));
    var top = topLayer(takesFocus);
    pressBeside = top && top.trap && !belongs(event.target, top) && top.element.contains(document.activeElement) ? top : null;
    setTimeout(function () { pressing = false; pressBeside = null; }, 0);
  }, true);
  // A press beside that layer on what takes no focus (its backdrop) does not take the focus out of
  // it at all, so it is never on the page meanwhile.
  function keepInLayer(event) {
    var target = event.target;
    if (pressBeside && target && target.closest && !target.closest(FOCUSABLE + ', [tabindex]')) event.preventDefault();
  }
  document.addEventListener('mousedown', keepInLayer, true);
  // A press moves the focus itself only while the button is held: once it is let go, a control
  // that loses the focus (a tile or a button drawn anew by the click that follows) lost it to the
  // page's change, not to a press on the page's background.
  var letGo = false;
  function pressLetGo() {
    return letGo;
  }
  document.addEventListener('pointerdown', function () {
    letGo = false;
  }, true);
  document.addEventListener('pointerup', function () {
    if (!pressing) return;
    letGo = true;
    setTimeout(function () { letGo = false; }, 0);
  }, true);
  document.addEventListener('focusout', function (event) {
    if (event.relatedTarget || event.target !== last.element) return;
    if (pressing && pressBeside && pressBeside.element.contains(event.target)) {
      var layer = pressBeside;
      var control = event.target;
      setTimeout(function () {
        if (bodyHasFocus() && stack.indexOf(layer) !== -1 && usable(control)) control.focus({ preventScroll: true });
      }, 0);
      return;
    }
    if (pressing && !picking && !pressLetGo()) {
      last = { element: null, mark: null, lost: false };
      return;
    }
    last.lost = true;
    // A control that lost the focus while hidden, disabled or not focusable for a moment (its part
    // drawn again, a call it made running) gets it back once it is usable again and the focus is still nowhere;
    // one the page blurred on purpose does not.
    last.dropped = pressing || !usable(event.target) || !event.target.matches(FOCUSABLE + ', [tabindex]');
    // Without a press, at once: a task later the page's body would have held the focus meanwhile. A
    // press's own click comes first.
    if (last.dropped) {
      if (pressing) setTimeout(afterChange, 0);
      else queueMicrotask(afterChange);
    }
  }, true);

  // After a change to the page: a focused control taken off the page, hidden or disabled hands the
  // focus to what stands for it (its twin as drawn now first), and a control waiting for the focus
  // takes it once it can.
  function afterChange(records) {
    syncMark();
    if (waiting && waiting.standIn && document.activeElement === waiting.standIn) {
      var back = usable(waiting.element) ? waiting.element : twinOf(waiting.mark);
      if (back) giveFocus(back, waiting.mark);
      return;
    }
    if (handOnDisabled()) return;
    if (!bodyHasFocus()) {
      waiting = null;
      if (last.element && last.element.isConnected) last.mark = markOf(last.element);
      return;
    }
    if (waiting) {
      giveFocus(waiting.element, waiting.mark);
      return;
    }
    // A control the page blurred on purpose, still usable, is left alone; one under a layer that
    // takes the focus leaves it to that layer.
    var was = lostControl();
    if (!was || (was.isConnected && usable(was) && !last.dropped)) return;
    var top = topLayer(takesFocus);
    if (top && !wasInside(top, was, last.mark)) return;
    giveFocus(was, last.mark, gapOf(was, records));
  }

  // The focused control just disabled (held while its call runs) hands the focus on at once: the
  // browser would take it off a moment later, leaving the page's body between. It takes the focus
  // back once it is enabled again.
  function handOnDisabled() {
    var at = document.activeElement;
    if (!at || !at.disabled || !visible(at) || (waiting && waiting.element === at)) return false;
    var top = topLayer(takesFocus);
    var mark = markOf(at);
    if (top && !wasInside(top, at, mark)) return false;
    last = { element: at, mark: mark, lost: true, dropped: true };
    giveFocus(at, mark);
    return true;
  }

  // Whether `control` lies in `layer`, or lay there when it was taken off the page (a panel's part
  // drawn anew with it): one of the parts it sat in is still in the layer.
  function wasInside(layer, control, mark) {
    if (layer.element.contains(control)) return true;
    if (control.isConnected || !mark || !mark.place) return false;
    return mark.place.parts.some(function (part) { return part.node.isConnected && layer.element.contains(part.node); });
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
  // is left; default its Escape) and keep (it stays when the view is left: a message to read).
  function openLayer(element, options) {
    if (!element) return;
    var o = options || {};
    // What a bundle floats on the page body (the lot canvas's lists and menus) closes as the kit's
    // own do, before the focus it may hold is taken as this layer's opener.
    if (o.focus !== false) document.dispatchEvent(new CustomEvent('dravenley:layer-opens'));
    dropped.delete(element);
    var earlier = remove(element);
    var active = document.activeElement;
    // With the focus nowhere, the control that just lost it (disabled by its own press, or drawn
    // again) is the opener.
    if (bodyHasFocus() && lostControl()) active = lostControl();
    // The focus put for a control gone for a moment stands for that control.
    var held = waiting && waiting.standIn && waiting.element && active === waiting.standIn ? waiting : null;
    if (held) active = held.element;
    // A layer drawn again from inside itself (a form redrawn for another kind) keeps the opener it
    // had: the focus it holds now is on content about to be replaced.
    var opener = standIn(active);
    var openerMark = held && opener === held.element ? held.mark :
      opener && opener === last.element && !opener.isConnected ? last.mark : (opener ? markOf(opener) : null);
    // Drawn again from inside itself (a form redrawn for the type just chosen): the control that
    // had the focus keeps it as drawn now.
    var scope = openerMark && openerMark.scope ? document.getElementById(openerMark.scope) : null;
    var inside = earlier && opener && (element.contains(opener) || (!opener.isConnected && !!scope && element.contains(scope)))
      ? openerMark : null;
    if (earlier && (!opener || element.contains(opener) || !opener.isConnected)) {
      opener = earlier.opener;
      openerMark = earlier.openerMark;
    }
    if (o.focus !== false) {
      waiting = null;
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
        entry.opener = above.opener;
        entry.openerMark = above.openerMark;
      }
      return;
    }
    if (!entry.focus) return;
    requestAnimationFrame(function () {
      if (topLayer(takesFocus) !== entry || entry.focused) return;
      var again = inside && twinOf(inside);
      if (again && element.contains(again) && !element.contains(document.activeElement)) {
        entry.focused = true;
        again.focus({ preventScroll: true });
        return;
      }
      focusFirst(entry);
    });
  }

  function closeLayer(element, options) {
    var entry = remove(element);
    syncMark();
    // What floats over the layer's own fields (a list, a row menu, a date grid) goes with it.
    if (element) closeFloating(element);
    if (!entry || !entry.focus || (options && options.keepFocus)) return;
    // The focus moves only when it was in the closed layer (or nowhere): a click outside that
    // closed it, or a layer still open elsewhere, keeps it.
    // The focus put for a control taken out of the closing layer counts as nowhere.
    var at = document.activeElement;
    var placed = waiting && waiting.standIn === at;
    if (at && at !== document.body && at.isConnected && !element.contains(at) && !placed) return;
    var next = topLayer(takesFocus);
    if (next && !next.focused) {
      focusFirst(next);
      return;
    }
    // The opener as the page draws it now (a tile drawn anew with the photo just taken).
    var opener = entry.opener && entry.opener.isConnected ? entry.opener : twinOf(entry.openerMark) || entry.opener;
    if (next && opener && !next.element.contains(opener)) {
      // A layer still open keeps the focus when the opener lies under it.
      if (!next.element.contains(document.activeElement)) focusFirst(next);
      return;
    }
    if (entry.opener || entry.openerMark) {
      giveFocus(entry.opener, entry.openerMark);
      return;
    }
    // Opened with the focus on the page itself (a press beside a drawer, a row of another screen):
    // the layer still open under it, else the view's heading.
    if (!bodyHasFocus()) return;
    if (next) {
      focusFirst(next);
      return;
    }
    var heading = headingOf(rootOf(element));
    if (heading) heading.focus({ preventScroll: true });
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
    waiting = null;
    last = { element: null, mark: null, lost: false };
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

  kit.whenLoaded(function () {
    new MutationObserver(afterChange).observe(document.body, {
      childList: true, subtree: true, attributes: true, attributeFilter: ['disabled', 'hidden'],
    });
  });

  // A view just shown: when the focus is nowhere (on the page itself, or on a control of the view
  // left), it goes to the heading the view shows. Elsewhere (a button of the page's bar) it stays.
  function focusView(view) {
    if (!view || !bodyHasFocus() || topLayer(takesFocus)) return;
    var heading = headingOf(view);
    if (heading) heading.focus({ preventScroll: true });
  }

  kit.focusView = focusView;
  kit.openLayer = window.openLayer = openLayer;
  kit.closeLayer = window.closeLayer = closeLayer;
  kit.layerOpen = layerOpen;
  kit.closeAllLayers = closeAllLayers;
  kit.fromLayerAbove = fromLayerAbove;
})();
