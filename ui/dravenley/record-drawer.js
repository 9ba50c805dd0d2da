// The record drawer: a screen shows a record by hiding its `*-list-container` and showing the
// `*-view-container` or `*-form-container` beside it; the kit then shows that container as a drawer
// over the list, with a bar holding the screen's name, a "More actions" menu (a view's header
// actions) and "Close". Escape and the backdrop dismiss it, asking first when a form has changes:
// when what the form holds differs from what it held as the drawer opened.
// List rows of a screen with a view container get a row menu that opens the record.
(function () {
  'use strict';
  var kit = (window.Dravenley = window.Dravenley || {});
  var ra = kit.rowActions;
  var SETTLE_MS = 350;
  var GIVE_UP_MS = 5000;
  var drawer = null; // { container, lists, isForm, moved: [{control, placeholder}], menu, opened }
  var RECORD = '[id$="-view-container"], [id$="-form-container"]';

  function shown(element) {
    return element.isConnected && !element.closest('[hidden]');
  }

  function textOf(node) {
    return (node.textContent || '').replace(/\s+/g, ' ').trim();
  }

  function hiddenLists(container) {
    var parent = container.parentElement;
    if (!parent) return [];
    return Array.prototype.filter.call(parent.children, function (child) {
      return /-list-container$/.test(child.id) && child.hidden;
    });
  }

  function isForm(container) {
    return /-form-container$/.test(container.id);
  }

  function closeControl(container) {
    if (isForm(container)) {
      var own = container.querySelector('[data-record-close], [id^="btn-cancel"], .btn-cancel');
      if (own) return own;
      var cancels = Array.prototype.filter.call(container.querySelectorAll('button, a'), function (b) {
        return textOf(b).toLowerCase() === 'cancel' && !b.closest('.rd-bar');
      });
      return cancels[cancels.length - 1] || null;
    }
    var close = container.querySelector('[id^="btn-close"], .btn-close-view, [data-record-close]');
    if (close && !close.closest('.rd-bar')) return close;
    return Array.prototype.find.call(container.querySelectorAll('.profile-card-header button, .profile-card-header a'),
      function (b) { return textOf(b).toLowerCase() === 'close'; }) || null;
  }

  function headerActions(container, close) {
    var found = container.querySelectorAll('.profile-card-header .action-buttons > button, .profile-card-header .action-buttons > a, ' +
      '.up-section-head > .action-buttons > button, .up-section-head > .action-buttons > a');
    return Array.prototype.filter.call(found, function (c) { return c !== close; });
  }

  function screenName(container) {
    var root = container.closest('.cui');
    var title = root && root.querySelector('.page-header h1');
    if (!title) return '';
    var copy = title.cloneNode(true);
    Array.prototype.forEach.call(copy.querySelectorAll('.help-tooltip, .tooltip-content'), function (n) { n.remove(); });
    return textOf(copy);
  }

  function backdrop(container) {
    var root = container.closest('.cui') || document.body;
    var node = root.querySelector(':scope > .rd-backdrop');
    if (!node) {
      node = kit.el('div', { class: 'rd-backdrop' });
      node.addEventListener('click', dismiss);
      root.appendChild(node);
    }
    return node;
  }

  function bar(container) {
    var existing = container.querySelector(':scope > .rd-bar');
    if (existing) return existing;
    var menu = ra.buildMenu('More actions');
    menu.list.classList.add('rd-menu');
    var closeButton = kit.el('button', { type: 'button', class: 'rd-close', title: 'Close', 'aria-label': 'Close' },
      kit.el('span', { class: 'ui-icon ui-icon--close', 'aria-hidden': 'true' }));
    closeButton.addEventListener('click', requestClose);
    var node = kit.el('div', { class: 'rd-bar' },
      kit.el('span', { class: 'rd-chip' }), kit.el('div', { class: 'rd-tools' }, menu.holder, closeButton));
    node._menu = menu;
    container.insertBefore(node, container.firstChild);
    return node;
  }

  // Shows dividers only between shown items and hides "More actions" when nothing shows.
  function tidyMenu(menu) {
    var items = Array.prototype.slice.call(menu.list.children);
    var shownItems = items.filter(function (n) { return n.classList.contains('ra-item') && !n.hidden; });
    menu.trigger.hidden = shownItems.length === 0;
    items.forEach(function (node, i) {
      if (!node.classList.contains('ra-divider')) return;
      var before = items.slice(0, i).some(function (n) { return shownItems.indexOf(n) !== -1; });
      var after = items.slice(i + 1).some(function (n) { return shownItems.indexOf(n) !== -1; });
      node.hidden = !(before && after);
    });
  }

  function openDrawer(container, lists) {
    var form = isForm(container);
    var topBar = bar(container);
    kit.setText(topBar.querySelector('.rd-chip'), screenName(container));
    var menu = topBar._menu;
    kit.clear(menu.list);
    var moved = [];
    var close = closeControl(container);
    if (!form) {
      headerActions(container, close).forEach(function (control) {
        var placeholder = document.createComment('rd-placeholder');
        control.parentNode.insertBefore(placeholder, control);
        moved.push({ control: control, placeholder: placeholder });
      });
      ra.fill(menu.list, moved.map(function (m) { return m.control; }));
      if (close) close.classList.add('rd-native-close');
    }
    tidyMenu(menu);
    lists.forEach(function (list) { list.classList.add('rd-under'); });
    container.classList.add('rd-drawer');
    container.setAttribute('role', 'dialog');
    container.setAttribute('aria-modal', 'true');
    var heading = container.querySelector('h1, h2, h3, h4');
    if (heading) {
      if (!heading.id) heading.id = container.id + '-title';
      container.setAttribute('aria-labelledby', heading.id);
    }
    var veil = backdrop(container);
    veil.classList.add('rd-backdrop--open');
    document.body.classList.add('rd-locked');
    container.scrollTop = 0;
    drawer = { container: container, lists: lists, isForm: form, moved: moved, menu: menu, backdrop: veil, close: close,
      opened: form ? kit.formState(container) : null };
    kit.openLayer(container, { onEscape: dismiss, close: closeDrawer, opener: rowOpener(lists) });
  }

  // A record opened from its row by a click on the row (a cell, not a control) or by Enter or Space
  // on the row itself: the row's Actions are where the focus goes back, as when the record is
  // opened from them (a row without Actions: the row). The press counts until the next one or the
  // next key; the rest of the same gesture (the second click of a double click, a second Enter or
  // Space within the double-click time), wherever it lands, is still that press.
  var ROW = 'tr.ra-row, tr[tabindex]';
  var pressedRow = null; // { row, at }
  function notePress(event) {
    if (kit.secondPress && kit.secondPress()) return;
    var target = event.target instanceof Element ? event.target : null;
    var row = target && target.closest(ROW);
    var control = row && target.closest('button, a, input, select, textarea, [tabindex]');
    pressedRow = row && !(control && control !== row && row.contains(control)) ? { row: row, at: performance.now() } : null;
  }
  function noteKey(event) {
    if (/^(Shift|Control|Alt|Meta|AltGraph|CapsLock|OS|Fn)$/.test(event.key)) return;
    var press = event.key === 'Enter' || event.key === ' ' || event.key === 'Spacebar';
    var target = event.target instanceof Element ? event.target : null;
    if (press && target && target.matches(ROW)) {
      if (!event.repeat) pressedRow = { row: target, at: performance.now() };
      return;
    }
    var sameGesture = press && pressedRow && performance.now() - pressedRow.at < (kit.doubleClickMs || 500);
    if (!sameGesture) pressedRow = null;
  }
  document.addEventListener('pointerdown', notePress, true);
  document.addEventListener('keydown', noteKey, true);

  function rowOpener(lists) {
    var row = pressedRow && pressedRow.row;
    pressedRow = null;
    if (!row || !row.isConnected || !lists.some(function (list) { return list.contains(row); })) return null;
    return row.querySelector('.ra-trigger') || (row.hasAttribute('tabindex') ? row : null);
  }

  function closeDrawer() {
    if (!drawer) return;
    var was = drawer;
    drawer = null;
    ra.close(false);
    was.moved.forEach(function (m) {
      ra.undressItem(m.control);
      if (m.placeholder.parentNode) m.placeholder.parentNode.replaceChild(m.control, m.placeholder);
    });
    kit.clear(was.menu.list);
    if (was.close) was.close.classList.remove('rd-native-close');
    was.lists.forEach(function (list) { list.classList.remove('rd-under'); });
    was.container.classList.remove('rd-drawer');
    was.container.removeAttribute('role');
    was.container.removeAttribute('aria-modal');
    was.container.removeAttribute('aria-labelledby');
    kit.closeLayer(was.container);
    was.backdrop.classList.remove('rd-backdrop--open');
    document.body.classList.remove('rd-locked');
  }

  // "Close": the screen's own close control runs its close logic; without one the drawer closes.
  function requestClose() {
    if (!drawer) return;
    var control = closeControl(drawer.container);
    if (control) control.click();
    else closeDrawer();
  }

  // Escape and the backdrop: a dirty form asks first.
  function dismiss() {
    if (!drawer) return;
    if (drawer.isForm && kit.formState(drawer.container) !== drawer.opened) {
      kit.askDiscardChanges(requestClose);
      return;
    }
    requestClose();
  }

  // ---- record rows: a menu on each list row of a screen that has a view container ----

  function viewOf(list) {
    var parent = list.parentElement;
    return parent && Array.prototype.find.call(parent.children, function (c) { return /-view-container$/.test(c.id); });
  }

  function openRecord(row) {
    if (typeof row.onclick === 'function') row.onclick(new MouseEvent('click'));
    else (row.cells[1] || row.cells[0]).click();
  }

  // Waits until the drawer shows `view` and it has been still for a moment, then clicks its control
  // whose text begins with `word`, or warns that the action is not available.
  function runInView(view, word) {
    var started = Date.now();
    var lastChange = Date.now();
    var watcher = new MutationObserver(function () { lastChange = Date.now(); });
    watcher.observe(view, { childList: true, subtree: true, attributes: true, characterData: true });
    var finish = function () {
      watcher.disconnect();
      var control = Array.prototype.find.call(view.querySelectorAll('button, a'), function (c) {
        return textOf(c).toLowerCase().indexOf(word.toLowerCase()) === 0 && shown(c);
      });
      if (control && !control.disabled) control.click();
      else kit.showToast(word + ' is not available for this record.', 'warning');
    };
    var check = function () {
      var now = Date.now();
      var open = drawer && drawer.container === view;
      if (!open && now - started >= GIVE_UP_MS) {
        watcher.disconnect();
        kit.showToast(word + ' is not available for this record.', 'warning');
        return;
      }
      if (open && (now - lastChange >= SETTLE_MS || now - started >= GIVE_UP_MS)) return finish();
      setTimeout(check, 50);
    };
    setTimeout(check, 50);
  }

  function recordMenu(row, view) {
    var items = [];
    var add = function (label, icon, run, title, groupStart) {
      var button = kit.el('button', { type: 'button', 'data-row-icon': icon, title: title || null,
        'data-ra-group-start': groupStart ? 'true' : null }, label);
      button.addEventListener('click', function (event) {
        event.stopPropagation();
        ra.close(false);
        run();
      });
      items.push(button);
    };
    add('View Details', 'eye', function () { openRecord(row); });
    (row.rdExtraActions || []).forEach(function (extra) {
      add(extra.label, extra.icon || 'three-dots', function () { extra.run(row); }, extra.title, extra.groupStart);
    });
    var offers = function (word) {
      return Array.prototype.some.call(view.querySelectorAll('button, a'), function (c) {
        return textOf(c).toLowerCase().indexOf(word) === 0;
      });
    };
    if (row.getAttribute('data-row-edit') === 'true' && offers('edit')) {
      add('Edit', 'pen', function () { openRecord(row); runInView(view, 'Edit'); });
    }
    if (row.getAttribute('data-row-delete') === 'true' && offers('delete')) {
      add('Delete', 'trash', function () { openRecord(row); runInView(view, 'Delete'); });
    }
    var menu = ra.buildMenu('Actions');
    ra.fill(menu.list, items);
    row.classList.add('ra-row');
    var table = row.closest('table');
    if (table) table.classList.add('ra-table');
    row.cells[0].insertBefore(menu.holder, row.cells[0].firstChild);
  }

  function recordRows() {
    var lists = document.querySelectorAll('[id$="-list-container"]');
    Array.prototype.forEach.call(lists, function (list) {
      var view = viewOf(list);
      if (!view) return;
      Array.prototype.forEach.call(list.querySelectorAll('table.data-table > tbody > tr'), function (row) {
        if (row.querySelector('.ra') || row.cells.length < 2) return;
        if (row.querySelector('td.actions-cell, td.actions')) return;
        if (row.classList.contains('table-empty-row') || row.classList.contains('list-search-empty')) return;
        if (Array.prototype.some.call(row.cells, function (c) { return c.colSpan > 1; })) return;
        recordMenu(row, view);
      });
    });
  }

  // ---- the pass ----

  // The screen has put its list back, or hidden the record: the drawer is over.
  function drawerGone() {
    return !!drawer && (!shown(drawer.container) ||
      !drawer.lists.some(function (list) { return list.isConnected && list.hidden; }));
  }

  function pass() {
    if (drawerGone()) closeDrawer();
    if (!drawer) {
      var candidate = Array.prototype.find.call(document.querySelectorAll(RECORD), function (c) {
        return shown(c) && !c.closest('[data-record-drawer="off"]');
      });
      if (candidate) {
        var lists = hiddenLists(candidate).filter(function (l) { return !l.closest('[data-record-drawer="off"]'); });
        if (lists.length) openDrawer(candidate, lists);
      }
    }
    recordRows();
  }

  var schedule = kit.oncePerFrame(pass);
  kit.whenLoaded(function () {
    pass();
    // A drawer that is over closes at once, not a frame later: until it closes, the focus its
    // record held rests on what stood in for it meanwhile (the screen's part, not the opener), and a
    // key pressed before the page draws again would meet that. Closed now, it gives the focus back
    // to its opener (the row's control as drawn now) before the next key comes.
    new MutationObserver(function () {
      if (drawerGone()) pass();
      else schedule();
    }).observe(document.body, {
      childList: true, subtree: true, attributes: true, attributeFilter: ['class', 'hidden'],
    });
  });

  kit.recordDrawer = {
    isOpen: function () { return !!drawer; },
    close: requestClose,
  };
})();
