// Changes not saved: what a form holds, as one text, and the question asked before it is thrown
// away. The record drawer and the side panel take this text as their form is drawn and, when the
// person dismisses it (Escape, a click beside it), ask first while what it holds differs.
(function () {
  'use strict';
  var kit = (window.Dravenley = window.Dravenley || {});

  // Every field's value (the native selects behind the kit's dropdowns included, whether shown or
  // not), and the `data-record-state` of each part that holds what no field shows (the photos on a
  // card, the documents picked, the weights locked), which that part keeps up to date itself. A
  // change made and then undone is no change. What stands in or under `[data-record-dirty="off"]`
  // does not count (a choice that applies at once, a form that never asks).
  var FIELDS = 'input, select, textarea, [data-record-state]';
  function formState(container) {
    if (!container || container.closest('[data-record-dirty="off"]')) return '';
    var unnamed = 0;
    return Array.prototype.map.call(container.querySelectorAll(FIELDS), function (node) {
      if (node.closest('[data-record-dirty="off"], .rd-bar, .select-dropdown')) return '';
      var name = node.id || node.getAttribute('name') || node.tagName.toLowerCase() + '#' + (unnamed += 1);
      if (node.hasAttribute('data-record-state')) return name + '~' + node.getAttribute('data-record-state');
      var type = (node.getAttribute('type') || '').toLowerCase();
      if (['file', 'button', 'submit', 'reset', 'image'].indexOf(type) !== -1) return '';
      if (type === 'checkbox' || type === 'radio') return name + '=' + node.checked;
      if (node.tagName === 'SELECT' && node.multiple) {
        return name + '=' + Array.prototype.filter.call(node.options, function (o) { return o.selected; })
          .map(function (o) { return o.value; }).join(',');
      }
      return name + '=' + node.value;
    }).filter(Boolean).join('\n');
  }

  // "Keep Editing" closes the question alone; "Discard" closes it, then runs `discard`.
  function askDiscardChanges(discard) {
    kit.showModal({
      type: 'warning',
      title: 'Discard changes?',
      message: 'You have changes that are not saved. Close the form and lose them?',
      buttons: [
        { text: 'Keep Editing', action: 'close' },
        { text: 'Discard', class: 'btn btn-danger', onClick: function () { kit.closeModal(); discard(); } },
      ],
    });
  }

  kit.formState = formState;
  kit.askDiscardChanges = askDiscardChanges;
})();
