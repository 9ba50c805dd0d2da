// List tables: a column chooser, sorting, column resizing and paging for every `table.data-table`
// inside `.cui` that is a list, found by watching the document. Each table's choices are kept in
// the page's local storage under one key. Hiding and widths go through one adopted style sheet
// rewritten as a whole; rows are moved only when their order changes.
(function () {
  'use strict';
  var kit = (window.Dravenley = window.Dravenley || {});
  var STORE = 'dravenley.table-columns.v1';
  var SIZES = [25, 50, 100];
  var MIN_WIDTH = 100; // px, the narrowest a column is dragged to
  var sheet = new CSSStyleSheet();
  document.adoptedStyleSheets = document.adoptedStyleSheets.concat([sheet]);
  var tables = new Map(); // table -> state
  // The page each table shows, by the table's key: a screen that draws its list again (a sync, a
  // heartbeat) makes a new table under the same key, and the person stays on the page they chose.
  var pages = new Map(); // key -> page number, from 0
  // Pagers of tables that have just left the document, by key, for the table drawn in their place.
  var spare = new Map();
  var counter = 0;
  var collator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });
  var HEADER_ICONS = [
    [['time zone'], 'clock'],
    [['date', 'day', 'created', 'updated', 'decided', 'issued', 'expires', 'expiry', 'due', 'on'], 'calendar'],
    [['duration', 'time', 'hours', 'age', 'since', 'beat', 'last seen', 'elapsed'], 'clock'],
    [['status', 'setup', 'approval', 'state', 'result'], 'check-circle'],
    [['priority', 'severity', 'risk', 'alert'], 'alert-circle'],
    [['email', 'mail'], 'mail'],
    [['team', 'members', 'users', 'staff'], 'users'],
    [['owner', 'by', 'user', 'manager', 'driver', 'operator', 'assignee', 'lead', 'chemist', 'approver', 'witness',
      'person', 'contact'], 'user'],
    [['vendor', 'supplier'], 'vendor'],
    [['organization', 'company', 'industry', 'department', 'cost center'], 'building'],
    [['warehouse', 'store', 'location', 'bin', 'vault', 'rack'], 'rack'],
    [['vehicle', 'truck'], 'truck'],
    [['weight', 'kg', 'quantity', 'qty', 'net', 'gross', 'tare', 'capacity', 'loss', 'received', 'accepted',
      'returned', 'ordered', 'balance'], 'scale'],
    [['price', 'cost', 'amount', 'total', 'rate', 'value', 'currency'], 'receipt'],
    [['lot', 'batch', 'run'], 'layers'],
    [['item', 'material', 'sku', 'product'], 'boxes'],
    [['grn'], 'inbox'],
    [['note', 'notes', 'remarks', 'description', 'reason', 'comment', 'title', 'subject'], 'notes'],
    [['tag', 'grade', 'category', 'type', 'kind', 'stage', 'process'], 'tag'],
  ].map(function (rule) {
    return [new RegExp('(^|[^a-z0-9])(' + rule[0].join('|') + ')(?![a-z0-9])'), rule[1]];
  });

  // ---- the preference store ----
  function readStore() {
    try {
      var value = JSON.parse(window.localStorage.getItem(STORE) || '{}');
      return value && typeof value === 'object' && !Array.isArray(value) ? value : {};
    } catch (e) {
      return {};
    }
  }
  function entryOf(key) {
    var entry = readStore()[key];
    return entry && typeof entry === 'object' ? entry : {};
  }
  function saveEntry(key, change) {
    var all = readStore();
    var entry = all[key] && typeof all[key] === 'object' ? all[key] : {};
    if (change === null) delete all[key];
    else all[key] = Object.assign(entry, change);
    try {
      window.localStorage.setItem(STORE, JSON.stringify(all));
    } catch (e) {
      // the choice lasts until the page reloads
    }
  }

  // ---- which tables ----
  function headerRow(table) {
    return table.tHead && table.tHead.rows.length === 1 ? table.tHead.rows[0] : null;
  }
  function isListTable(table) {
    if (!table.matches('table.data-table') || !table.closest('.cui')) return false;
    var head = headerRow(table);
    if (!head || Array.prototype.some.call(head.cells, function (c) { return c.colSpan > 1; })) return false;
    if (table.getAttribute('data-columns') === 'on') return true;
    if (table.closest('form, .panel-modal, .slide-panel, .modal, [data-columns="off"]')) return false;
    if (Array.prototype.some.call(table.tBodies, function (b) {
      return b.querySelector('input:not([type="checkbox"]), select, textarea');
    })) return false;
    return head.cells.length >= 4;
  }

  function tableKey(table, position) {
    if (table.getAttribute('data-columns-key')) return table.getAttribute('data-columns-key');
    var path = window.location.pathname.replace(/\/+$/, '') || '/';
    var view = new URLSearchParams(window.location.search).get('view');
    if (view !== null) path += '?view=' + view;
    var body = table.tBodies[0];
    return path + '#' + (table.id || (body && body.id) || 'table-' + position);
  }

  // ---- columns ----
  var ADDED = '.tc-sort, .tc-resizer, .tc-toggle, .tc-icon, .ra';
  // The header's own words: its data-col-label, else its text without what the kit added.
  function ownLabel(cell) {
    if (cell.getAttribute('data-col-label')) return cell.getAttribute('data-col-label');
    var copy = cell.cloneNode(true);
    Array.prototype.forEach.call(copy.querySelectorAll(ADDED), function (n) { n.remove(); });
    return copy.textContent.replace(/\s+/g, ' ').trim();
  }
  function labelOf(cell) {
    return ownLabel(cell) || 'Selection';
  }
  function signature(head) {
    return Array.prototype.map.call(head.cells, function (c) {
      return (c.classList.contains('hidden') ? '~' : '') + (c.getAttribute('data-col') || labelOf(c));
    }).join('|');
  }
  function columnsOf(head) {
    var columns = [];
    Array.prototype.forEach.call(head.cells, function (cell, index) {
      if (cell.classList.contains('hidden') || cell.matches('th.actions-header')) return;
      var own = ownLabel(cell);
      var label = own || 'Selection';
      var slug = label.toLowerCase().replace(/[^a-z0-9]+/g, '-').replace(/^-+|-+$/g, '');
      columns.push({
        index: index, cell: cell, label: label,
        name: cell.getAttribute('data-col') || slug || 'col-' + index,
        locked: columns.length === 0 || own.trim() === '' || cell.getAttribute('data-col-locked') === 'true',
        hiddenByDefault: cell.getAttribute('data-col-default') === 'hidden',
      });
    });
    return columns;
  }

  // Labels every cell with its column position, counting column spans and carrying row spans down;
  // a cell spanning columns gets no label.
  function labelCells(table) {
    var sections = [table.tHead].concat(Array.prototype.slice.call(table.tBodies), [table.tFoot]);
    sections.forEach(function (section) {
      if (!section) return;
      var carried = []; // column -> rows still taken
      Array.prototype.forEach.call(section.rows, function (row) {
        var col = 0;
        Array.prototype.forEach.call(row.cells, function (cell) {
          while (carried[col] > 0) col += 1;
          if (cell.colSpan > 1) cell.removeAttribute('data-tc-col');
          else if (cell.getAttribute('data-tc-col') !== String(col)) cell.setAttribute('data-tc-col', String(col));
          for (var i = 0; i < cell.colSpan; i++) carried[col + i] = Math.max(carried[col + i] || 0, cell.rowSpan);
          col += cell.colSpan;
        });
        for (var c = 0; c < carried.length; c++) if (carried[c] > 0) carried[c] -= 1;
      });
    });
  }

  function isVisible(state, column) {
    if (column.locked) return true;
    var entry = entryOf(state.key);
    if (Array.isArray(entry.known) && entry.known.indexOf(column.name) !== -1) {
      return Array.isArray(entry.visible) && entry.visible.indexOf(column.name) !== -1;
    }
    return !column.hiddenByDefault;
  }

  // ---- the style sheet: hidden columns and widths ----
  function writeSheet() {
    var rules = [];
    tables.forEach(function (state) {
      var scope = 'table[data-tc="' + state.number + '"]';
      var shown = state.columns.filter(function (c) { return isVisible(state, c); });
      state.columns.forEach(function (c) {
        if (!isVisible(state, c)) rules.push(scope + ' [data-tc-col="' + c.index + '"]{display:none}');
      });
      var shares = state.liveShares || entryOf(state.key).shares;
      if (shares && typeof shares === 'object' && Object.keys(shares).length) {
        var parts = shown.map(function (c) {
          return typeof shares[c.name] === 'number' && shares[c.name] > 0 ? shares[c.name] : 1 / shown.length;
        });
        var sum = parts.reduce(function (a, b) { return a + b; }, 0) || 1;
        // Shares that add up to more than the box are a list wider than its box: the table is as wide
        // as its columns and its box scrolls sideways. Otherwise the columns share the box.
        var stored = shown.reduce(function (a, c) {
          return a + (typeof shares[c.name] === 'number' && shares[c.name] > 0 ? shares[c.name] : 0);
        }, 0);
        var across = stored > 1 + 1e-6 ? sum : 1;
        var width = across === 1 ? '100%' : (sum * 100).toFixed(3) + '%';
        var columnWidths = parts.map(function (part) { return (part / sum * 100).toFixed(3) + '%'; });
        // A box narrowed since the shares were taken (a smaller window) would squeeze some column
        // under the least width: the columns are then laid in pixels, none under it, and the list
        // grows past its box and scrolls sideways.
        var box = state.table.parentElement;
        var inner = box && box.getClientRects().length ? innerWidth(box) : 0;
        var pixels = parts.map(function (part) { return part / sum * across * inner; });
        if (inner > 0 && pixels.some(function (w) { return w < MIN_WIDTH - 0.5; })) {
          pixels = pixels.map(function (w) { return Math.max(MIN_WIDTH, w); });
          width = pixels.reduce(function (a, b) { return a + b; }, 0).toFixed(3) + 'px';
          columnWidths = pixels.map(function (w) { return w.toFixed(3) + 'px'; });
        }
        // Outweighs the look's own width for list tables.
        rules.push('table.data-table.tc-table[data-tc="' + state.number + '"]{table-layout:fixed;width:' + width + '}');
        // A share is of the whole column, its padding and line included, as it was measured: the
        // cell's width is its border box, so the columns add up to the table and nothing is scaled.
        shown.forEach(function (c, i) {
          rules.push(scope + ' > thead > tr > [data-tc-col="' + c.index + '"]{box-sizing:border-box;width:' + columnWidths[i] + '}');
        });
        rules.push(scope + ' td[data-tc-col]:not(.actions-cell):not(.actions)' +
          '{overflow:hidden;text-overflow:ellipsis;white-space:nowrap}');
        // A header cell cuts its text too, but lets its resize grip stand across the column line.
        rules.push(scope + ' th[data-tc-col]{overflow:clip;overflow-clip-margin:3px;text-overflow:ellipsis;white-space:nowrap}');
      }
    });
    sheet.replaceSync(rules.join('\n'));
  }

  // ---- header decoration ----
  function iconFor(column) {
    if (column.cell.getAttribute('data-col-icon')) return column.cell.getAttribute('data-col-icon');
    if (column.index === 0) return null;
    var label = column.label.toLowerCase();
    for (var i = 0; i < HEADER_ICONS.length; i++) if (HEADER_ICONS[i][0].test(label)) return HEADER_ICONS[i][1];
    return null;
  }

  function decorate(state) {
    var sortable = state.table.getAttribute('data-columns-sort') !== 'off';
    state.columns.forEach(function (column, i) {
      var cell = column.cell;
      if (cell.dataset.tcDecorated) return;
      cell.dataset.tcDecorated = 'true';
      var iconName = iconFor(column);
      if (iconName) {
        cell.insertBefore(kit.el('span', { class: 'tc-icon ui-icon ui-icon--' + iconName, 'aria-hidden': 'true' }), cell.firstChild);
      }
      if (sortable && column.label !== 'Selection' && cell.getAttribute('data-col-sort') !== 'off') {
        cell.classList.add('tc-sortable');
        cell.tabIndex = 0;
        cell.appendChild(kit.el('span', { class: 'tc-sort ui-icon ui-icon--sort-asc', 'aria-hidden': 'true' }));
      }
      if (i < state.columns.length - 1) {
        cell.appendChild(kit.el('span', { class: 'tc-resizer', title: 'Drag to resize, double-click to reset widths' }));
      }
    });
  }

  function placeChooser(state) {
    var shown = state.columns.filter(function (c) { return isVisible(state, c); });
    var hidden = state.columns.length - shown.length;
    if (!state.chooser) {
      state.chooser = kit.el('button', { type: 'button', class: 'tc-toggle' },
        kit.el('span', { class: 'ui-icon ui-icon--columns', 'aria-hidden': 'true' }));
      state.chooser.addEventListener('click', function (event) {
        event.stopPropagation();
        openChooser(state);
      });
    }
    var title = hidden ? 'Choose columns (' + hidden + ' hidden)' : 'Choose columns';
    state.chooser.title = title;
    state.chooser.setAttribute('aria-label', title);
    state.chooser.classList.toggle('tc-toggle--active', hidden > 0);
    var host = shown[shown.length - 1].cell;
    Array.prototype.forEach.call(state.table.querySelectorAll('.tc-host'), function (c) {
      if (c !== host) c.classList.remove('tc-host');
    });
    host.classList.add('tc-host');
    if (state.chooser.parentNode !== host) host.appendChild(state.chooser);
  }

  function openChooser(state) {
    // The ticks apply at once: the panel has nothing to lose by closing.
    kit.openSlidePanel({
      title: 'Columns',
      html: '<div class="sp-body tc-chooser" data-record-dirty="off"><input type="search" class="tc-chooser-search" placeholder="Search columns"' +
        ' name="Search columns" aria-label="Search columns"><div class="tc-chooser-list"></div>' +
        '<p class="tc-chooser-empty" hidden>No columns match that search.</p><div class="tc-chooser-actions">' +
        '<button type="button" class="btn btn-secondary tc-all">Select all</button>' +
        '<button type="button" class="btn btn-secondary tc-reset">Reset to default</button></div></div>',
    });
    var body = document.getElementById('slidePanelBody');
    var list = body.querySelector('.tc-chooser-list');
    // The screen may draw its list again while the panel is open: the choices then apply to the
    // table that stands under the same key now.
    var live = function () {
      if (state.table.isConnected) return state;
      var found = null;
      tables.forEach(function (s) {
        if (!found && s.key === state.key && s.table.isConnected) found = s;
      });
      if (found) state = found;
      return state;
    };
    var draw = function () {
      kit.clear(list);
      live().columns.forEach(function (column) {
        var box = kit.el('input', { type: 'checkbox', 'data-name': column.name, disabled: column.locked ? true : null });
        box.checked = isVisible(state, column);
        list.appendChild(kit.el('label', { class: 'tc-chooser-item', 'data-label': column.label.toLowerCase() }, box,
          kit.el('span', null, column.label), column.locked ? kit.el('small', { class: 'tc-locked' }, 'Always shown') : null));
      });
      filter();
    };
    var search = body.querySelector('.tc-chooser-search');
    var filter = function () {
      var query = search.value.trim().toLowerCase();
      var any = false;
      Array.prototype.forEach.call(list.children, function (item) {
        var match = item.getAttribute('data-label').indexOf(query) !== -1;
        item.hidden = !match;
        any = any || match;
      });
      body.querySelector('.tc-chooser-empty').hidden = any;
    };
    var saveVisible = function (visible) {
      var now = live();
      saveEntry(now.key, {
        known: now.columns.map(function (c) { return c.name; }),
        visible: visible,
      });
      if (now.table.isConnected) refresh(now);
    };
    search.addEventListener('input', filter);
    list.addEventListener('change', function () {
      saveVisible(Array.prototype.filter.call(list.querySelectorAll('input'), function (b) { return b.checked; })
        .map(function (b) { return b.getAttribute('data-name'); }));
    });
    body.querySelector('.tc-all').addEventListener('click', function () {
      saveVisible(live().columns.map(function (c) { return c.name; }));
      draw();
    });
    body.querySelector('.tc-reset').addEventListener('click', function () {
      var now = live();
      saveEntry(now.key, null);
      now.page = 0;
      if (now.table.isConnected) refresh(now);
      draw();
    });
    draw();
  }

  // ---- sorting ----
  function takesPart(row) {
    if (row.classList.contains('table-empty-row') || row.classList.contains('list-search-empty')) return false;
    return !Array.prototype.some.call(row.cells, function (c) { return c.colSpan > 1; });
  }

  // A number with the words around it: up to four leading characters other than digits and a minus
  // sign, an optional minus sign, digits with thousands commas, an optional decimal part, then
  // blanks and up to six letters, per cent signs or points.
  var NUMBER = /^([^\d-]{0,4})(-?\d[\d,]*(?:\.\d+)?)(\s*)([A-Za-z%.]{0,6})$/;
  // A letter touching the number makes the key a code, not an amount: "TN43578", "L3000", "L-3000",
  // "L/3000", "12AB". A currency or a unit stands apart from its number, by a blank ("Rs 12",
  // "1,200 kg"), a point ("Rs.12") or as a sign ("$5", "₹950", "12%").
  var TOUCHING_BEFORE = /\p{L}[^\s.]*$/u;
  // The words around a number, as one group of alike numbers: "Rs." and "Rs " are one.
  function words(text) {
    return text.replace(/[\s.]+/g, '');
  }
  var DATES = [
    /^\d{1,2} [A-Za-z]{3,9},? \d{4}/, /^\d{4}-\d{2}-\d{2}/, /^[A-Za-z]{3,9} \d{1,2},? \d{4}/, /^\d{1,2}\/\d{1,2}\/\d{4}/,
  ];
  // A time of day on either clock ("01:05 PM", "13:05:09"): its seconds since midnight.
  var CLOCK = /^(\d{1,2}):(\d{2})(?::(\d{2}))?(?:\s*([AaPp])\.?[Mm]\.?)?$/;
  function clockSeconds(text) {
    var m = CLOCK.exec(text);
    if (!m) return null;
    var hour = Number(m[1]);
    var minute = Number(m[2]);
    var second = Number(m[3] || 0);
    if (m[4]) {
      if (hour < 1 || hour > 12) return null;
      hour = (hour % 12) + (/p/i.test(m[4]) ? 12 : 0);
    }
    if (hour > 23 || minute > 59 || second > 59) return null;
    return hour * 3600 + minute * 60 + second;
  }
  // A cell's sort key: {kind: 'empty' | 'number' | 'text', value}; a number also keeps its text and
  // the words before and after it.
  function sortKey(cell) {
    var text;
    if (!cell) text = '';
    else if (cell.hasAttribute('data-sort-value')) text = cell.getAttribute('data-sort-value');
    else {
      var copy = cell.cloneNode(true);
      Array.prototype.forEach.call(copy.querySelectorAll('.ra'), function (n) { n.remove(); });
      text = copy.textContent;
    }
    text = text.replace(/\s+/g, ' ').trim();
    if (text === '' || text === '-' || text === '\u2014') return { kind: 'empty' };
    var number = NUMBER.exec(text);
    if (number && !TOUCHING_BEFORE.test(number[1]) && !(number[3] === '' && /^[A-Za-z]/.test(number[4]))) {
      return { kind: 'number', value: Number(number[2].replace(/,/g, '')), text: text,
        before: words(number[1]), after: words(number[4]) };
    }
    if (DATES.some(function (re) { return re.test(text); })) {
      var time = Date.parse(text);
      if (!isNaN(time)) return { kind: 'number', value: time, text: text, before: '', after: '' };
    }
    // Read as text, "12:55 PM" would follow "01:05 PM".
    var seconds = clockSeconds(text);
    if (seconds !== null) return { kind: 'number', value: seconds, text: text, before: '', after: '' };
    return { kind: 'text', value: text };
  }
  function compareKeys(a, b, dir) {
    if (a.kind === 'empty' || b.kind === 'empty') {
      return a.kind === b.kind ? 0 : a.kind === 'empty' ? 1 : -1;
    }
    // Two numbers written alike ("1,200 kg", "950 kg") compare by value; written with other words
    // ("Rs 12", "₹ 950") by those words first, as their text would.
    var result = a.kind === 'number' && b.kind === 'number'
      ? collator.compare(a.before, b.before) || a.value - b.value || collator.compare(a.after, b.after)
      : collator.compare(a.kind === 'number' ? a.text : a.value, b.kind === 'number' ? b.text : b.value);
    return dir === 'desc' ? -result : result;
  }

  function cellAt(row, index) {
    return row.querySelector(':scope > [data-tc-col="' + index + '"]');
  }

  // Numbers the rows in the order their screen gives. The rows stand in that order right after the
  // screen has placed them: when it added or moved a row since the kit last arranged the body, the
  // numbers are given afresh as the rows stand; rows only taken away or changed in place keep theirs
  // (they may stand in a sort's order, which is not the screen's).
  function numberRows(state, body, part) {
    var before = state.arranged.get(body);
    var fresh = !before || part.some(function (row) { return !row.hasAttribute('data-tc-order'); });
    if (!fresh) {
      // Still the rows the kit left, in their order, some perhaps taken away.
      var at = 0;
      fresh = !part.every(function (row) {
        while (at < before.length && before[at] !== row) at += 1;
        return at++ < before.length;
      });
    }
    if (!fresh) return;
    part.forEach(function (row, i) {
      if (row.getAttribute('data-tc-order') !== String(i + 1)) row.setAttribute('data-tc-order', String(i + 1));
    });
  }

  function sortBody(state, body, sort) {
    var rows = Array.prototype.slice.call(body.rows);
    var part = rows.filter(takesPart);
    if (part.length < 2) {
      state.arranged.set(body, part);
      return;
    }
    numberRows(state, body, part);
    var order = function (row) { return Number(row.getAttribute('data-tc-order')); };
    var column = sort && state.columns.find(function (c) { return c.name === sort.name; });
    var compare = function (a, b) {
      if (column) {
        var result = compareKeys(sortKey(cellAt(a, column.index)), sortKey(cellAt(b, column.index)), sort.dir);
        if (result) return result;
      }
      return order(a) - order(b);
    };
    var runs = 0;
    var otherAfterPart = false;
    rows.forEach(function (row, i) {
      var inPart = takesPart(row);
      if (inPart && (i === 0 || !takesPart(rows[i - 1]))) runs += 1;
      if (!inPart && i > 0 && rows.slice(0, i).some(takesPart)) otherAfterPart = true;
    });
    var wanted;
    if (otherAfterPart && runs > 1) {
      var lead = [];
      var groups = [];
      rows.forEach(function (row) {
        if (takesPart(row)) {
          if (!groups.length || !takesPart(groups[groups.length - 1].last)) groups.push({ part: [], other: [], last: row });
          groups[groups.length - 1].part.push(row);
        } else if (groups.length) groups[groups.length - 1].other.push(row);
        else lead.push(row);
        if (groups.length) groups[groups.length - 1].last = row;
      });
      groups.forEach(function (g) { g.part.sort(compare); });
      groups.sort(function (a, b) { return compare(a.part[0], b.part[0]); });
      wanted = lead.concat.apply(lead, groups.map(function (g) { return g.part.concat(g.other); }));
    } else {
      wanted = part.slice().sort(compare).concat(rows.filter(function (r) { return !takesPart(r); }));
    }
    var same = wanted.every(function (row, i) { return rows[i] === row; });
    if (!same) wanted.forEach(function (row) { body.appendChild(row); });
    state.arranged.set(body, wanted.filter(takesPart));
  }

  function applySort(state) {
    var sort = entryOf(state.key).sort || null;
    state.columns.forEach(function (c) {
      if (!c.cell.classList.contains('tc-sortable')) return;
      var dir = sort && sort.name === c.name ? sort.dir : null;
      c.cell.classList.toggle('tc-sorted-asc', dir === 'asc');
      c.cell.classList.toggle('tc-sorted-desc', dir === 'desc');
      c.cell.setAttribute('aria-sort', dir === 'asc' ? 'ascending' : dir === 'desc' ? 'descending' : 'none');
    });
    state.sorting = true;
    Array.prototype.forEach.call(state.table.tBodies, function (body) { sortBody(state, body, sort); });
    state.sorting = false;
  }

  function toggleSort(state, column) {
    var sort = entryOf(state.key).sort;
    var next;
    if (!sort || sort.name !== column.name) next = { name: column.name, dir: 'asc' };
    else if (sort.dir === 'asc') next = { name: column.name, dir: 'desc' };
    else next = null;
    saveEntry(state.key, { sort: next });
    applySort(state);
    page(state);
  }

  // ---- paging ----
  function pageSize(state) {
    var size = Number(entryOf(state.key).pageSize);
    return SIZES.indexOf(size) !== -1 ? size : 50;
  }
  function counted(row) {
    return takesPart(row) && !row.hidden && !row.classList.contains('hidden') &&
      !row.classList.contains('list-filter-off') && !row.classList.contains('list-search-off');
  }

  function buildPager(state) {
    var size = kit.el('select', { class: 'tc-page-size', 'aria-label': 'Rows per page' });
    SIZES.forEach(function (n) { size.appendChild(kit.el('option', { value: String(n) }, String(n))); });
    var button = function (cls, label, glyph) {
      return kit.el('button', { type: 'button', class: 'tc-page-btn ' + cls, title: label, 'aria-label': label },
        kit.el('span', { class: 'ui-icon ui-icon--' + glyph, 'aria-hidden': 'true' }));
    };
    var pager = kit.el('div', { class: 'tc-pager' },
      kit.el('div', { class: 'tc-pager-size' }, kit.el('span', null, 'Rows per page'),
        kit.el('div', { class: 'select-wrapper' }, size)),
      kit.el('span', { class: 'tc-total' }),
      kit.el('div', { class: 'tc-pager-nav' }, button('tc-first', 'First page', 'chevrons-left'),
        button('tc-prev', 'Previous page', 'chevron-left'), kit.el('span', { class: 'tc-range' }),
        button('tc-next', 'Next page', 'chevron-right'), button('tc-last', 'Last page', 'chevrons-right')));
    // The pager passes on to the table drawn in its table's place: it works on the one it serves now.
    pager.tcState = state;
    size.addEventListener('change', function () {
      var state = pager.tcState;
      if (state.drawingSize) return;
      saveEntry(state.key, { pageSize: Number(size.value) });
      state.page = 0;
      page(state);
    });
    // A double click, or Enter or Space twice within the double-click time, is one press: it turns
    // one page, whether or not the card has scrolled under the pointer meanwhile.
    var keyMove = null; // the page button a key moved last: { button, at }
    pager.addEventListener('click', function (event) {
      var state = pager.tcState;
      var b = event.target.closest('.tc-page-btn');
      if (!b || b.disabled) return;
      var now = performance.now();
      var byKey = event.detail === 0;
      if (kit.secondClick && kit.secondClick()) return;
      if (byKey && keyMove && keyMove.button === b && now - keyMove.at < (kit.doubleClickMs || 500)) return;
      keyMove = byKey ? { button: b, at: now } : null;
      var last = Math.max(0, Math.ceil(state.shownRows / pageSize(state)) - 1);
      if (b.classList.contains('tc-first')) state.page = 0;
      if (b.classList.contains('tc-prev')) state.page -= 1;
      if (b.classList.contains('tc-next')) state.page += 1;
      if (b.classList.contains('tc-last')) state.page = last;
      page(state);
      var card = state.table.closest('.card') || state.table.parentElement;
      if (card.scrollIntoView) card.scrollIntoView({ behavior: 'smooth', block: 'nearest' });
    });
    return pager;
  }

  function page(state) {
    var table = state.table;
    if (table.getAttribute('data-pager') === 'off' || !table.parentElement) return;
    var rows = [];
    var any = false;
    Array.prototype.forEach.call(table.tBodies, function (body) {
      Array.prototype.forEach.call(body.rows, function (row) {
        if (takesPart(row)) any = true;
        if (counted(row)) rows.push(row);
        else if (row.classList.contains('tc-page-off')) row.classList.remove('tc-page-off');
      });
    });
    var box = table.parentElement;
    if (!state.pager) state.pager = buildPager(state);
    if (!any) {
      state.pager.hidden = true;
      box.classList.remove('tc-has-pager');
      return;
    }
    // After the table's box; a table standing directly in a screen's root gets it right after itself.
    var anchor = box.classList.contains('cui') ? table : box;
    if (state.pager.previousElementSibling !== anchor) {
      anchor.after(state.pager);
      if (kit.initCustomSelects) kit.initCustomSelects(state.pager);
    }
    box.classList.add('tc-has-pager');
    state.pager.hidden = false;
    var size = pageSize(state);
    var pages = Math.max(1, Math.ceil(rows.length / size));
    state.page = Math.min(Math.max(0, state.page), pages - 1);
    state.shownRows = rows.length;
    var first = state.page * size;
    rows.forEach(function (row, i) {
      var off = i < first || i >= first + size;
      if (row.classList.contains('tc-page-off') !== off) row.classList.toggle('tc-page-off', off);
    });
    var last = Math.min(rows.length, first + size);
    var select = state.pager.querySelector('.tc-page-size');
    if (select.value !== String(size)) {
      // Set from here, not chosen: the dropdown over it redraws its label on the change event.
      select.value = String(size);
      state.drawingSize = true;
      select.dispatchEvent(new Event('change'));
      state.drawingSize = false;
    }
    kit.setText(state.pager.querySelector('.tc-total'), 'Total Count: ' + rows.length);
    kit.setText(state.pager.querySelector('.tc-range'), rows.length ? (first + 1) + '-' + last : '0');
    state.pager.querySelector('.tc-first').disabled = state.page === 0;
    state.pager.querySelector('.tc-prev').disabled = state.page === 0;
    state.pager.querySelector('.tc-next').disabled = state.page >= pages - 1;
    state.pager.querySelector('.tc-last').disabled = state.page >= pages - 1;
  }

  // ---- resizing ----
  // The width a table at 100% of `box` takes, in page coordinates: the box inside its lines, its
  // padding and a scroll bar standing beside the rows.
  function innerWidth(box) {
    var style = getComputedStyle(box);
    var edge = function (name) { return parseFloat(style[name]) || 0; };
    var lines = edge('borderLeftWidth') + edge('borderRightWidth');
    var bar = box.offsetWidth - box.clientWidth - lines; // whole pixels: a line under zoom reads as 1 more
    return Math.max(1, kit.pageRect(box).width - lines - edge('paddingLeft') - edge('paddingRight') - (bar >= 2 ? bar : 0));
  }

  // The other columns' shares: `room` in proportion to their measured widths, none under `min`.
  // A column held at the least gives nothing more, and the others share what is left, so the
  // shares add up to the whole and the dragged column keeps its width.
  function shareOut(widths, room, min) {
    var shares = widths.map(function () { return null; });
    for (;;) {
      var held = 0;
      var free = 0;
      widths.forEach(function (w, i) {
        if (shares[i] === min) held += min;
        else free += w;
      });
      var left = room - held;
      var fixed = false;
      widths.forEach(function (w, i) {
        if (shares[i] === min) return;
        var share = free > 0 ? left * w / free : left / widths.length;
        if (share < min) {
          shares[i] = min;
          fixed = true;
        } else shares[i] = share;
      });
      if (!fixed) return shares;
    }
  }

  function startResize(state, column, event) {
    if (event.button !== 0) return;
    event.preventDefault();
    event.stopPropagation();
    var grip = event.target;
    grip.setPointerCapture(event.pointerId);
    document.body.classList.add('tc-resizing');
    grip.classList.add('tc-resizer--active');
    var startX = kit.pagePoint(event).x;
    var startWidth = kit.pageRect(column.cell).width;
    var shown = state.columns.filter(function (c) { return isVisible(state, c); });
    var others = shown.filter(function (c) { return c !== column; });
    var widths = others.map(function (c) { return kit.pageRect(c.cell).width; });
    var total = innerWidth(state.table.parentElement);
    // A list that fits its box keeps to it: the other columns give and take what the dragged one
    // takes and gives, down to their least width; dragged further, the list grows past its box with
    // the dragged column and scrolls sideways. A list wider than its box, or one whose columns cannot
    // all have their least width in it, grows and shrinks with the dragged column, the others
    // keeping their widths (none under the least), and scrolls sideways.
    var fits = kit.pageRect(state.table).width <= total + 1 && MIN_WIDTH * shown.length <= total;
    var least = fits ? MIN_WIDTH * others.length : widths.reduce(function (a, w) { return a + Math.max(MIN_WIDTH, w); }, 0);
    var moved = 0;
    var frame = 0;
    var lastX = startX;
    var compute = function () {
      frame = 0;
      var width = Math.max(MIN_WIDTH, startWidth + (lastX - startX));
      moved = Math.abs(width - startWidth);
      var room = Math.max(total, width + least);
      var min = MIN_WIDTH / room;
      var own = Math.min(Math.max(width / room, min), 1 - min * others.length);
      var shares = {};
      shares[column.name] = own;
      shareOut(widths, 1 - own, min).forEach(function (share, i) { shares[others[i].name] = share; });
      // Kept as fractions of the box.
      Object.keys(shares).forEach(function (name) { shares[name] *= room / total; });
      state.liveShares = shares;
      writeSheet();
    };
    var move = function (e) {
      lastX = kit.pagePoint(e).x;
      if (!frame) frame = requestAnimationFrame(compute);
    };
    var end = function () {
      grip.removeEventListener('pointermove', move);
      grip.removeEventListener('pointerup', end);
      grip.removeEventListener('pointercancel', end);
      window.removeEventListener('blur', end);
      document.body.classList.remove('tc-resizing');
      grip.classList.remove('tc-resizer--active');
      // A move whose frame has not come yet is the last one: it is laid out and saved too.
      if (frame) {
        cancelAnimationFrame(frame);
        compute();
      }
      if (state.liveShares && moved >= 2) saveEntry(state.key, { shares: state.liveShares });
      state.liveShares = null;
      writeSheet();
    };
    grip.addEventListener('pointermove', move);
    grip.addEventListener('pointerup', end);
    grip.addEventListener('pointercancel', end);
    window.addEventListener('blur', end);
  }

  // ---- setting a table up ----
  function bind(state) {
    var table = state.table;
    table.addEventListener('click', function (event) {
      var cell = event.target.closest('th.tc-sortable');
      if (!cell || !table.tHead.contains(cell)) return;
      if (event.target.closest('.tc-resizer, .tc-toggle, input, button, select, a, textarea')) return;
      var column = state.columns.find(function (c) { return c.cell === cell; });
      if (column) toggleSort(state, column);
    });
    table.addEventListener('keydown', function (event) {
      var cell = event.target.closest && event.target.closest('th.tc-sortable');
      if (!cell || event.target !== cell || (event.key !== 'Enter' && event.key !== ' ')) return;
      event.preventDefault();
      var column = state.columns.find(function (c) { return c.cell === cell; });
      if (column) toggleSort(state, column);
    });
    table.addEventListener('pointerdown', function (event) {
      if (!event.target.classList || !event.target.classList.contains('tc-resizer')) return;
      var column = state.columns.find(function (c) { return c.cell.contains(event.target); });
      if (column) startResize(state, column, event);
    });
    table.addEventListener('dblclick', function (event) {
      if (!event.target.classList || !event.target.classList.contains('tc-resizer')) return;
      saveEntry(state.key, { shares: undefined });
      writeSheet();
    });
    table.addEventListener('wheel', function (event) {
      var box = table.parentElement;
      if (!table.tHead.contains(event.target) || event.shiftKey) return;
      if (box.scrollWidth <= box.clientWidth || Math.abs(event.deltaX) >= Math.abs(event.deltaY)) return;
      box.scrollLeft += event.deltaY;
      event.preventDefault();
    }, { passive: false });
    // Rows added or removed, cells changed, or a row's classes changed (other than paging's own).
    state.watcher = new MutationObserver(function (records) {
      if (state.sorting) return;
      var relevant = records.some(function (r) {
        if (r.type !== 'attributes') return true;
        if (r.attributeName === 'hidden') return (r.oldValue !== null) !== r.target.hasAttribute('hidden');
        var before = (r.oldValue || '').split(/\s+/).filter(function (c) { return c && c !== 'tc-page-off'; }).sort().join(' ');
        var after = Array.prototype.filter.call(r.target.classList, function (c) { return c !== 'tc-page-off'; }).sort().join(' ');
        return before !== after;
      });
      if (relevant) schedule(state);
    });
    Array.prototype.forEach.call(table.tBodies, function (body) {
      state.watcher.observe(body, { childList: true, subtree: true, characterData: true, attributes: true, attributeFilter: ['class', 'hidden'], attributeOldValue: true });
    });
  }

  function refresh(state) {
    labelCells(state.table);
    writeSheet();
    placeChooser(state);
    applySort(state);
    page(state);
  }

  // A list's box that changes width (the window, a panel beside it) lays its columns out again.
  var boxFrame = 0;
  var boxWatch = window.ResizeObserver ? new ResizeObserver(function () {
    if (boxFrame) return;
    boxFrame = requestAnimationFrame(function () {
      boxFrame = 0;
      writeSheet();
    });
  }) : null;

  function setUp(table, position) {
    var head = headerRow(table);
    var state = tables.get(table);
    var sig = signature(head);
    if (state && state.signature === sig) return state;
    if (!state) {
      counter += 1;
      state = { table: table, number: counter, arranged: new WeakMap(), chooser: null, pager: null, shownRows: 0 };
      Object.defineProperty(state, 'page', {
        get: function () { return pages.get(this.key) || 0; },
        set: function (value) { pages.set(this.key, value); },
      });
      table.setAttribute('data-tc', String(counter));
      table.classList.add('tc-table');
      tables.set(table, state);
      table.parentElement.classList.add('tc-scroll');
      state.box = table.parentElement;
      if (boxWatch) boxWatch.observe(state.box);
      bind(state);
    }
    state.key = tableKey(table, position);
    // A table drawn in place of one that left under the same key takes over its pager: a control
    // of it that has the focus, or its list that is open, stays as it is.
    if (!state.pager && spare.has(state.key)) {
      state.pager = spare.get(state.key);
      spare.delete(state.key);
      state.pager.tcState = state;
    }
    state.columns = columnsOf(head);
    state.signature = sig;
    if (!state.columns.length) return state;
    decorate(state);
    state.signature = signature(head);
    refresh(state);
    return state;
  }

  var queued = new Set();
  var frame = 0;
  function schedule(state) {
    if (state) queued.add(state);
    if (frame) return;
    frame = requestAnimationFrame(function () {
      frame = 0;
      var again = Array.from(queued);
      queued.clear();
      scan();
      again.forEach(function (s) {
        if (!tables.has(s.table)) return;
        labelCells(s.table);
        applySort(s);
        page(s);
      });
    });
  }

  function scan() {
    tables.forEach(function (state, table) {
      if (!table.isConnected) {
        tables.delete(table);
        state.watcher.disconnect();
        var boxShared = Array.from(tables.values()).some(function (other) { return other.box === state.box; });
        if (boxWatch && !boxShared) boxWatch.unobserve(state.box);
        if (state.pager && !spare.has(state.key)) spare.set(state.key, state.pager);
        else if (state.pager) state.pager.remove();
      }
    });
    var all = document.querySelectorAll('table.data-table');
    Array.prototype.forEach.call(all, function (table, position) {
      if (tables.has(table) || isListTable(table)) setUp(table, position);
    });
    // No table took these over: they leave with their tables.
    spare.forEach(function (pager) { pager.remove(); });
    spare.clear();
  }

  // A row reached by the keyboard shows its start: a list scrolled sideways (to the column chooser
  // in its last column, say) comes back to its first column, so the row focused is the row read.
  document.addEventListener('focusin', function (event) {
    var row = event.target;
    if (!row.matches || !row.matches('table.data-table > tbody > tr[tabindex]:focus-visible')) return;
    var box = row.closest('.tc-scroll');
    if (box && box.scrollLeft > 0) box.scrollLeft = 0;
  });

  kit.whenLoaded(function () {
    scan();
    new MutationObserver(function (records) {
      var outside = records.some(function (r) {
        return !Array.prototype.some.call(r.addedNodes, isOurs) || r.removedNodes.length;
      });
      if (outside) schedule(null);
    }).observe(document.body, { childList: true, subtree: true });
  });
  function isOurs(node) {
    return node.nodeType === 1 && node.matches('.tc-pager, .tc-sort, .tc-resizer, .tc-toggle, .tc-icon');
  }

  // Brings every list table up to date at once (tables set up, left ones dropped with their pagers,
  // cells labelled, rows sorted and paged), for a screen that has just drawn its rows.
  function settle() {
    scan();
    tables.forEach(function (state) {
      labelCells(state.table);
      applySort(state);
      page(state);
    });
  }

  // The list table whose pager holds `node`, or null.
  function pagerTable(node) {
    var pager = node && node.closest ? node.closest('.tc-pager') : null;
    return pager && pager.tcState && pager.tcState.table.isConnected ? pager.tcState.table : null;
  }

  kit.tableColumns = {
    settle: settle,
    pagerTable: pagerTable,
    isListTable: isListTable,
    sortKey: sortKey,
    refresh: function (table) {
      var state = tables.get(table);
      if (state) refresh(state);
    },
  };
})();
