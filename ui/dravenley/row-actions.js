// Row menus of list tables: each row's action buttons fold into one "⋯" menu, danger actions last
// behind a divider, and a click on a row opens its record through the row's [data-row-open]
// control; such a row takes the focus and opens by Enter or Space too. The screens render plain rows and buttons; the kit moves and hides them. The menu's
// building blocks (`kit.rowActions`) serve the record drawer too, which loads after this script.
(function () {
  'use strict';
  var kit = (window.Dravenley = window.Dravenley || {});
  var sheet = new CSSStyleSheet();
  document.adoptedStyleSheets = document.adoptedStyleSheets.concat([sheet]);
  var counter = 0;
  var open = null; // { menu, trigger, home, scrolled }
  var OUTSIDE = 'form, .panel-modal, .slide-panel, .modal, [data-row-actions="off"]';
  var DANGER_WORDS = /^(delete|remove|revoke|reject|cancel|void)\b/i;
  var ICONS = [
    [/^(view|inspect|open)\b/, 'eye'], [/^edit\b/, 'pen'], [/^print\b/, 'print'],
    [/^(approve|activate|complete)\b/, 'check-circle'], [/^(reject|revoke|cancel|void)\b/, 'x-circle'],
    [/^(delete|remove)\b/, 'trash'], [/^deactivate\b/, 'lock'], [/^impersonate\b/, 'user'],
    [/^(submit|send for approval)\b/, 'submit'], [/^recall\b/, 'recall'], [/^(send|email)\b|reset link/, 'mail'],
    [/^place\b/, 'rack'], [/^reorder\b/, 'refresh'], [/^(issue|hand out)\b/, 'upload'], [/^take in\b/, 'download'],
    [/^service\b/, 'wrench'], [/^(clone|copy|duplicate)\b/, 'copy'],
  ];

  function textOf(node) {
    return (node.textContent || '').replace(/\s+/g, ' ').trim();
  }

  function iconFor(control) {
    if (control.getAttribute('data-row-icon')) return control.getAttribute('data-row-icon');
    var text = textOf(control).toLowerCase();
    for (var i = 0; i < ICONS.length; i++) if (ICONS[i][0].test(text)) return ICONS[i][1];
    return 'three-dots';
  }

  function isDanger(control) {
    return control.classList.contains('btn-danger') || DANGER_WORDS.test(textOf(control));
  }

  function icon(name, extra) {
    return kit.el('span', { class: 'ui-icon ui-icon--' + name + (extra ? ' ' + extra : ''), 'aria-hidden': 'true' });
  }

  // Dresses `control` as a menu item (keeping its own click behaviour).
  function dressItem(control) {
    control.classList.add('ra-item');
    control.setAttribute('role', 'menuitem');
    if (isDanger(control)) control.classList.add('ra-item--danger');
    if (!control.querySelector(':scope > .ra-item-icon')) control.insertBefore(icon(iconFor(control), 'ra-item-icon'), control.firstChild);
    return control;
  }

  // Takes the menu classes, role and icon off a control again.
  function undressItem(control) {
    control.classList.remove('ra-item', 'ra-item--danger');
    control.removeAttribute('role');
    var mark = control.querySelector(':scope > .ra-item-icon');
    if (mark) mark.remove();
  }

  // Fills `list` with the items: safe ones first, then the danger ones after a divider when safe
  // ones exist; a safe item marked data-ra-group-start gets a divider before it unless it is first.
  function fill(list, controls) {
    var safe = controls.filter(function (c) { return !isDanger(c); });
    var danger = controls.filter(isDanger);
    safe.forEach(function (control, i) {
      if (i > 0 && control.getAttribute('data-ra-group-start') === 'true') list.appendChild(divider());
      list.appendChild(dressItem(control));
    });
    if (safe.length && danger.length) list.appendChild(divider());
    danger.forEach(function (control) { list.appendChild(dressItem(control)); });
  }

  function divider() {
    return kit.el('div', { class: 'ra-divider', role: 'separator' });
  }

  // A trigger and an empty menu list, tied together.
  function buildMenu(title, iconName) {
    counter += 1;
    var id = 'ra-menu-' + counter;
    var trigger = kit.el('button', {
      type: 'button', class: 'ra-trigger', title: title || 'Actions', 'aria-label': title || 'Actions',
      'aria-haspopup': 'menu', 'aria-expanded': 'false', 'aria-controls': id,
    }, icon(iconName || 'three-dots'));
    var list = kit.el('div', { class: 'ra-menu', role: 'menu', id: id });
    var holder = kit.el('div', { class: 'ra' }, trigger, list);
    trigger.addEventListener('click', function (event) {
      event.stopPropagation();
      if (open && open.menu === list) close(true);
      else openMenu(list, trigger);
    });
    list.addEventListener('click', function (event) {
      var item = event.target.closest('.ra-item');
      // Closed after the item's own action; the focus still on the item goes back to the trigger
      // at once, not first to the page.
      if (item && list.contains(item)) setTimeout(function () { if (open && open.menu === list) close(list.contains(document.activeElement)); });
    });
    list.addEventListener('keydown', function (event) {
      if (event.key !== 'ArrowDown' && event.key !== 'ArrowUp') return;
      event.preventDefault();
      var items = usable(list);
      if (!items.length) return;
      var at = items.indexOf(document.activeElement);
      var next = event.key === 'ArrowDown' ? (at + 1) % items.length : (at - 1 + items.length) % items.length;
      items[next].focus({ preventScroll: true });
    });
    return { holder: holder, trigger: trigger, list: list };
  }

  function usable(list) {
    return Array.prototype.filter.call(list.querySelectorAll('.ra-item'), function (item) {
      return !item.disabled && !item.hidden && item.getClientRects().length > 0;
    });
  }

  // The padding and border a box sized by its content adds to its height.
  function frameHeight(box) {
    var style = getComputedStyle(box);
    if (style.boxSizing === 'border-box') return 0;
    return ['paddingTop', 'paddingBottom', 'borderTopWidth', 'borderBottomWidth'].reduce(function (sum, side) {
      return sum + (parseFloat(style[side]) || 0);
    }, 0);
  }

  function place(menu, trigger) {
    var r = kit.pageRect(trigger);
    var z = kit.pageZoom();
    var box = menu.getBoundingClientRect();
    var width = box.width / z;
    var height = box.height / z;
    var at = kit.placePopup(r, { width: width, height: height }, { gap: 4 });
    // Taller than the window: it scrolls inside, every item reachable.
    var fit = at.maxHeight === null ? '' : 'max-height:' + Math.floor(at.maxHeight - frameHeight(menu)) + 'px;overflow-y:auto;';
    sheet.replaceSync('#' + menu.id + '{top:' + Math.round(at.top) + 'px;left:' + Math.round(at.left) + 'px;' + fit + '}');
  }

  function openMenu(menu, trigger) {
    close(false, true);
    var home = null;
    if (menu.closest('.slide-panel, .panel-modal, .modal')) {
      home = { parent: menu.parentNode, next: menu.nextSibling };
      menu.classList.add('ra-menu--lifted');
      kit.uiLayer().appendChild(menu);
    }
    menu.classList.add('ra-menu--open');
    trigger.setAttribute('aria-expanded', 'true');
    var row = trigger.closest('tr, .ra-row');
    if (row) row.classList.add('ra-row--open');
    open = { menu: menu, trigger: trigger, home: home, row: row, scrolled: kit.scrollMark(trigger) };
    place(menu, trigger);
    var first = usable(menu)[0];
    if (first) first.focus({ preventScroll: true });
  }

  // `opening`: another menu opens next, so a list redraw waiting for the person waits on.
  function close(refocus, opening) {
    if (!open) return;
    var was = open;
    open = null;
    was.menu.classList.remove('ra-menu--open');
    was.trigger.setAttribute('aria-expanded', 'false');
    if (was.row) was.row.classList.remove('ra-row--open');
    if (was.home) {
      was.menu.classList.remove('ra-menu--lifted');
      if (was.home.parent.isConnected) was.home.parent.insertBefore(was.menu, was.home.next && was.home.next.parentNode === was.home.parent ? was.home.next : null);
      else was.menu.remove();
    }
    sheet.replaceSync('');
    if (refocus && was.trigger.isConnected) was.trigger.focus({ preventScroll: true });
    // A list redraw that waited for this menu runs now.
    if (!opening && kit.releaseHeldDraws) kit.releaseHeldDraws();
  }

  // ---- list tables ----

  function isListTable(table) {
    return table.classList.contains('tc-table') ||
      (kit.tableColumns && kit.tableColumns.isListTable ? kit.tableColumns.isListTable(table) : false);
  }

  function allowed(cell) {
    var on = cell.closest('[data-row-actions="on"]');
    if (on) return true;
    if (cell.closest(OUTSIDE)) return false;
    return !cell.parentElement.querySelector('input:not([type="checkbox"]), select, textarea');
  }

  function convert(cell) {
    var row = cell.parentElement;
    var table = cell.closest('table');
    var controls = Array.prototype.filter.call(cell.querySelectorAll('button, a'), function (c) {
      return !c.closest('.ra');
    });
    var opener = row.querySelector('[data-row-open]');
    if (opener && cell.contains(opener)) opener = null;
    var items = controls.slice();
    if (opener && items.length) {
      var view = kit.el('button', { type: 'button', 'data-row-icon': 'eye' }, 'View Details');
      view.addEventListener('click', function () { opener.click(); });
      items.unshift(view);
    }
    cell.dataset.raDone = 'true';
    kit.clear(cell);
    cell.classList.add('ra-cell');
    markHead(table, cell);
    if (!items.length) return;
    var menu = buildMenu('Actions');
    fill(menu.list, items);
    var first = row.cells[0];
    if (first && first !== cell) {
      table.classList.add('ra-table');
      row.classList.add('ra-row');
      first.insertBefore(menu.holder, first.firstChild);
    } else {
      cell.appendChild(menu.holder);
    }
  }

  // Whether a body row of `table` still holds an action cell in column `index` that is not folded.
  function unfolded(table, index) {
    return Array.prototype.some.call(table.tBodies, function (body) {
      return Array.prototype.some.call(body.rows, function (r) {
        var c = r.cells[index];
        return c && (c.classList.contains('actions-cell') || c.classList.contains('actions')) && !c.dataset.raDone;
      });
    });
  }

  function markHead(table, cell) {
    var head = table.tHead && table.tHead.rows[0];
    if (!head) return;
    var index = Array.prototype.indexOf.call(cell.parentElement.cells, cell);
    var th = head.cells[index];
    if (!th) return;
    if (!unfolded(table, index)) th.classList.add('ra-head');
  }

  // An actions header hides while no body row has an unfolded action cell under it, a table
  // without rows included, and shows again as soon as one does (rows that keep their buttons).
  function markHeads() {
    var heads = document.querySelectorAll('.cui table.data-table > thead > tr > th.actions-header, .cui table.data-table > thead > tr > th.ra-head');
    Array.prototype.forEach.call(heads, function (th) {
      var table = th.closest('table');
      if (th.parentElement !== (table.tHead && table.tHead.rows[0])) return;
      if (unfolded(table, th.cellIndex)) th.classList.remove('ra-head');
      else if (isListTable(table)) th.classList.add('ra-head');
    });
  }

  function scan() {
    var cells = document.querySelectorAll('.cui table.data-table > tbody > tr > td.actions-cell, .cui table.data-table > tbody > tr > td.actions');
    Array.prototype.forEach.call(cells, function (cell) {
      if (cell.dataset.raDone) return;
      var table = cell.closest('table');
      if (!isListTable(table) || !allowed(cell)) return;
      convert(cell);
    });
    markHeads();
    if (open && !open.trigger.isConnected) close(false);
  }

  // `rowActionsMenu(row, controls)`: a menu for a row that is not a table row.
  function rowActionsMenu(row, controls) {
    var menu = buildMenu('Actions');
    if (row && row.classList) row.classList.add('ra-row');
    fill(menu.list, Array.prototype.slice.call(controls || []));
    return menu.holder;
  }

  // ---- row clicks ----

  var LIST_ROW = '.cui table.data-table > tbody > tr';

  // The second click of a double click on a row belongs to the first, which opened the record.
  document.addEventListener('click', function (event) {
    if (event.defaultPrevented || event.button !== 0) return;
    var row = event.target.closest && event.target.closest(LIST_ROW);
    if (!row || !isListTable(row.closest('table'))) return;
    if (event.target.closest('a, button, input, select, textarea, label, summary, .ra')) return;
    if (kit.secondClick && kit.secondClick()) return;
    var selection = window.getSelection && window.getSelection();
    if (selection && String(selection) !== '') return;
    var opener = row.querySelector('[data-row-open]');
    if (opener) opener.click();
  });

  // ---- rows by keyboard ----
  // A row that opens by a click takes the focus, and Enter or Space on it opens it as the click
  // does: its [data-row-open] control, or the row's own click for a screen that opens its rows
  // itself (and gave them a place in the Tab order). A second Enter or Space within the
  // double-click time belongs to the first press: the record it opened stays as it is.

  function opensByClick(row) {
    return !!row.querySelector('[data-row-open]') && isListTable(row.closest('table'));
  }

  function takeFocus(root) {
    var rows = root.matches && root.matches(LIST_ROW) ? [root] : [];
    if (root.querySelectorAll) rows = rows.concat(Array.prototype.slice.call(root.querySelectorAll(LIST_ROW)));
    rows.forEach(function (row) {
      if (!row.hasAttribute('tabindex') && opensByClick(row)) row.setAttribute('tabindex', '0');
    });
  }

  // Rows get their place in the Tab order as they are added, before anything can look for them (the
  // focus given back to a row drawn anew).
  function placeRows(records) {
    records.forEach(function (record) {
      Array.prototype.forEach.call(record.addedNodes, function (node) {
        if (node.nodeType === 1) takeFocus(node);
      });
    });
  }

  var keyOpened = null; // { row, at }: the row Enter or Space opened last
  document.addEventListener('keydown', function (event) {
    if (event.defaultPrevented || (event.key !== 'Enter' && event.key !== ' ' && event.key !== 'Spacebar')) return;
    if (event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return;
    var row = event.target;
    if (!(row instanceof Element) || !row.matches(LIST_ROW) || !row.hasAttribute('tabindex') || !isListTable(row.closest('table'))) return;
    event.preventDefault();
    if (event.repeat) return;
    var now = performance.now();
    var again = keyOpened && keyOpened.row === row && now - keyOpened.at < (kit.doubleClickMs || 500);
    keyOpened = { row: row, at: again ? keyOpened.at : now };
    if (again) return;
    var opener = row.querySelector('[data-row-open]');
    if (opener) opener.click();
    else row.click();
  });
  document.addEventListener('pointerdown', function () { keyOpened = null; }, true);

  document.addEventListener('click', function (event) {
    if (open && !open.menu.contains(event.target) && !open.trigger.contains(event.target)) close(false);
  });
  window.addEventListener('keydown', function (event) {
    if (open && event.key === 'Escape') {
      event.preventDefault();
      event.stopPropagation();
      close(true);
    }
  }, true);
  // A menu closed by a resize or a scroll while the focus is on one of its items gives the focus to
  // its trigger: the items hide with the menu, and the focus would fall to the page.
  function holdsFocus() {
    return !!open && open.menu.contains(document.activeElement);
  }
  window.addEventListener('resize', function () { close(holdsFocus()); });
  window.addEventListener('scroll', function (event) {
    if (open && !open.menu.contains(event.target) && open.scrolled(event)) close(holdsFocus());
  }, true);

  var schedule = kit.oncePerFrame(scan);
  function start() {
    takeFocus(document);
    scan();
    new MutationObserver(schedule).observe(document.body, { childList: true, subtree: true });
    new MutationObserver(placeRows).observe(document.body, { childList: true, subtree: true });
  }
  kit.whenLoaded(start);

  kit.rowActions = {
    buildMenu: buildMenu, fill: fill, dressItem: dressItem, undressItem: undressItem, isDanger: isDanger,
    divider: divider, close: close, openMenu: openMenu, isOpen: function () { return !!open; },
    openTrigger: function () { return open ? open.trigger : null; },
    settle: scan,
  };
  kit.rowActionsMenu = window.rowActionsMenu = rowActionsMenu;
})();
