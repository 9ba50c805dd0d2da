// Info tooltips: the open bubble of a `.help-tooltip` is lifted into the UI layer and placed in
// page coordinates through one adopted style sheet, so no panel or card can clip it. One is open
// at a time, as a focus layer of its own that leaves the focus where it is: Escape closes the tip
// alone, not the panel or dialog under it.
(function () {
  'use strict';
  var kit = (window.Dravenley = window.Dravenley || {});
  var sheet = new CSSStyleSheet();
  document.adoptedStyleSheets = document.adoptedStyleSheets.concat([sheet]);
  var open = null; // { tooltip, bubble, scrolled }

  function close() {
    if (!open) return;
    var o = open;
    open = null;
    o.bubble.classList.remove('tooltip-content--lifted', 'tooltip-content--flip');
    o.tooltip.appendChild(o.bubble);
    sheet.replaceSync('');
    kit.closeLayer(o.bubble, { keepFocus: true });
  }

  function place(tooltip, bubble) {
    var z = kit.pageZoom();
    var icon = kit.pageRect(tooltip);
    var view = kit.pageViewport();
    var box = bubble.getBoundingClientRect();
    var width = box.width / z;
    var height = box.height / z;
    var left = icon.right + 10;
    var flip = false;
    if (left + width > view.width - 8 && icon.left - 10 - width >= 8) {
      left = icon.left - 10 - width;
      flip = true;
    }
    left = Math.max(8, Math.min(left, view.width - 8 - width));
    var middle = icon.top + icon.height / 2;
    var top = Math.max(8, Math.min(middle - height / 2, view.height - 8 - height));
    bubble.classList.toggle('tooltip-content--flip', flip);
    sheet.replaceSync(':root{--tooltip-top:' + top + 'px;--tooltip-left:' + left + 'px;--tooltip-arrow:' +
      (middle - top) + 'px}');
  }

  function show(tooltip) {
    var bubble = tooltip.querySelector('.tooltip-content');
    if (!bubble || bubble.textContent.trim() === '') return;
    if (open && open.tooltip === tooltip) return;
    close();
    open = { tooltip: tooltip, bubble: bubble, scrolled: kit.scrollMark(tooltip) };
    bubble.classList.add('tooltip-content--lifted');
    kit.uiLayer().appendChild(bubble);
    place(tooltip, bubble);
    kit.openLayer(bubble, { onEscape: close, trap: false, focus: false, isOpen: function () { return open && open.bubble === bubble; } });
  }

  function tooltipOf(node) {
    return node && node.closest ? node.closest('.help-tooltip') : null;
  }

  document.addEventListener('pointerover', function (event) {
    var tip = tooltipOf(event.target);
    if (tip) return show(tip);
    if (open && open.bubble.contains(event.target)) return;
    if (open && !open.tooltip.contains(document.activeElement)) close();
  });
  document.addEventListener('focusin', function (event) {
    var tip = tooltipOf(event.target);
    if (tip) show(tip);
    else close();
  });
  document.addEventListener('focusout', function (event) {
    if (!open || !open.tooltip.contains(event.target)) return;
    if (open.tooltip.contains(event.relatedTarget)) return;
    if (!open.tooltip.matches(':hover')) close();
  });
  document.documentElement.addEventListener('pointerleave', close);
  // Only a scroll that moves the icon closes the tip: the page, or a box holding the icon, scrolled.
  // A box scrolling elsewhere (a live log that follows its newest line) leaves it open.
  window.addEventListener('scroll', function (event) {
    if (!open) return;
    var target = event.target;
    var holds = target === document || target === document.documentElement || target === document.scrollingElement ||
      (target && target.nodeType === 1 && target.contains(open.tooltip));
    if (holds && open.scrolled(event)) close();
  }, true);
  window.addEventListener('resize', close);
})();
