// The focus comes back to the opener when a layer closes: a menu item or a dropdown's option
// counts as its menu's or dropdown's trigger; an opener drawn again meanwhile is found again as
// drawn now (the same control of the same row); an opener disabled meanwhile gets the focus once it
// is enabled again. The same holds for any focused control a screen draws again: the focus moves to
// its twin instead of falling to the page.
//
// A control the page disables while it has the focus keeps it (disabled-keep.js), and so does its
// twin drawn anew disabled in its place (the same control of the same row, relabelled: a Lock that
// now reads "From Scale"): marked unusable, it takes no press until the person moves on.
//
// The focus never rests on the page's body while a person uses it: when the focused control leaves
// the page or is hidden, or a layer closes whose opener is gone, the focus goes to what stands for
// it now (standFor): its twin as drawn now, or the same control drawn in its place; for a row taken
// off its list, the same control of the row now in its place, else the list; else the part it sat
// in (its row, list, card, panel, a part with an id), as a target that takes the focus and runs
// nothing; else the view's heading. Never a neighbouring control: the next control of a part may
// add, remove, lock, save, send or page, and a key meant for the control that went must not run
// it. A control only gone for a moment takes the focus back when it can, unless the person has
// moved on. A press on the page's background is the person's own and is left alone.
//
// A twin is the same control of the same part: the same row (its key), the same canvas card (its
// node id), the same dialog or panel; never a control of the same name elsewhere on the page. Each
// move the watcher makes is guarded (kit.guardFocus): the keys and clicks of the gesture that made
// it do not reach where the focus went.
(function () {
  'use strict';
  var kit = (window.Dravenley = window.Dravenley || {});
  var layers = kit.layerStack;
  var FOCUSABLE = layers.FOCUSABLE;
  var visible = layers.visible;
  var focusables = layers.focusables;
  var usable = layers.usable;
  var takesFocus = layers.takesFocus;
  var topLayer = layers.top;
  var belongs = layers.belongs;
  var syncMark = layers.syncMark;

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

  // The rows of the list `list`: its own children that are rows (a board's cards count as its rows).
  var ITEM = 'tr, [data-row-key], .react-flow__node[data-id]';
  function rowsOf(list) {
    return Array.prototype.filter.call(list.children, function (node) { return node.matches(ITEM); });
  }

  // The list a row sits in, and the row's place in it: the row now in that place stands for it
  // once it is gone.
  function listOf(row) {
    var list = row.parentElement;
    if (!list) return null;
    var scope = list.closest('[id]');
    return {
      node: list, id: list.id || '', scope: scope ? scope.id : '', tag: list.tagName, classes: classesOf(list),
      index: rowsOf(list).indexOf(row), card: cardAt(row),
    };
  }

  // A dropdown's trigger is known by its select: its text is the choice, which a redraw may change.
  function selectOf(element) {
    if (!element.classList.contains('select-trigger') || !element.parentElement) return '';
    var select = element.parentElement.querySelector('select');
    return select && select.id ? select.id : '';
  }

  function classesOf(node) {
    return Array.prototype.filter.call(node.classList, function (c) { return !STATE_CLASS.test(c); }).sort().join(' ');
  }

  // A choice among several of one name (a radio, a box) is known by its value too.
  function choiceOf(node) {
    return node.tagName === 'INPUT' && /^(radio|checkbox)$/.test(node.type) ? String(node.value) : '';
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
      choice: choiceOf(element),
      text: textOf(element),
      classes: classesOf(element),
      scope: scope ? scope.id : '',
      row: row ? rowKey(row) : null,
      list: row ? listOf(row) : null,
      item: element.matches(ITEM) ? listOf(element) : null,
      card: cardOf(element),
      holder: holderOf(element),
      place: placeOf(element),
    };
  }

  // ---- ids: found only in the part they belong to ----
  // Two cards of one type, or a dialog over a page that draws the same form, may repeat an id: an
  // element found by its id counts only when it lies in the same card, dialog or panel as the
  // control it is looked up for.

  function withId(id) {
    return id ? document.querySelectorAll('[id="' + CSS.escape(id) + '"]') : [];
  }

  // The card and the dialog or panel `node` lies in, itself included.
  function cardAt(node) {
    var card = node.closest('.react-flow__node[data-id]');
    return card ? card.getAttribute('data-id') : null;
  }
  function holderAt(node) {
    var holder = node.closest(HOLDER);
    return holder ? holder.id || holder : null;
  }

  // Whether the part `node` (a scope, a list, a part found by its id) may hold a control of `mark`:
  // it lies in the control's card or holds whole cards, and in no other dialog or panel.
  function partOfMark(node, mark) {
    var card = cardAt(node);
    if (card !== null && card !== mark.card) return false;
    var holder = holderAt(node);
    return !(holder && mark.holder && holder !== mark.holder);
  }

  // The elements with id `id` that may hold a control of `mark`, in the page's order.
  function idsNear(id, mark) {
    return Array.prototype.filter.call(withId(id), function (node) { return partOfMark(node, mark); });
  }

  // The canvas card a control sits on, known by its node id; null off the canvas's cards.
  function cardOf(node) {
    var card = node.parentElement && node.parentElement.closest('.react-flow__node[data-id]');
    return card ? card.getAttribute('data-id') : null;
  }

  // The dialog or panel a control sits in: its id, else the element itself; null outside any.
  var HOLDER = '[role="dialog"], [role="alertdialog"], .modal, .slide-panel, .rf-panel, .rf-dialog';
  function holderOf(node) {
    var holder = node.parentElement && node.parentElement.closest(HOLDER);
    return holder ? holder.id || holder : null;
  }

  // ---- what stands for a control that is gone ----

  // The parts a control sits in, nearest first: its row, table, card, panel, a list's pager, the
  // board, or any part the page names with an id. The screen's root is no such part: past it comes the view's heading.
  var CONTAINER = 'tr, [data-row-key], li, table, form, fieldset, section, article, [role="dialog"], ' +
    '[role="region"], [role="group"], [role="toolbar"], .card, [class*="-card"], [class*="panel"], .tc-pager, .react-flow__node, .react-flow, ' +
    '.rf-board-area, .flow-canvas, [id]';
  var ROOT = '.cui, body, html';
  var PARTS = 4;

  function rootOf(node) {
    return (node && node.closest && node.closest('.cui')) || document.body;
  }

  // Every control, disabled ones too: a control's place among them finds the one drawn in its place.
  var CONTROLS = 'a[href], button, input:not([type="hidden"]), select, textarea, [tabindex]:not([tabindex="-1"]), ' +
    '[contenteditable=""], [contenteditable="true"]';

  // How many controls (of `selector`) of `part` come before `element` in the page's order.
  function controlsBefore(part, element, selector) {
    var all = part.querySelectorAll(selector || FOCUSABLE);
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
        card: node.matches('.react-flow__node[data-id]') ? node.getAttribute('data-id') : null,
        inCard: cardAt(node),
        slot: controlsBefore(node, element, CONTROLS),
      });
    }
    return { parts: parts, root: rootOf(element) };
  }

  // The part as the page shows it now: the same element, or the one with its id, row key or card id.
  function partNow(part) {
    if (part.node.isConnected && visible(part.node)) return part.node;
    var again = part.id ? Array.prototype.find.call(withId(part.id), function (node) { return cardAt(node) === part.inCard; }) :
      part.key !== null ? document.querySelector('[data-row-key="' + CSS.escape(part.key) + '"]') :
      part.card !== null ? document.querySelector('.react-flow__node[data-id="' + CSS.escape(part.card) + '"]') : null;
    return again && visible(again) ? again : null;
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

  // What stands for `element` (described by `mark`) now that it is gone or hidden: its twin as
  // drawn now, or the same control drawn in its place (either may be disabled: it then takes the
  // focus kept); for a row taken off its list, the same control of the row now in its place, else
  // the list; else the part it sat in, as a target that runs nothing (where it was taken out of a
  // part still shown, `gap`: the part it was taken out of); else the view's heading. Never the next
  // control of its part. Null when the page shows none of them.
  function standFor(element, mark, gap) {
    var twin = twinOf(mark) || twinOf(mark, true);
    if (twin) return twin;
    var item = itemStandIn(mark);
    if (item) return item;
    var inPlace = rowStandIn(mark);
    if (inPlace) return inPlace;
    var place = mark && mark.place;
    if (!place) return null;
    for (var i = 0; i < place.parts.length; i++) {
      var part = partNow(place.parts[i]);
      if (!part) continue;
      var slot = inItsPlace(mark, part, place.parts[i].slot, element);
      if (slot) return slot;
      if (gap && gap.parent !== part && part.contains(gap.parent) && visible(gap.parent)) part = gap.parent;
      return asTarget(part.tagName === 'TBODY' && part.parentElement ? part.parentElement : part);
    }
    return headingOf(place.root);
  }

  // The control drawn in the place of the one `mark` describes in `part`: the control at its place
  // among the part's controls, of its tag and look, in its row and card (a button relabelled by
  // the redraw). Disabled ones count.
  function inItsPlace(mark, part, slot, element) {
    var node = part.querySelectorAll(CONTROLS)[slot];
    if (!node || node === element || node.tagName !== mark.tag || classesOf(node) !== mark.classes) return null;
    if ((mark.choice || '') !== choiceOf(node) || !samePart(mark, node)) return null;
    return visible(node) && !node.closest('[data-layer-skip]') ? node : null;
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
    if ((mark.choice || '') !== choiceOf(node)) return false;
    if (mark.data || node.attributes.length && dataOf(node)) return dataOf(node) === mark.data && labelSame(mark, node);
    if (mark.label) return labelSame(mark, node);
    return textOf(node) === mark.text && classesOf(node) === mark.classes;
  }

  // The same kind of control in another row: the same tag, look and name (its row's own data and
  // ids aside).
  function sameKind(mark, node) {
    if (node.tagName !== mark.tag || classesOf(node) !== mark.classes || !labelSame(mark, node)) return false;
    if (choiceOf(node) !== (mark.choice || '')) return false;
    return mark.label ? true : textOf(node) === mark.text;
  }

  function labelSame(mark, node) {
    return (node.getAttribute('aria-label') || node.getAttribute('name') || '') === mark.label;
  }

  // Whether `node` lies in the same row, card, dialog or panel as the control `mark` describes.
  // Another card, or another dialog or panel, is never the same part; a dialog that has since
  // closed (its role taken off) may hold it still.
  function samePart(mark, node) {
    var row = rowOf(node);
    if ((row ? rowKey(row) : null) !== mark.row) return false;
    if (cardOf(node) !== mark.card) return false;
    var holder = holderOf(node);
    return !(holder && mark.holder && holder !== mark.holder);
  }

  // The control `mark` describes as the page draws it now, or null. Its id alone never finds it:
  // the element with that id counts only in the same row, card, dialog or panel. With
  // `evenDisabled`, a twin drawn disabled counts too (it takes the focus kept).
  function twinOf(mark, evenDisabled) {
    if (!mark) return null;
    var usable = evenDisabled ? shown : layers.usable;
    if (mark.id) {
      return Array.prototype.find.call(withId(mark.id), function (node) {
        return node.tagName === mark.tag && samePart(mark, node) && usable(node);
      }) || null;
    }
    var scopes = mark.scope ? idsNear(mark.scope, mark) : [];
    if (!scopes.length) scopes = [document];
    for (var i = 0; i < scopes.length; i++) {
      var found = Array.prototype.find.call(scopes[i].querySelectorAll(mark.tag), function (node) {
        return samePart(mark, node) && sameControl(mark, node) && usable(node);
      });
      if (found) return found;
    }
    return null;
  }

  function shown(node) {
    return visible(node) && !node.closest('[data-layer-skip]');
  }

  // The list `list` (from a mark) as the page shows it now, or null.
  function listNow(list, mark) {
    if (list.node.isConnected && visible(list.node)) return list.node;
    var scopes = list.scope ? idsNear(list.scope, mark) : [];
    for (var i = 0; i < scopes.length; i++) {
      var scope = scopes[i];
      var again = list.id && scope.id === list.id ? scope : Array.prototype.find.call(scope.querySelectorAll(list.tag), function (node) {
        return (!list.id || node.id === list.id) && classesOf(node) === list.classes && partOfMark(node, mark);
      });
      if (again && visible(again)) return again;
    }
    return null;
  }

  // A row or card that had the focus itself, taken off its list (a card deleted by its key): the
  // row or card now in its place, else the list. Null while it is still shown, or when its list is
  // gone too.
  function itemStandIn(mark) {
    if (!mark || !mark.item) return null;
    var list = listNow(mark.item, mark);
    if (!list) return null;
    var items = rowsOf(list);
    var gone = mark.row !== null ? function (node) { return rowKey(node) === mark.row; } :
      function (node) { return cardAt(node) === mark.item.card; };
    if (items.some(function (node) { return gone(node) && visible(node); })) return null;
    var item = items[mark.item.index];
    if (item && usable(item)) return item;
    return asTarget(list.tagName === 'TBODY' && list.parentElement ? list.parentElement : list);
  }

  // A row taken off its list (its ×, Remove): the same control of the row now in its place, else the
  // list itself; never a control of another kind (the next row's Lock, Save or Send). Undefined
  // while the row is still shown (the control alone is gone, hidden or disabled), or when its list
  // is gone too.
  function rowStandIn(mark) {
    if (!mark || mark.row === null || !mark.list) return undefined;
    var list = listNow(mark.list, mark);
    if (!list) return undefined;
    var rows = rowsOf(list);
    if (rows.some(function (row) { return rowKey(row) === mark.row && visible(row); })) return undefined;
    var row = rows[mark.list.index];
    var same = row && Array.prototype.find.call(row.querySelectorAll(mark.tag), function (node) {
      return rowOf(node) === row && sameKind(mark, node) && usable(node);
    });
    if (same) return same;
    return asTarget(list.tagName === 'TBODY' && list.parentElement ? list.parentElement : list);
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
  // natively (the browser takes the focus from it a moment later); a control kept under the focus
  // while the page disabled it still has it.
  function bodyHasFocus() {
    var at = document.activeElement;
    return !at || at === document.body || at === document.documentElement || !visible(at) ||
      (at.disabled === true && !kit.keptDisabled(at));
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
    // The same control drawn anew: a key typed into it moved nothing.
    var twin = !!target && target !== element;
    if (!target && element) {
      var trigger = standIn(element);
      if (trigger && trigger !== element && usable(trigger)) target = trigger;
    }
    if (target) {
      target.focus({ preventScroll: true });
      if (document.activeElement === target) {
        keepCaret(element, target);
        waiting = null;
        // The control itself takes the focus back as the person's own; anything else stands in.
        if (target !== element) kit.guardFocus(target, twin);
        return true;
      }
    }
    var stand = standFor(element, mark, gap);
    var top = topLayer(takesFocus);
    if (stand && top && !top.element.contains(stand)) stand = focusables(top.element)[0] || null;
    // A twin drawn disabled, or the control drawn disabled in its place, takes the focus kept.
    if (stand) kit.focusKept(stand);
    if (stand && document.activeElement === stand) kit.guardFocus(stand);
    waiting = { element: element, mark: mark, standIn: stand && document.activeElement === stand ? stand : null };
    return false;
  }

  // A text field drawn anew with what was typed keeps the caret where it was.
  function keepCaret(from, to) {
    if (!from || from === to || typeof from.selectionStart !== 'number' || typeof to.setSelectionRange !== 'function') return;
    if (to.value !== from.value) return;
    try {
      to.setSelectionRange(from.selectionStart, from.selectionEnd);
    } catch (ignored) {
      // a field kind without a caret
    }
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
    if (kit.secondPress()) return;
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
        if (bodyHasFocus() && layers.has(layer) && usable(control)) control.focus({ preventScroll: true });
      }, 0);
      return;
    }
    if (pressing && !picking && !pressLetGo()) {
      // The second press of a double click is no press of the person's own: the focus stays
      // where the first press left it, and what it stands for is still followed.
      if (kit.secondPress()) {
        var left = event.target;
        setTimeout(function () {
          if (bodyHasFocus() && usable(left)) left.focus({ preventScroll: true });
          else if (bodyHasFocus()) afterChange();
        }, 0);
        return;
      }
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

  // After a change to the page: a focused control taken off the page or hidden hands the focus to
  // what stands for it (its twin as drawn now first), and a control waiting for the focus takes it
  // once it can. One disabled under the focus keeps it (disabled-keep.js).
  function afterChange(records) {
    syncMark();
    if (waiting && waiting.standIn && document.activeElement === waiting.standIn) {
      var back = usable(waiting.element) ? waiting.element : twinOf(waiting.mark);
      if (back) giveFocus(back, waiting.mark);
      return;
    }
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

  // Whether `control` lies in `layer`, or lay there when it was taken off the page (a panel's part
  // drawn anew with it): one of the parts it sat in is still in the layer.
  function wasInside(layer, control, mark) {
    if (layer.element.contains(control)) return true;
    if (control.isConnected || !mark || !mark.place) return false;
    return mark.place.parts.some(function (part) { return part.node.isConnected && layer.element.contains(part.node); });
  }

  kit.whenLoaded(function () {
    new MutationObserver(afterChange).observe(document.body, {
      childList: true, subtree: true, attributes: true, attributeFilter: ['disabled', 'hidden'],
    });
  });

  kit.standIns = {
    markOf: markOf, twinOf: twinOf, scopeOf: function (mark) { return mark && mark.scope ? idsNear(mark.scope, mark)[0] || null : null; },
    standIn: standIn, giveFocus: giveFocus, headingOf: headingOf, rootOf: rootOf,
    bodyHasFocus: bodyHasFocus, lostControl: lostControl,
    waiting: function () { return waiting; },
    last: function () { return last; },
    release: function () { waiting = null; },
    forget: function () {
      waiting = null;
      last = { element: null, mark: null, lost: false };
    },
  };
})();
