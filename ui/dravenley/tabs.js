// Tabs and segmented groups: a click or an arrow key opens a tab and shows its panel; a segmented
// group's choice moves with `setPressed`, which the screen's click handler calls.
(function () {
  'use strict';
  var kit = (window.Dravenley = window.Dravenley || {});

  function usableTabs(list) {
    return Array.prototype.filter.call(list.children, function (tab) {
      return tab.getAttribute('role') === 'tab' && !tab.disabled && tab.getAttribute('aria-disabled') !== 'true' &&
        !tab.hidden;
    });
  }
  function allTabs(list) {
    return Array.prototype.filter.call(list.children, function (tab) { return tab.getAttribute('role') === 'tab'; });
  }

  function selectTab(tab, options) {
    if (!tab) return;
    var list = tab.parentElement;
    if (!list || list.getAttribute('role') !== 'tablist') return;
    allTabs(list).forEach(function (other) {
      var on = other === tab;
      other.classList.toggle('is-active', on);
      other.setAttribute('aria-selected', on ? 'true' : 'false');
      other.setAttribute('tabindex', on ? '0' : '-1');
      var panelId = other.getAttribute('aria-controls');
      var panel = panelId && (kit.nearById ? kit.nearById(list, panelId) : document.getElementById(panelId));
      if (panel) panel.hidden = !on;
    });
    if (options && options.focus) tab.focus({ preventScroll: true });
  }

  function setPressed(button) {
    if (!button || !button.parentElement) return;
    Array.prototype.forEach.call(button.parentElement.children, function (other) {
      if (other.tagName === 'BUTTON') other.setAttribute('aria-pressed', other === button ? 'true' : 'false');
    });
  }

  function initTabs(root) {
    var scope = root || document;
    Array.prototype.forEach.call(scope.querySelectorAll('[role="tablist"]'), function (list) {
      var tabs = allTabs(list);
      var start = tabs.find(function (t) { return t.getAttribute('aria-selected') === 'true'; }) ||
        tabs.find(function (t) { return t.classList.contains('is-active'); }) || tabs[0];
      tabs.forEach(function (t) { t.setAttribute('tabindex', t === start ? '0' : '-1'); });
    });
  }

  function step(items, current, key, vertical) {
    var at = items.indexOf(current);
    var next = vertical ? { ArrowDown: 1, ArrowUp: -1 } : { ArrowRight: 1, ArrowLeft: -1 };
    if (key === 'Home') return items[0];
    if (key === 'End') return items[items.length - 1];
    if (next[key] === undefined) return null;
    return items[(at + next[key] + items.length) % items.length];
  }

  document.addEventListener('click', function (event) {
    var tab = event.target.closest && event.target.closest('[role="tab"]');
    if (!tab || event.defaultPrevented) return;
    if (usableTabs(tab.parentElement || document.body).indexOf(tab) === -1) return;
    selectTab(tab);
  });

  document.addEventListener('keydown', function (event) {
    if (event.altKey || event.ctrlKey || event.metaKey) return;
    var tab = event.target.closest && event.target.closest('[role="tab"]');
    if (tab && tab.parentElement && tab.parentElement.getAttribute('role') === 'tablist') {
      var list = tab.parentElement;
      var to = step(usableTabs(list), tab, event.key, list.getAttribute('aria-orientation') === 'vertical');
      if (to) {
        event.preventDefault();
        selectTab(to, { focus: true });
      }
      return;
    }
    var group = event.target.closest && event.target.closest('.segmented');
    if (!group || event.target.tagName !== 'BUTTON') return;
    var buttons = Array.prototype.filter.call(group.querySelectorAll('button'), function (b) {
      return !b.disabled && !b.hidden;
    });
    var target = step(buttons, event.target, event.key, false);
    if (target) {
      event.preventDefault();
      target.focus({ preventScroll: true });
    }
  });

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', function () { initTabs(); });
  else initTabs();

  kit.selectTab = window.selectTab = selectTab;
  kit.setPressed = window.setPressed = setPressed;
  kit.initTabs = window.initTabs = initTabs;
})();
