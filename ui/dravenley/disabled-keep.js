// A control the page disables while it has the focus keeps the focus. It carries the kit's
// unusable mark (aria-disabled, and with it the disabled look) and takes no press: Enter, Space, a
// click, typing run nothing on it. Tab goes on from it as from any control. Once the focus leaves
// it, it is disabled as the page asked; when the page enables it again first, the mark goes and it
// works as before. The page reads what it set meanwhile: `disabled` is true while the control is
// kept.
//
// The browser takes the focus off a control disabled natively (its focus fix-up), so the focused
// control is never disabled natively: its `disabled`, and its setAttribute, removeAttribute and
// toggleAttribute for `disabled` (React in the canvas sets the attribute), are watched while it has
// the focus, and a disabled attribute put on it any other way is taken off again before the
// browser acts on it. A control drawn anew disabled in the place of the focused one (the same
// control of the same row, relabelled) takes the focus the same way (focusKept, used by the
// stand-in watcher).
(function () {
  'use strict';
  var kit = (window.Dravenley = window.Dravenley || {});
  var KINDS = [HTMLButtonElement, HTMLInputElement, HTMLSelectElement, HTMLTextAreaElement];
  var element = Element.prototype;
  var setAttribute = element.setAttribute;
  var removeAttribute = element.removeAttribute;
  var toggleAttribute = element.toggleAttribute;
  var getAttribute = element.getAttribute;
  var hasAttribute = element.hasAttribute;
  var OWN = ['disabled', 'setAttribute', 'removeAttribute', 'toggleAttribute', 'getAttribute', 'hasAttribute'];

  function kindOf(node) {
    if (!node || node.nodeType !== 1) return null;
    for (var i = 0; i < KINDS.length; i++) {
      if (node instanceof KINDS[i]) return KINDS[i];
    }
    return null;
  }
  function keepable(node) {
    var kind = kindOf(node);
    return !!kind && !(kind === HTMLInputElement && node.type === 'hidden');
  }
  function nativeDisabled(node) {
    return Object.getOwnPropertyDescriptor(kindOf(node).prototype, 'disabled');
  }
  function isNativelyDisabled(node) {
    return nativeDisabled(node).get.call(node);
  }
  function setNatively(node, on) {
    if (isNativelyDisabled(node) !== on) nativeDisabled(node).set.call(node, on);
  }
  function namesDisabled(name) {
    return String(name).toLowerCase() === 'disabled';
  }

  var kept = new Map(); // control -> what takes its mark off
  var watched = null; // the focused control whose `disabled` is watched

  // The control stays enabled natively, marked unusable.
  function keep(node) {
    if (!kept.has(node)) kept.set(node, kit.markUnusable ? kit.markUnusable(node) : function () {});
    setNatively(node, false);
  }

  // The mark goes; `disabled` is then what the page asks for.
  function release(node, disabled) {
    var unmark = kept.get(node);
    if (unmark) {
      kept.delete(node);
      unmark();
    }
    setNatively(node, disabled);
  }

  // The page sets `disabled` on a watched control.
  function ask(node, on) {
    if (on && document.activeElement === node && node.isConnected) keep(node);
    else release(node, on);
  }

  function watch(node) {
    if (watched === node || !keepable(node)) return;
    unwatch();
    watched = node;
    Object.defineProperty(node, 'disabled', {
      configurable: true,
      get: function () { return kept.has(node) || isNativelyDisabled(node); },
      set: function (value) { ask(node, !!value); },
    });
    node.setAttribute = function (name, value) {
      if (namesDisabled(name)) ask(node, true);
      else setAttribute.call(node, name, value);
    };
    node.removeAttribute = function (name) {
      if (namesDisabled(name)) ask(node, false);
      else removeAttribute.call(node, name);
    };
    node.toggleAttribute = function (name, force) {
      if (!namesDisabled(name)) return toggleAttribute.apply(node, arguments);
      var on = arguments.length > 1 ? !!force : !node.disabled;
      ask(node, on);
      return on;
    };
    node.getAttribute = function (name) {
      if (namesDisabled(name) && kept.has(node)) return '';
      return getAttribute.call(node, name);
    };
    node.hasAttribute = function (name) {
      if (namesDisabled(name) && kept.has(node)) return true;
      return hasAttribute.call(node, name);
    };
  }

  function unwatch() {
    var node = watched;
    if (!node) return;
    watched = null;
    OWN.forEach(function (name) { delete node[name]; });
  }

  // The focus has left `node` for good: it is disabled natively now when the page asked for it.
  function letGo(node) {
    if (watched === node) unwatch();
    if (kept.has(node)) release(node, true);
  }

  document.addEventListener('focusin', function (event) {
    var target = event.target;
    if (watched && watched !== target) letGo(watched);
    kept.forEach(function (unmark, node) {
      if (node !== target) letGo(node);
    });
    watch(target);
  }, true);
  // The focus moving to another control lets go of the kept one there (above). Moving nowhere, it
  // lets go once the stand-in watcher has seen the control left while still usable, as the
  // person's own move; the window losing the focus leaves the control focused in the page.
  window.addEventListener('focusout', function (event) {
    var node = event.target;
    if (event.relatedTarget) return;
    if (document.activeElement === node && node.isConnected) return;
    letGo(node);
  });

  // A disabled attribute put on the focused control by any other way is taken off again (the
  // observer runs before the browser's fix-up would take the focus); one taken off a kept control
  // ends the keep.
  new MutationObserver(function (records) {
    records.forEach(function (record) {
      var node = record.target;
      if (!keepable(node)) return;
      var on = hasAttribute.call(node, 'disabled');
      if (on && node === document.activeElement && node.isConnected) {
        watch(node);
        keep(node);
      } else if (!on && kept.has(node) && record.oldValue !== null && node !== watched) {
        release(node, false);
      }
    });
    if (watched && !watched.isConnected) letGo(watched);
  }).observe(document.documentElement, { attributes: true, attributeFilter: ['disabled'], attributeOldValue: true, subtree: true });

  // A kept control takes no typing, pasting or dropping either (its keys and clicks are stopped by
  // the press gate), and an arrow on a kept radio picks no other choice.
  function refuse(event) {
    if (kept.has(event.target)) {
      event.preventDefault();
      event.stopImmediatePropagation();
    }
  }
  ['beforeinput', 'paste', 'cut', 'drop'].forEach(function (type) { window.addEventListener(type, refuse, true); });
  window.addEventListener('keydown', function (event) {
    if (/^Arrow/.test(event.key) && event.target && event.target.type === 'radio') refuse(event);
  }, true);

  if (document.activeElement && document.activeElement !== document.body) watch(document.activeElement);

  // Whether `node` is a control the page disabled that keeps the focus.
  kit.keptDisabled = function (node) {
    return kept.has(node);
  };
  // Focuses `node`, a control that may be disabled natively (drawn anew disabled in the place of
  // the focused one): it takes the focus kept, as if disabled while focused. True when it has it.
  kit.focusKept = function (node) {
    if (!keepable(node) || !isNativelyDisabled(node)) {
      node.focus({ preventScroll: true });
      return document.activeElement === node;
    }
    keep(node);
    watch(node);
    node.focus({ preventScroll: true });
    if (document.activeElement === node) return true;
    if (watched === node) unwatch();
    release(node, true);
    return false;
  };
})();
