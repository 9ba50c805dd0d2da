// The UI kit's core: the kit's namespace, the one way the screens build markup, the page's zoom
// and coordinates, empty rows and states, the dressed dropdowns, list filters and list searches.
// Text from outside the page (the server, devices, names, notes, sentences) always enters as text
// nodes, never as HTML, so a name like "<img src=x onerror=...>" shows as those characters.
(function () {
  'use strict';
  var kit = (window.Dravenley = window.Dravenley || {});

  // Sets a node's text; null and undefined show as nothing.
  kit.setText = function (node, value) {
    node.textContent = value === null || value === undefined ? '' : String(value);
    return node;
  };

  // el('li', {class: 'row'}, 'text', childNode, ...): strings become text nodes; attributes are set
  // as values. Event handler attributes are refused: behaviour is bound with addEventListener.
  kit.el = function (tag, attributes) {
    var node = document.createElement(tag);
    var attrs = attributes || {};
    Object.keys(attrs).forEach(function (name) {
      var value = attrs[name];
      if (/^on/i.test(name)) throw new Error('el: event handler attributes are not set as text: ' + name);
      if (value === false || value === null || value === undefined) return;
      node.setAttribute(name, value === true ? '' : String(value));
    });
    for (var i = 2; i < arguments.length; i++) {
      var child = arguments[i];
      if (child === null || child === undefined || child === false) continue;
      node.appendChild(child instanceof Node ? child : document.createTextNode(String(child)));
    }
    return node;
  };

  // Removes every child of `node`.
  kit.clear = function (node) {
    while (node.firstChild) node.removeChild(node.firstChild);
    return node;
  };

  var ENTITIES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };
  kit.escapeHtml = function (text) {
    return String(text === null || text === undefined ? '' : text).replace(/[&<>"']/g, function (c) {
      return ENTITIES[c];
    });
  };

  // ---- the UI layer and the page zoom ----
  function uiLayer() {
    return document.getElementById('cui-layer') || document.body;
  }
  function pageZoom() {
    var value = parseFloat(getComputedStyle(document.documentElement).getPropertyValue('--page-zoom'));
    return isFinite(value) && value > 0 ? value : 1;
  }
  function pageRect(element) {
    var r = element.getBoundingClientRect();
    var z = pageZoom();
    return { left: r.left / z, top: r.top / z, right: r.right / z, bottom: r.bottom / z, width: r.width / z, height: r.height / z };
  }
  function pageViewport() {
    var z = pageZoom();
    return { width: window.innerWidth / z, height: window.innerHeight / z };
  }
  function pagePoint(event) {
    var z = pageZoom();
    return { x: event.clientX / z, y: event.clientY / z };
  }

  // Where `element` and everything that scrolls it stand now. The returned test tells whether a
  // scroll event reports a real move since then: the browser sends a scroll event on the frame after
  // the scroll, so the event of a scroll made just before a pop-up opened (bringing its trigger into
  // view, say) arrives after the opening and must not close it. A target not marked here counts as moved.
  function scrollMark(element) {
    var marks = new Map();
    for (var node = element; node && node.nodeType === 1; node = node.parentElement) {
      marks.set(node, [node.scrollLeft, node.scrollTop]);
    }
    marks.set(document, [window.scrollX, window.scrollY]);
    return function movedBy(event) {
      var target = event.target === document.documentElement || event.target === document.scrollingElement
        ? document : event.target;
      var was = marks.get(target);
      if (!was) return true;
      var now = target === document ? [window.scrollX, window.scrollY] : [target.scrollLeft, target.scrollTop];
      return now[0] !== was[0] || now[1] !== was[1];
    };
  }
  kit.scrollMark = scrollMark;

  // Where a list, menu or picker opened from `anchor` (its page box) goes, `size` being its own
  // (page pixels), so that each of its entries can be reached: `gap` pixels below the anchor when
  // it fits there, else `gap` pixels above it when it fits there, else moved into the window, no
  // higher than the window less 8 pixels each side (`maxHeight`; it scrolls inside). Its left edge
  // is at the anchor's, kept 8 pixels inside the window. It fits on a side when it stays 8 pixels
  // from the window's edge there, the gap counted (`rooms: 'anchor'`: the room on a side is
  // measured from the anchor, the gap not counted). Gives { top, left, maxHeight (null when none),
  // above }.
  var WINDOW_MARGIN = 8;
  function placePopup(anchor, size, options) {
    var o = options || {};
    var gap = o.gap || 0;
    var counted = o.rooms === 'anchor' ? 0 : gap;
    var view = pageViewport();
    var below = anchor.bottom + gap;
    var roomBelow = view.height - WINDOW_MARGIN - anchor.bottom - counted;
    var roomAbove = anchor.top - WINDOW_MARGIN - counted;
    var place = { top: below, left: 0, maxHeight: null, above: false };
    if (size.height > roomBelow) {
      if (size.height <= roomAbove) {
        place.top = anchor.top - gap - size.height;
        place.above = true;
      } else {
        var room = view.height - 2 * WINDOW_MARGIN;
        if (size.height > room) place.maxHeight = room;
        place.top = Math.max(WINDOW_MARGIN, Math.min(below, view.height - WINDOW_MARGIN - Math.min(size.height, room)));
      }
    }
    place.left = Math.max(WINDOW_MARGIN, Math.min(anchor.left, view.width - size.width - WINDOW_MARGIN));
    return place;
  }
  kit.placePopup = placePopup;

  // Runs `start` once every kit script has run: at DOMContentLoaded (which comes after the deferred
  // scripts), or at once when the page has already loaded.
  kit.whenLoaded = function (start) {
    var done = false;
    var once = function () {
      if (done) return;
      done = true;
      start();
    };
    if (document.readyState === 'complete') once();
    else {
      document.addEventListener('DOMContentLoaded', once);
      window.addEventListener('load', once);
    }
  };

  // A caller of `pass` that runs it at most once per animation frame, however often it is called.
  kit.oncePerFrame = function (pass) {
    var pending = false;
    return function () {
      if (pending) return;
      pending = true;
      requestAnimationFrame(function () {
        pending = false;
        pass();
      });
    };
  };

  // ---- empty rows and empty states ----
  function tableEmptyRow(message, columns) {
    var span = Number(columns) > 0 ? Number(columns) : 1;
    return '<tr class="table-empty-row"><td class="table-empty" colspan="' + span + '">' + kit.escapeHtml(message) + '</td></tr>';
  }
  function headerColumns(tbody) {
    var table = tbody.closest('table');
    var head = table && table.tHead && table.tHead.rows[0];
    if (!head) return 1;
    var count = 0;
    for (var i = 0; i < head.cells.length; i++) count += head.cells[i].colSpan || 1;
    return count || 1;
  }
  function showTableEmpty(tbody, message) {
    if (!tbody) return;
    tbody.innerHTML = tableEmptyRow(message, headerColumns(tbody));
  }
  function emptyStateHtml(options) {
    var o = options || {};
    var tag = /^[a-z][a-z0-9-]*$/i.test(o.tag || '') ? o.tag : 'div';
    var html = '<' + tag + ' class="empty-state' + (o.compact ? ' empty-state--compact' : '') + '">';
    if (o.icon) html += '<span class="empty-state-icon"><span class="ui-icon ui-icon--' + kit.escapeHtml(o.icon) + '"></span></span>';
    if (o.title) html += '<h3 class="empty-state-title">' + kit.escapeHtml(o.title) + '</h3>';
    if (o.text) html += '<p class="empty-state-text">' + kit.escapeHtml(o.text) + '</p>';
    return html + '</' + tag + '>';
  }

  // ---- dropdowns ----
  var SEARCH_AT = 6;
  var nextId = 0;
  var dressed = new WeakMap(); // wrapper -> its dropdown's state
  var openLists = new Set();

  function uid(prefix) {
    nextId += 1;
    return prefix + '-' + nextId;
  }
  function icon(name, extra) {
    return kit.el('span', { class: 'ui-icon ui-icon--' + name + (extra ? ' ' + extra : ''), 'aria-hidden': 'true' });
  }
  function isFilter(select) {
    return select.hasAttribute('data-list-filter');
  }
  // The empty option is a placeholder that cannot be chosen, except in a list filter ("All …") and
  // in a wrapper marked data-empty-choice="true", where choosing it means "none" (it clears a value).
  function emptyIsChoice(select) {
    if (isFilter(select)) return true;
    var wrapper = select.closest('.select-wrapper');
    return !!wrapper && wrapper.getAttribute('data-empty-choice') === 'true';
  }
  function isCreatable(wrapper) {
    return wrapper.getAttribute('data-creatable') === 'true';
  }

  // The element matching `selector` nearest `from`, looked up from `from` outward: the one in its
  // own row, card or dialog, never a namesake elsewhere on the page (two cards of one kind repeat ids).
  function nearest(from, selector) {
    for (var node = from.parentElement; node; node = node.parentElement) {
      var found = node.querySelector(selector);
      if (found) return found;
    }
    return null;
  }

  // The label of `control` named by its id: the nearest one around it.
  kit.labelFor = function (control) {
    return control && control.id ? nearest(control, 'label[for="' + CSS.escape(control.id) + '"]') : null;
  };

  // The element with id `id` nearest `from`.
  kit.nearById = function (from, id) {
    return from && id ? nearest(from, '[id="' + CSS.escape(id) + '"]') : null;
  };

  // The control a label names: the one in the label's own row, card or dialog.
  function controlNear(label) {
    return kit.nearById(label, label.getAttribute('for'));
  }

  // A click on a label acts on its own field: where a namesake elsewhere on the page comes first
  // (two cards of one kind), the browser would focus or tick that one instead.
  document.addEventListener('click', function (event) {
    var target = event.target && event.target.closest ? event.target : null;
    var label = target ? target.closest('label[for]') : null;
    if (!label || event.defaultPrevented || target.closest('input, select, textarea, button')) return;
    var own = controlNear(label);
    if (!own || own === label.control) return;
    event.preventDefault();
    if (own.disabled) return;
    if (own.matches('input[type="checkbox"], input[type="radio"]')) own.click();
    else own.focus();
  }, true);

  function accessibleName(select) {
    if (select.id) {
      var label = kit.labelFor(select);
      if (label) {
        if (!label.id) label.id = uid('select-label');
        return { labelledby: label.id };
      }
    }
    if (select.getAttribute('aria-labelledby')) return { labelledby: select.getAttribute('aria-labelledby') };
    if (select.getAttribute('aria-label')) return { label: select.getAttribute('aria-label') };
    var first = select.options[0];
    if (first && (first.value === '' || /^All\b/.test(first.text))) return { label: first.text };
    var name = select.getAttribute('name') || select.id;
    if (name) return { label: name.replace(/[-_]+/g, ' ') };
    return { label: 'Choose an option' };
  }

  function Dropdown(wrapper, select) {
    var self = this;
    this.wrapper = wrapper;
    this.select = select;
    var listId = uid('select-list');
    this.trigger = kit.el('div', {
      class: 'select-trigger', tabindex: '0', role: 'combobox', 'aria-haspopup': 'listbox',
      'aria-expanded': 'false', 'aria-controls': listId,
    });
    var name = accessibleName(select);
    if (name.labelledby) this.trigger.setAttribute('aria-labelledby', name.labelledby);
    else this.trigger.setAttribute('aria-label', name.label);
    this.label = kit.el('span', { class: 'select-label' });
    // A list filter (or a section's own filter) is led by the filter icon.
    if (isFilter(select) || wrapper.classList.contains('filter-select')) this.trigger.appendChild(icon('filter', 'select-filter-icon'));
    this.trigger.appendChild(this.label);
    this.trigger.appendChild(icon('chevron-down', 'select-arrow'));
    this.search = kit.el('input', {
      type: 'text', class: 'select-search-input', placeholder: 'Search...', 'aria-label': 'Search options',
      autocomplete: 'off', 'aria-controls': listId,
    });
    this.searchWrap = kit.el('div', { class: 'select-search-wrap' }, this.search);
    this.optionList = kit.el('div', { class: 'select-option-list', role: 'listbox', id: listId });
    this.empty = kit.el('div', { class: 'select-empty', hidden: true }, 'No results found');
    this.list = kit.el('div', { class: 'select-dropdown' }, this.searchWrap, this.optionList, this.empty);
    select.classList.add('select-native');
    select.setAttribute('tabindex', '-1');
    select.setAttribute('aria-hidden', 'true');
    select.after(this.trigger, this.list);

    this.trigger.addEventListener('click', function (event) {
      event.stopPropagation();
      if (self.isOpen()) self.close();
      else self.open();
    });
    this.trigger.addEventListener('keydown', function (event) { self.onTriggerKey(event); });
    this.search.addEventListener('keydown', function (event) { self.onSearchKey(event); });
    this.search.addEventListener('input', function () { self.filter(); });
    this.search.addEventListener('click', function (event) { event.stopPropagation(); });
    this.list.addEventListener('click', function (event) {
      event.stopPropagation();
      var option = event.target.closest('.select-option');
      if (option && !option.classList.contains('is-placeholder-opt')) self.choose(option, false);
    });
    select.addEventListener('change', function () { self.drawTrigger(); });
    new MutationObserver(function () { self.rebuild(); }).observe(select, {
      childList: true, subtree: true, attributes: true, characterData: true,
    });
    this.rebuild();
  }

  Dropdown.prototype.isOpen = function () {
    return this.wrapper.classList.contains('is-open');
  };
  Dropdown.prototype.searchShown = function () {
    return this.select.options.length >= SEARCH_AT || this.wrapper.getAttribute('data-searchable') === 'true' ||
      isCreatable(this.wrapper);
  };

  Dropdown.prototype.rebuild = function () {
    var select = this.select;
    var filter = emptyIsChoice(select);
    kit.clear(this.optionList);
    var group = null;
    for (var i = 0; i < select.options.length; i++) {
      var opt = select.options[i];
      var parent = opt.parentElement;
      if (parent && parent.tagName === 'OPTGROUP' && parent !== group) {
        group = parent;
        this.optionList.appendChild(kit.el('div', { class: 'select-group-label' }, parent.label));
      } else if (!parent || parent.tagName !== 'OPTGROUP') {
        group = null;
      }
      var chosen = select.selectedIndex === i && (opt.value !== '' || filter);
      var item = kit.el('div', {
        class: 'select-option' + (opt.value === '' && !filter ? ' is-placeholder-opt' : '') + (chosen ? ' is-selected' : ''),
        role: 'option', id: uid('select-opt'), 'data-value': opt.value, 'aria-selected': chosen ? 'true' : 'false',
      }, opt.text);
      this.optionList.appendChild(item);
    }
    var creatable = isCreatable(this.wrapper);
    if (creatable) {
      this.search.placeholder = this.wrapper.getAttribute('data-create-placeholder') || 'Search or type to add';
      this.search.maxLength = Number(this.wrapper.getAttribute('data-create-maxlength')) || 100;
    }
    this.searchWrap.hidden = !this.searchShown();
    var disabled = select.disabled;
    this.wrapper.classList.toggle('is-disabled', disabled);
    this.trigger.setAttribute('aria-disabled', disabled ? 'true' : 'false');
    this.trigger.setAttribute('tabindex', disabled ? '-1' : '0');
    if (disabled && this.isOpen()) this.close();
    this.drawTrigger();
    this.filter();
  };

  Dropdown.prototype.drawTrigger = function () {
    var select = this.select;
    var filter = isFilter(select);
    var opt = select.options[select.selectedIndex];
    var value = select.value;
    var emptyChosen = emptyIsChoice(select);
    kit.setText(this.label, opt ? opt.text : '');
    this.trigger.classList.toggle('is-placeholder', value === '' && !filter);
    this.wrapper.classList.toggle('has-value', value !== '' || filter);
    var items = this.optionList.querySelectorAll('.select-option');
    for (var i = 0; i < items.length; i++) {
      var on = i === select.selectedIndex && (value !== '' || emptyChosen) && !items[i].classList.contains('select-create');
      items[i].classList.toggle('is-selected', on);
      items[i].setAttribute('aria-selected', on ? 'true' : 'false');
    }
  };

  Dropdown.prototype.shownOptions = function () {
    return Array.prototype.filter.call(this.optionList.querySelectorAll('.select-option'), function (item) {
      return !item.hidden && !item.classList.contains('is-placeholder-opt');
    });
  };

  Dropdown.prototype.filter = function () {
    var query = this.search.value.trim().toLowerCase();
    var create = this.optionList.querySelector('.select-create');
    if (create) create.remove();
    var children = this.optionList.children;
    var i;
    for (i = 0; i < children.length; i++) {
      var item = children[i];
      if (!item.classList.contains('select-option')) continue;
      item.hidden = query !== '' &&
        (item.classList.contains('is-placeholder-opt') || item.textContent.toLowerCase().indexOf(query) === -1);
    }
    // A heading shows only while a shown option follows it before the next heading.
    var heading = null;
    var headingHasOption = false;
    for (i = 0; i <= children.length; i++) {
      var node = children[i];
      if (!node || node.classList.contains('select-group-label')) {
        if (heading) heading.hidden = !headingHasOption;
        heading = node || null;
        headingHasOption = false;
      } else if (!node.hidden) {
        headingHasOption = true;
      }
    }
    var typed = this.search.value.trim();
    if (isCreatable(this.wrapper) && typed !== '') {
      var same = Array.prototype.some.call(this.select.options, function (opt) {
        return opt.text.toLowerCase() === typed.toLowerCase();
      });
      if (!same) {
        this.optionList.appendChild(kit.el('div', {
          class: 'select-option select-create', role: 'option', id: uid('select-opt'), 'data-create': typed,
        }, 'Add "' + typed + '"'));
      }
    }
    var shown = this.shownOptions();
    this.empty.hidden = shown.length > 0;
    if (query !== '') this.setActive(shown[0] || null);
  };

  Dropdown.prototype.active = function () {
    return this.optionList.querySelector('.is-typeahead-active');
  };
  Dropdown.prototype.setActive = function (item) {
    var old = this.active();
    if (old) old.classList.remove('is-typeahead-active');
    if (item) {
      item.classList.add('is-typeahead-active');
      this.trigger.setAttribute('aria-activedescendant', item.id);
      this.search.setAttribute('aria-activedescendant', item.id);
      if (item.scrollIntoView) item.scrollIntoView({ block: 'nearest' });
    } else {
      this.trigger.removeAttribute('aria-activedescendant');
      this.search.removeAttribute('aria-activedescendant');
    }
  };
  Dropdown.prototype.move = function (step) {
    var shown = this.shownOptions();
    if (!shown.length) return;
    var at = shown.indexOf(this.active());
    var next = at === -1 ? (step > 0 ? 0 : shown.length - 1) : (at + step + shown.length) % shown.length;
    this.setActive(shown[next]);
  };

  Dropdown.prototype.open = function () {
    if (this.select.disabled || this.isOpen()) return;
    closeAll();
    this.wrapper.classList.add('is-open');
    this.trigger.classList.add('is-open');
    this.trigger.setAttribute('aria-expanded', 'true');
    this.list.classList.add('is-open');
    // A window that stands above the dropdowns' layer (the camera window) holds its own lists.
    (this.wrapper.closest('.layer-window') || uiLayer()).appendChild(this.list);
    openLists.add(this);
    // Known again by its select if the choice draws the field anew.
    this.triggerMark = kit.standIns ? kit.standIns.markOf(this.trigger) : null;
    this.place();
    var chosen = this.optionList.querySelector('.select-option.is-selected:not([hidden])');
    this.setActive(chosen || this.shownOptions()[0] || null);
    if (!this.searchWrap.hidden) this.search.focus({ preventScroll: true });
    else this.trigger.focus({ preventScroll: true });
  };

  Dropdown.prototype.place = function () {
    var r = pageRect(this.trigger);
    var style = this.list.style;
    style.position = 'fixed';
    style.left = r.left + 'px';
    style.width = r.width + 'px';
    style.top = '';
    style.bottom = '';
    style.maxHeight = '';
    var place = placePopup(r, { width: this.list.offsetWidth, height: this.list.offsetHeight }, { gap: 4, rooms: 'anchor' });
    this.list.classList.toggle('is-above', place.above);
    // At the trigger's left, kept inside the window when the trigger reaches past its edge.
    style.left = place.left + 'px';
    style.top = place.top + 'px';
    if (place.maxHeight !== null) style.maxHeight = place.maxHeight + 'px';
  };

  Dropdown.prototype.close = function () {
    if (!this.isOpen()) return;
    this.wrapper.classList.remove('is-open');
    this.trigger.classList.remove('is-open');
    this.trigger.setAttribute('aria-expanded', 'false');
    this.list.classList.remove('is-open', 'is-above');
    this.list.removeAttribute('style');
    this.trigger.after(this.list);
    openLists.delete(this);
    this.search.value = '';
    this.filter();
    this.setActive(null);
    if (heldDraws.size) kit.releaseHeldDraws();
  };

  Dropdown.prototype.choose = function (item, byKeyboard) {
    var select = this.select;
    var created = item.getAttribute('data-create');
    var value = item.getAttribute('data-value');
    if (created !== null) {
      var lower = created.toLowerCase();
      var existing = Array.prototype.find.call(select.options, function (opt) {
        return opt.value.toLowerCase() === lower || opt.text.toLowerCase() === lower;
      });
      if (!existing) {
        existing = new Option(created, created);
        select.appendChild(existing);
      }
      value = existing.value;
    }
    select.value = value;
    select.dispatchEvent(new Event('change', { bubbles: true }));
    this.drawTrigger();
    this.close();
    // A pick by the pointer leaves the focus where a native select would: on the field, unless
    // what the choice did has put it somewhere else.
    var at = document.activeElement;
    var lost = !at || at === document.body || this.list.contains(at);
    if (byKeyboard || lost) triggerNow(this).focus({ preventScroll: true });
  };

  // The dropdown's trigger as the page draws it now: a choice whose change draws the field anew
  // (a form redrawn for the kind just chosen) leaves the new field's trigger, found by its select.
  function triggerNow(dropdown) {
    if (dropdown.trigger.isConnected || !dropdown.select.id) return dropdown.trigger;
    var w = kit.standIns;
    var trigger = w && dropdown.triggerMark ? w.twinOf(dropdown.triggerMark) : null;
    return trigger || dropdown.trigger;
  }

  Dropdown.prototype.onTriggerKey = function (event) {
    var key = event.key;
    var open = this.isOpen();
    if (key === 'Escape') {
      if (open) {
        event.preventDefault();
        event.stopPropagation();
        this.close();
      }
      return;
    }
    if (key === 'Tab') {
      if (open) this.close();
      return;
    }
    if (key === 'ArrowDown' || key === 'ArrowUp') {
      event.preventDefault();
      if (!open) this.open();
      else this.move(key === 'ArrowDown' ? 1 : -1);
      return;
    }
    if (key === 'Enter' || key === ' ') {
      event.preventDefault();
      if (!open) return this.open();
      var active = this.active();
      if (active) this.choose(active, true);
      else this.close();
      return;
    }
    if (key.length === 1 && /[\p{L}\p{N}]/u.test(key) && !event.ctrlKey && !event.metaKey && !event.altKey) {
      event.preventDefault();
      if (!open) this.open();
      if (!this.isOpen()) return;
      if (!this.searchWrap.hidden) {
        this.search.value += key;
        this.search.focus({ preventScroll: true });
        this.filter();
        return;
      }
      var shown = this.shownOptions();
      var from = shown.indexOf(this.active());
      var lower = key.toLowerCase();
      for (var step = 1; step <= shown.length; step++) {
        var candidate = shown[(from + step + shown.length) % shown.length];
        if (candidate.textContent.trim().toLowerCase().indexOf(lower) === 0) {
          this.setActive(candidate);
          break;
        }
      }
    }
  };

  Dropdown.prototype.onSearchKey = function (event) {
    if (event.key === 'Escape') {
      event.preventDefault();
      event.stopPropagation();
      this.close();
      this.trigger.focus({ preventScroll: true });
    } else if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      event.preventDefault();
      this.move(event.key === 'ArrowDown' ? 1 : -1);
    } else if (event.key === 'Enter') {
      event.preventDefault();
      var active = this.active();
      if (active) this.choose(active, true);
    } else if (event.key === 'Tab') {
      this.close();
    }
  };

  function closeAll() {
    Array.from(openLists).forEach(function (dropdown) { dropdown.close(); });
  }

  // Closes the open dropdowns whose field is inside `root`.
  kit.closeDropdownsIn = function (root) {
    Array.from(openLists).forEach(function (dropdown) {
      if (root.contains(dropdown.wrapper)) dropdown.close();
    });
  };

  function initCustomSelects(root) {
    var scope = root || document;
    var wrappers = scope.querySelectorAll ? scope.querySelectorAll('.select-wrapper') : [];
    Array.prototype.forEach.call(wrappers, function (wrapper) {
      if (dressed.has(wrapper)) return;
      var select = wrapper.querySelector('select');
      if (!select) return;
      dressed.set(wrapper, new Dropdown(wrapper, select));
    });
  }

  document.addEventListener('click', closeAll);
  window.addEventListener('scroll', function (event) {
    openLists.forEach(function (dropdown) {
      if (!dropdown.list.contains(event.target)) dropdown.place();
    });
  }, true);
  window.addEventListener('resize', function () {
    openLists.forEach(function (dropdown) { dropdown.place(); });
  });

  // ---- list filters and list searches ----
  var EMPTY_SEARCH = 'No records match the search or filters.';
  var boundFilters = new WeakSet();
  var boundSearches = new WeakSet();
  var watchedBodies = new WeakSet();

  function rowHidden(row) {
    return row.hidden || row.classList.contains('list-filter-off') || row.classList.contains('list-search-off');
  }
  function contentRows(tbody) {
    return Array.prototype.filter.call(tbody.rows, function (row) {
      return !row.hasAttribute('data-list-search-empty') && !row.classList.contains('table-empty-row');
    });
  }

  function filterPass(tbody) {
    var selects = document.querySelectorAll('select[data-list-filter]');
    var mine = Array.prototype.filter.call(selects, function (s) {
      return boundFilters.has(s) && document.querySelector(s.getAttribute('data-list-filter')) === tbody;
    });
    contentRows(tbody).forEach(function (row) {
      var off = mine.some(function (s) {
        var want = s.value;
        var have = row.getAttribute('data-filter-' + s.getAttribute('data-filter-key')) || '';
        return want !== '' && want !== have;
      });
      row.classList.toggle('list-filter-off', off);
    });
    tbody.dispatchEvent(new Event('list:filtered'));
  }

  function searchPass(input, tbody) {
    var query = input.value.trim().toLowerCase();
    var rows = contentRows(tbody);
    rows.forEach(function (row) {
      row.classList.toggle('list-search-off', query !== '' && row.textContent.toLowerCase().indexOf(query) === -1);
    });
    var narrowed = query !== '' || rows.some(function (row) { return row.classList.contains('list-filter-off'); });
    var none = rows.length > 0 && rows.every(rowHidden);
    var existing = tbody.querySelector('tr[data-list-search-empty]');
    if (narrowed && none) {
      if (!existing) {
        var holder = document.createElement('tbody');
        holder.innerHTML = tableEmptyRow(EMPTY_SEARCH, headerColumns(tbody));
        existing = holder.firstChild;
        existing.setAttribute('data-list-search-empty', '');
        tbody.appendChild(existing);
      }
    } else if (existing) {
      existing.remove();
    }
  }

  // Watches a body's rows: `onAdded` runs when rows carrying content are added, `onChanged` on any
  // added or removed row; both once per animation frame. The search's own empty row counts when a
  // redraw takes it away (the screen drew its rows again around it), not when the search adds it.
  var bodyWatchers = new WeakMap();
  function watchBody(tbody, kind, callback) {
    var watchers = bodyWatchers.get(tbody);
    if (!watchers) {
      watchers = { added: [], changed: [] };
      bodyWatchers.set(tbody, watchers);
      var pending = null;
      new MutationObserver(function (records) {
        var added = false;
        var changed = false;
        records.forEach(function (record) {
          Array.prototype.forEach.call(record.addedNodes, function (node) {
            if (node.nodeType === 1 && !node.hasAttribute('data-list-search-empty')) {
              added = added || node.textContent.trim() !== '';
              changed = true;
            }
          });
          Array.prototype.forEach.call(record.removedNodes, function (node) {
            if (node.nodeType === 1) changed = true;
          });
        });
        if (!added && !changed) return;
        pending = pending || { added: false, changed: false };
        pending.added = pending.added || added;
        pending.changed = pending.changed || changed;
        requestAnimationFrame(function () {
          var run = pending;
          pending = null;
          if (!run) return;
          if (run.added) watchers.added.forEach(function (fn) { fn(); });
          if (run.changed) watchers.changed.forEach(function (fn) { fn(); });
        });
      }).observe(tbody, { childList: true });
    }
    watchers[kind].push(callback);
  }

  function initListFilters(root) {
    var scope = root || document;
    Array.prototype.forEach.call(scope.querySelectorAll('select[data-list-filter]'), function (select) {
      if (boundFilters.has(select)) return;
      var tbody = document.querySelector(select.getAttribute('data-list-filter'));
      if (!tbody) return;
      boundFilters.add(select);
      select.addEventListener('change', function () { filterPass(tbody); });
      if (!watchedBodies.has(tbody)) {
        watchedBodies.add(tbody);
        watchBody(tbody, 'added', function () { filterPass(tbody); });
      }
      filterPass(tbody);
    });
  }

  function initListSearch(root) {
    var scope = root || document;
    Array.prototype.forEach.call(scope.querySelectorAll('input[data-list-search]'), function (input) {
      if (boundSearches.has(input)) return;
      var tbody = document.querySelector(input.getAttribute('data-list-search'));
      if (!tbody) return;
      boundSearches.add(input);
      var run = function () { searchPass(input, tbody); };
      input.addEventListener('input', run);
      tbody.addEventListener('list:filtered', run);
      var header = input.closest('.list-header');
      if (header) header.addEventListener('change', function () { setTimeout(run, 0); });
      watchBody(tbody, 'changed', run);
      run();
    });
  }

  // ---- list redraws ----
  // The screens redraw their lists by themselves (a finished sync, a new setup, a device that
  // changed state). `redrawList(scope, draw)` runs such a redraw of the rows inside `scope` so that
  // what the person has open stays open: while a row menu or a dropdown inside `scope` (or in the
  // pager of a list table inside it) is open, or a pointer press there has not had its click yet,
  // the draw is held (the latest one replacing an earlier one) and runs once that ends. The control that had the focus among the rows gets it
  // back in the same row drawn again (the kit's focus watcher finds it, by the row's data-row-key, else its own data attributes), and
  // the list tables' columns, paging and row menus are brought up to date at once, so a count is
  // never shown beside rows it did not count. A list whose draw waits is marked data-redraw-held.
  var heldDraws = new Map(); // scope -> the latest draw held for it
  var pressed = null; // where a pointer press began, until its click has run

  function openRowMenuTrigger() {
    return kit.rowActions && kit.rowActions.openTrigger ? kit.rowActions.openTrigger() : null;
  }

  // Inside `scope`, or in the pager of a list table inside it (the pager stands after the table's
  // box, so often outside the scope a screen draws again, but it is that list's).
  function belongsTo(scope, node) {
    if (scope.contains(node)) return true;
    var table = kit.tableColumns && kit.tableColumns.pagerTable ? kit.tableColumns.pagerTable(node) : null;
    return !!table && scope.contains(table);
  }

  function personHolds(scope) {
    if (pressed && belongsTo(scope, pressed)) return true;
    var trigger = openRowMenuTrigger();
    if (trigger && scope.contains(trigger)) return true;
    var held = false;
    openLists.forEach(function (dropdown) {
      if (belongsTo(scope, dropdown.wrapper)) held = true;
    });
    return held;
  }

  // The control that had the focus among the rows and is drawn anew gets it back from the kit's
  // focus watcher (focus-stand-in.js): the same control of the same row, else what stands for it.
  function runDraw(scope, draw) {
    var active = document.activeElement;
    draw();
    if (kit.tableColumns && kit.tableColumns.settle) kit.tableColumns.settle();
    if (kit.rowActions && kit.rowActions.settle) kit.rowActions.settle();
    // A control the draw took off the page and that came back with it (a pager handed to the
    // table drawn anew) keeps the focus it had.
    var dropped = !document.activeElement || document.activeElement === document.body;
    if (dropped && active && active !== document.body && active.isConnected && active.getClientRects().length) {
      active.focus({ preventScroll: true });
    }
  }

  kit.redrawList = function (scope, draw) {
    if (!scope) return;
    if (personHolds(scope)) {
      heldDraws.set(scope, draw);
      scope.setAttribute('data-redraw-held', 'true');
      return;
    }
    heldDraws.delete(scope);
    scope.removeAttribute('data-redraw-held');
    runDraw(scope, draw);
  };

  // Runs the draws held for lists the person has let go of; a list gone from the page drops its own.
  kit.releaseHeldDraws = function () {
    Array.from(heldDraws.keys()).forEach(function (scope) {
      if (!scope.isConnected) {
        heldDraws.delete(scope);
        scope.removeAttribute('data-redraw-held');
        return;
      }
      if (personHolds(scope)) return;
      var draw = heldDraws.get(scope);
      heldDraws.delete(scope);
      scope.removeAttribute('data-redraw-held');
      runDraw(scope, draw);
    });
  };

  document.addEventListener('pointerdown', function (event) {
    if (event.isPrimary) pressed = event.target;
  }, true);
  // The click of a press comes in the same task as its release; the held draws run after it.
  function letGo() {
    var was = pressed;
    if (!was) return;
    setTimeout(function () {
      if (pressed === was) pressed = null;
      if (heldDraws.size) kit.releaseHeldDraws();
    }, 0);
  }
  document.addEventListener('pointerup', letGo, true);
  document.addEventListener('pointercancel', letGo, true);

  function bindDocument() {
    initCustomSelects(document);
    initListFilters(document);
    initListSearch(document);
  }
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', bindDocument);
  else bindDocument();

  var shared = {
    uiLayer: uiLayer, pageZoom: pageZoom, pageRect: pageRect, pageViewport: pageViewport, pagePoint: pagePoint,
    initCustomSelects: initCustomSelects, closeAllCustomSelectDropdowns: closeAll,
    initListFilters: initListFilters, initListSearch: initListSearch,
    showTableEmpty: showTableEmpty, tableEmptyRow: tableEmptyRow, emptyStateHtml: emptyStateHtml,
  };
  Object.keys(shared).forEach(function (name) {
    kit[name] = shared[name];
    window[name] = shared[name];
  });
})();
