// One gesture, one act: the hold that keeps a control from running again while its call runs (and
// the same marks, and the same stop on presses, on a control the page disabled while it has the
// focus: disabled-keep.js), the stop on the rest of a double click whose first click changed the
// page, and the guard on a focus
// moved by a press (to a layer or a menu it opened, to what stands for a control gone): a focus
// move is not a press, so the keys and clicks of the gesture that made it do not reach where the
// focus went.
(function () {
  'use strict';
  var kit = (window.Dravenley = window.Dravenley || {});

  // The keys held down now, seen before any listener below may stop a key (a held control
  // swallows its keys, the let-go included).
  var keysDown = new Set();
  function noteKey(event) {
    if (!event.isTrusted) return;
    if (event.type === 'keydown') {
      keysDown.add(event.key);
      return;
    }
    keysDown.delete(event.key);
    // A key held since before the focus moved, let go: its let-go does not reach where the focus
    // went either, and the key is held no more.
    if (guard && guard.keys.delete(event.key)) {
      var at = document.activeElement;
      if (guard.at.isConnected && (at === guard.at || guard.at.contains(at))) swallow(event);
      if (!guard.keys.size && guard.since === -Infinity) guard = null;
    }
  }
  window.addEventListener('keydown', noteKey, true);
  window.addEventListener('keyup', noteKey, true);
  window.addEventListener('blur', function () { keysDown.clear(); });

  // ---- one gesture, one act ----
  // A double click is two clicks (detail 1, then 2) and a dblclick. When the first click changes
  // what lies under the pointer (it opened a dialog, a panel or a window over the page, closed the
  // menu it was in, redrew its row), the rest of the gesture still belongs to that first click: it
  // is stopped before it reaches what is there now — the veil that would close the layer just
  // opened, the reason dialog's buttons, the row under a closed menu, the board that zooms on a
  // dblclick. The same goes for a control the first click changed in place: a button that now reads
  // otherwise ("Weigh Again" that became "Lock Gross") does something else now, so the second click
  // is not its to take. A second click on the same control, still reading the same, goes through
  // (and finds it held while its call runs). A toggle the first click turned (its pressed, expanded
  // or checked state changed: the History button, the map toggle, a menu's trigger) would only
  // turn back: the second click is not its either, while the gesture's dblclick still reaches it
  // (a tile picked by the click opens on the double click).
  // The browser counts a person's double click in its clicks' detail; two clicks within the
  // double-click time at one spot are one gesture too, however they were counted.
  var CONTROL = 'button, a[href], input, select, textarea, summary, label, [role="button"], [role="menuitem"], ' +
    '[role="menuitemcheckbox"], [role="menuitemradio"], [role="option"], [role="tab"], [role="checkbox"], [role="switch"], ' +
    '[role="combobox"], th[aria-sort]';
  // The controls a click runs (not the ones that pick or toggle a choice: a tile, a tab, a box).
  var ACTION = 'button:not([aria-pressed]), input[type="button"], input[type="submit"], a[href], ' +
    '[role="button"]:not([aria-pressed]), [role="menuitem"]';
  var gesture = { start: null, meaning: null, state: null, stopped: false };
  var clicked = null; // the control whose click is being handled, until that click's task is over
  var holds = new Map(); // control -> { count, unmark }
  var openers = new WeakMap(); // layer element -> the control whose click opened it

  function elementOf(node) {
    return node && node.nodeType === 1 ? node : node && node.parentElement;
  }
  function controlOf(node) {
    var element = elementOf(node);
    return element && element.closest ? element.closest(CONTROL) : null;
  }
  function swallow(event) {
    event.preventDefault();
    event.stopImmediatePropagation();
  }
  function press(control) {
    clicked = control;
    if (!control) return;
    setTimeout(function () {
      if (clicked === control) clicked = null;
    });
  }
  // What a control says it does: its words (text, name, title) and where it leads. Two readings
  // that differ mean the control now runs something else.
  function meaningOf(control) {
    if (!control || !control.matches(CONTROL)) return null;
    return [control.getAttribute('role'), control.getAttribute('type'), control.getAttribute('href'),
      control.getAttribute('aria-label'), control.getAttribute('title'), control.value === undefined ? '' : String(control.value),
      String(control.textContent || '').replace(/\s+/g, ' ').trim()].join('\u0001');
  }
  // Where a toggle stands: its pressed, expanded, checked or selected state (a label's by its box),
  // or the way a list's sorting header sorts.
  function stateOf(control) {
    if (!control || !control.matches(CONTROL)) return null;
    var box = control.matches('label') ? control.control : control;
    var own = box && box.matches && box.matches('input[type="checkbox"], input[type="radio"]') ? String(box.checked) : '';
    return ['aria-pressed', 'aria-expanded', 'aria-checked', 'aria-selected', 'aria-sort'].map(function (name) {
      return control.getAttribute(name);
    }).join('\u0001') + '\u0001' + own;
  }
  // What a press of the control does now: its meaning and, for a toggle, the way it turns.
  function readingOf(control) {
    return { meaning: meaningOf(control), state: stateOf(control) };
  }

  window.addEventListener('click', function (event) {
    var element = elementOf(event.target);
    var again = event.isTrusted && event.detail > 0 && (event.detail > 1 || pointerSecond);
    if (event.isTrusted && event.detail > 0) {
      pointerSecond = false;
      clickIsSecond = again;
      if (again) setTimeout(function () { clickIsSecond = false; });
    }
    if (event.isTrusted && event.detail > 0 && !again) {
      gesture.start = controlOf(element) || element;
      gesture.meaning = meaningOf(gesture.start);
      gesture.state = stateOf(gesture.start);
      gesture.stopped = false;
    } else if (again) {
      var now = controlOf(element) || element;
      if (gesture.stopped || now !== gesture.start || meaningOf(now) !== gesture.meaning) {
        gesture.stopped = true;
        swallow(event);
        return;
      }
      // The same toggle, turned by the first click: it stays as that click left it.
      if (stateOf(now) !== gesture.state) {
        swallow(event);
        return;
      }
    }
    var control = controlOf(element);
    // A control held while its call runs takes no click.
    if (control && takesNoPress(control, event)) {
      swallow(event);
      return;
    }
    press(control && control.matches(ACTION) ? control : null);
  }, true);
  window.addEventListener('dblclick', function (event) {
    if (event.isTrusted && gesture.stopped) swallow(event);
  }, true);
  // Nor a key that would run it: Enter and Space on a held control (a control of the screen's
  // own making may run on the key itself, not on the click the key makes).
  function heldKey(event) {
    if (event.key !== 'Enter' && event.key !== ' ' && event.key !== 'Spacebar') return;
    var control = controlOf(event.target);
    if (control && takesNoPress(control, event)) swallow(event);
  }
  window.addEventListener('keydown', heldKey, true);
  window.addEventListener('keyup', heldKey, true);

  // The control whose click is being handled now (null outside a click).
  kit.pressedControl = function () {
    return clicked && clicked.isConnected ? clicked : null;
  };

  // A layer (the modal, the side panel) notes what opened it: the control of the click that
  // opens it. A call started inside the layer holds that opener too, so a layer that closes at once
  // does not leave its opener free to run the same thing again.
  kit.noteLayerOpener = function (layer) {
    var opener = kit.pressedControl();
    if (layer && opener && !layer.contains(opener)) openers.set(layer, opener);
    else if (layer) openers.delete(layer);
  };

  // The kit's marks on a control: busy and unusable while its call runs (the hold), unusable while
  // a control the page disabled keeps the focus (disabled-keep.js). A marked control is marked with
  // these, never through its own `disabled`: that stays the screen's (or React's) to set, and the
  // control keeps the focus it has. What the screen writes into the marks meanwhile is noted and is
  // what the control carries once the last of its marks ends; until then the kit's marks stand.
  var MARKS = ['aria-busy', 'aria-disabled'];
  var marked = new Map(); // control -> { own, uses, watch }
  function putMarks(control, entry) {
    MARKS.forEach(function (name) {
      var wanted = entry.uses.some(function (use) { return use.indexOf(name) !== -1; }) ? 'true' : entry.own[name];
      if (control.getAttribute(name) === wanted) return;
      if (wanted === null) control.removeAttribute(name);
      else control.setAttribute(name, wanted);
    });
  }
  function noteMarks(entry, records) {
    records.forEach(function (record) { entry.own[record.attributeName] = record.target.getAttribute(record.attributeName); });
  }
  // Puts the marks `names` on `control`; gives back what takes them off again.
  function mark(control, names) {
    var entry = marked.get(control);
    if (!entry) {
      entry = { own: {}, uses: [], watch: null };
      MARKS.forEach(function (name) { entry.own[name] = control.getAttribute(name); });
      entry.watch = new MutationObserver(function (records) {
        noteMarks(entry, records);
        putMarks(control, entry);
        entry.watch.takeRecords();
      });
      marked.set(control, entry);
    } else {
      noteMarks(entry, entry.watch.takeRecords());
    }
    var use = names.slice();
    entry.uses.push(use);
    putMarks(control, entry);
    entry.watch.takeRecords();
    entry.watch.observe(control, { attributes: true, attributeFilter: MARKS });
    return function unmark() {
      var at = entry.uses.indexOf(use);
      if (at === -1) return;
      noteMarks(entry, entry.watch.takeRecords());
      entry.uses.splice(at, 1);
      if (!entry.uses.length) {
        entry.watch.disconnect();
        marked.delete(control);
      }
      putMarks(control, entry);
      entry.watch.takeRecords();
    };
  }
  // The unusable mark alone, for a control the page disabled under the focus.
  kit.markUnusable = function (control) {
    return mark(control, ['aria-disabled']);
  };

  function holdOne(control, promise) {
    var entry = holds.get(control);
    if (!entry) {
      entry = { count: 0, unmark: mark(control, MARKS) };
      holds.set(control, entry);
    }
    entry.count += 1;
    var since = performance.now();
    var release = function () {
      entry.count -= 1;
      if (entry.count > 0) return;
      holds.delete(control);
      entry.unmark();
      quietFor(control, since + DOUBLE_CLICK_MS - performance.now());
    };
    promise.then(release, release);
  }

  // A call that answers within the double-click time of its press: the rest of that gesture (a
  // second Enter or Space, the second click of a double click) still finds the control taking no
  // press, without the busy look, until the time is over.
  var quiet = new Map(); // control -> timer
  function quietFor(control, ms) {
    if (ms <= 0) return;
    clearTimeout(quiet.get(control));
    quiet.set(control, setTimeout(function () {
      quiet.delete(control);
      syncSign();
    }, ms));
    syncSign();
  }
  // Held: no press at all. Quiet: no key press of the person's, nor the second click of a double
  // click; a click of its own (a new gesture) goes through.
  // A control the page disabled while it has the focus takes none either (disabled-keep.js).
  function takesNoPress(control, event) {
    if (holds.has(control) || (kit.keptDisabled && kit.keptDisabled(control))) return true;
    if (!quiet.has(control) || !event.isTrusted) return false;
    return event.type === 'click' ? event.detail > 1 : true;
  }

  // What else must not run again while `control`'s call runs: the trigger of the menu it sits in
  // (the item is gone once the menu closes), and the opener of the layer it sits in, and so on out.
  function alsoHeld(control) {
    var more = [];
    var seen = new Set([control]);
    for (var at = control; at;) {
      var next = null;
      var menu = at.closest('[role="menu"][id]');
      if (menu) next = document.querySelector('[aria-controls="' + CSS.escape(menu.id) + '"]');
      if (!next) {
        for (var node = at.parentElement; node && !next; node = node.parentElement) next = openers.get(node) || null;
      }
      if (!next || seen.has(next)) break;
      seen.add(next);
      more.push(next);
      at = next;
    }
    return more;
  }

  // Holds `control` (and what would run it again) until `promise` settles.
  function holdFor(control, promise) {
    holdOne(control, promise);
    alsoHeld(control).forEach(function (other) { holdOne(other, promise); });
  }

  // Every call to the back end goes through here: the control whose click started it is held, busy
  // and unusable, until the answer comes, so a second click is ignored while the first runs.
  kit.holdPressed = function (promise) {
    var control = kit.pressedControl();
    if (control && promise && typeof promise.then === 'function') holdFor(control, promise);
    return promise;
  };

  // Runs `work` for a press of `button` once at a time: while the promise `work` returns is pending,
  // the button is marked busy and unusable, and a second press does nothing. Gives back what `work`
  // gave, or undefined for a press that was ignored.
  kit.holdWhile = function (button, work) {
    if (holds.has(button) || button.getAttribute('aria-busy') === 'true') return undefined;
    var result = work();
    if (!result || typeof result.then !== 'function') return result;
    holdFor(button, result);
    return result;
  };

  // ---- a focus moved by a press takes no more of that press ----
  // A focus move is not a press. When the focus moves within the double-click time of a press (to
  // a layer's first control, a menu's first item, a message's OK, what stands for a control gone),
  // what follows of the same gesture does not reach where it went; which part depends on the
  // gesture:
  //   - a key (Enter or Space): for the double-click time after the move, Enter and Space there do
  //     nothing, and a key held down since before the move does nothing there until it is let go
  //     (its repeats included), however long. The root element carries data-focus-guard from the
  //     press until that time is over (and while a control whose call answered within it still
  //     takes no press). Any other key (an arrow, Tab, a letter, Escape) is the person's own: the
  //     time ends there.
  //   - a pointer press: the rest of its double click (stopped above); a deliberate Enter after a
  //     click is no second press and works as usual.
  //   - any other key that takes away the control it was typed into (the sixth digit that submits
  //     a PIN and closes its dialog, an entry that submits by itself): the focus the page moves in
  //     answer is guarded as after Enter, so the Enter a person adds after such an entry runs
  //     nothing. A key whose control stays (a digit that moves on to the next box, an arrow in a
  //     menu or a list, Tab) moves nothing of the page's, and Escape asks for the close it makes.
  // A move to the control the press was on (its own focus, or given back to it) is no move.
  var DOUBLE_CLICK_MS = 500;
  var guard = null; // { at, since, keys }
  var guardTimer = null;
  var pressTimer = null; // runs the double-click time of the last Enter or Space
  // The latest press: { at, by: 'key', 'typed' or 'pointer', target }; 'typed' is any other key
  // but Escape and Tab, which end it.
  var lastGesture = null;
  var MODIFIERS = /^(Shift|Control|Alt|Meta|AltGraph|CapsLock|OS|Fn)$/;

  function isPressKey(event) {
    return event.key === 'Enter' || event.key === ' ' || event.key === 'Spacebar';
  }

  function endGuardTime() {
    clearTimeout(guardTimer);
    guardTimer = null;
    if (guard) guard.since = -Infinity;
    if (guard && !guard.keys.size) guard = null;
    syncSign();
  }

  // The page's sign that the last key press's double-click time runs (from the press, and from a
  // focus it moved): a focus it moved, or a control whose call answered within that time, takes no
  // press yet.
  function syncSign() {
    var on = !!guardTimer || !!pressTimer || quiet.size > 0;
    var root = document.documentElement;
    if (on !== root.hasAttribute('data-focus-guard')) root.toggleAttribute('data-focus-guard', on);
  }

  function pressKeysHeld() {
    return new Set(Array.from(keysDown).filter(function (key) { return isPressKey({ key: key }); }));
  }

  function shownNow(node) {
    return !!node && node.isConnected && !node.disabled && !node.closest('[hidden], [inert]') && node.getClientRects().length > 0;
  }

  // Whether the focus going to `element` was moved by the page in answer to the typed key of
  // `gesture`: the control it was typed into is gone, hidden or disabled, and `element` is not that
  // control drawn anew (`twin`).
  function movedByTyping(gesture, element, twin) {
    if (gesture.by !== 'typed' || twin || shownNow(gesture.target)) return false;
    var w = kit.standIns;
    var last = w && w.last();
    return !(last && last.element === gesture.target && last.mark && w.twinOf(last.mark) === element);
  }

  // Guards `element`, where the focus just went, against the rest of the gesture that moved it.
  // `twin`: the focus went to the control the gesture's key was on, as drawn anew.
  kit.guardFocus = function (element, twin) {
    if (!element || element === document.body || element === document.documentElement) return;
    var now = performance.now();
    var held = pressKeysHeld();
    var recent = !!lastGesture && now - lastGesture.at < DOUBLE_CLICK_MS &&
      (lastGesture.by === 'key' || movedByTyping(lastGesture, element, twin));
    if (!recent && !held.size) return;
    guard = { at: element, since: recent ? now : -Infinity, keys: held };
    if (!recent) return;
    clearTimeout(guardTimer);
    guardTimer = setTimeout(endGuardTime, DOUBLE_CLICK_MS);
    syncSign();
  };

  // Every move of the focus counts, whoever made it: the kit's layers and menus, a screen's own
  // focus() calls, the stand-in watcher.
  document.addEventListener('focusin', function (event) {
    var to = elementOf(event.target);
    if (!to || !lastGesture) return;
    var from = lastGesture.target;
    if (from && from.isConnected && (to === from || to.contains(from) || from.contains(to))) return;
    kit.guardFocus(to);
  }, true);

  function guarded(event) {
    if (!guard || !isPressKey(event)) return false;
    var at = document.activeElement;
    if (!guard.at.isConnected || !(at === guard.at || guard.at.contains(at))) {
      guard = null;
      return false;
    }
    if (guard.keys.has(event.key)) {
      // Pressed anew (its let-go went unseen): it is held no more.
      if (event.type !== 'keydown' || event.repeat) return true;
      guard.keys.delete(event.key);
    }
    return performance.now() - guard.since < DOUBLE_CLICK_MS;
  }

  // A text field takes a held key's repeats (a line break, blanks); nothing else is pressed by them.
  function typesText(node) {
    var element = elementOf(node);
    if (!element || !element.closest) return false;
    if (element.isContentEditable || element.matches('textarea')) return true;
    return element.matches('input') && !/^(button|submit|reset|checkbox|radio|image|file|color|range)$/.test(element.type);
  }

  // The second Enter or Space of a double press, on a control the first press turned or changed (a
  // toggle now standing the other way, a button now reading otherwise), is not that control's to
  // take: the key, its keypress and its let-go do nothing, as the second click of a double click.
  var keyPress = null; // the last Enter or Space: { control, reading, at }
  var keysRefused = new Set();
  function secondKeyPress(event) {
    if (!isPressKey(event)) return false;
    if (event.type !== 'keydown' || event.repeat) {
      if (!keysRefused.has(event.key)) return false;
      if (event.type === 'keyup') keysRefused.delete(event.key);
      return true;
    }
    keysRefused.delete(event.key);
    // A field that takes text takes its keys as text (a blank, a line break): no press of a control.
    if (typesText(event.target)) {
      keyPress = null;
      return false;
    }
    var control = controlOf(event.target) || elementOf(event.target);
    var now = performance.now();
    var was = keyPress;
    var reading = readingOf(control);
    if (was && was.control === control && now - was.at < DOUBLE_CLICK_MS &&
        (reading.meaning !== was.reading.meaning || reading.state !== was.reading.state)) {
      keysRefused.add(event.key);
      return true;
    }
    keyPress = { control: control, reading: reading, at: now };
    return false;
  }

  function pressGate(event) {
    if (!event.isTrusted) return;
    if (secondKeyPress(event)) {
      swallow(event);
      return;
    }
    if (event.type === 'keydown') {
      if (isPressKey(event)) {
        if (!event.repeat && !guarded(event)) {
          lastGesture = { at: performance.now(), by: 'key', target: elementOf(event.target) };
          // A key pressed between two clicks makes them two gestures.
          notePress(null);
          // The sign is up from the press itself: what the press moves or runs may come a moment later.
          clearTimeout(pressTimer);
          pressTimer = setTimeout(function () {
            pressTimer = null;
            syncSign();
          }, DOUBLE_CLICK_MS);
          syncSign();
        }
      } else if (!MODIFIERS.test(event.key)) {
        // A key of another kind is the person's own: what it moves is no press's, unless it takes
        // its own control away (guardFocus).
        lastGesture = event.key === 'Escape' || event.key === 'Tab' || event.repeat ? null
          : { at: performance.now(), by: 'typed', target: elementOf(event.target) };
        keyPress = null;
        notePress(null);
        clearTimeout(pressTimer);
        pressTimer = null;
        if (guard && guard.since > -Infinity) endGuardTime();
        else syncSign();
      }
    }
    if (guarded(event) || (event.repeat && isPressKey(event) && !typesText(event.target))) swallow(event);
  }
  window.addEventListener('keydown', pressGate, true);
  window.addEventListener('keypress', pressGate, true);
  window.addEventListener('keyup', pressGate, true);

  // The second press of a double click: when the first click's control is gone or does something
  // else now, the press changes nothing (the focus stays where the first press left it, also when
  // it lands on the page's background now under the pointer). A press on a control the browser
  // sends no mouse events to (a disabled one) is known from its pointer press.
  var lastPress = null;
  var clickTimer = null;
  // The page's sign that a pointer press's double-click time runs: the root element carries
  // data-click-time from a primary pointer press until its double-click time is over (or until the
  // press can no longer be the first of a double click: dragged away, a key pressed, or taken as a
  // double click's first half by the second press). While it is up, a press at the same spot is
  // the second of that double click; a test that means a new press there waits for it to go.
  function notePress(press) {
    lastPress = press;
    clearTimeout(clickTimer);
    clickTimer = press ? setTimeout(function () {
      clickTimer = null;
      if (lastPress === press) lastPress = null;
      syncClickSign();
    }, DOUBLE_CLICK_MS) : null;
    syncClickSign();
  }
  function syncClickSign() {
    var on = !!lastPress;
    var root = document.documentElement;
    if (on !== root.hasAttribute('data-click-time')) root.toggleAttribute('data-click-time', on);
  }
  var second = false;
  var pointerSecond = false; // the pointer press of the click to come is the second of a double click
  var clickIsSecond = false; // the click being handled is the second of a double click
  window.addEventListener('pointerdown', function (event) {
    if (!event.isTrusted || !event.isPrimary) return;
    var now = performance.now();
    lastGesture = { at: now, by: 'pointer', target: controlOf(event.target) || elementOf(event.target) };
    keyPress = null;
    // A pointer press is the person's own: a key press's time ends here.
    clearTimeout(pressTimer);
    pressTimer = null;
    if (guard && guard.since > -Infinity) endGuardTime();
    else syncSign();
    second = !!lastPress && now - lastPress.at < DOUBLE_CLICK_MS &&
      Math.abs(event.clientX - lastPress.x) <= 4 && Math.abs(event.clientY - lastPress.y) <= 4;
    notePress(second ? null : { at: now, x: event.clientX, y: event.clientY });
    pointerSecond = second;
    if (second) setTimeout(function () { second = false; }, 0);
  }, true);
  // A press dragged away from where it began is a drag, no click: the next press begins anew.
  window.addEventListener('pointermove', function (event) {
    if (!lastPress || !event.isTrusted || !event.isPrimary || !event.buttons) return;
    if (Math.abs(event.clientX - lastPress.x) > 4 || Math.abs(event.clientY - lastPress.y) > 4) notePress(null);
  }, true);
  window.addEventListener('mousedown', function (event) {
    if (!event.isTrusted || (event.detail < 2 && !pointerSecond) || !gesture.start) return;
    var now = controlOf(elementOf(event.target)) || elementOf(event.target);
    if (gesture.stopped || !gesture.start.isConnected || now !== gesture.start || meaningOf(now) !== gesture.meaning) {
      gesture.stopped = true;
      event.preventDefault();
    }
  }, true);

  // Whether the pointer press being handled is the second of a double click.
  kit.secondPress = function () {
    return second;
  };
  // Whether the click being handled is the rest of a double click (its second click).
  kit.secondClick = function () {
    return clickIsSecond;
  };
  kit.doubleClickMs = DOUBLE_CLICK_MS;
})();
