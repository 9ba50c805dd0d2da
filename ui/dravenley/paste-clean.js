// Paste cleaning: text pasted into a text box or text area loses invisible characters, odd blanks
// and stray line breaks. Password boxes are never touched.
(function () {
  'use strict';
  var kit = (window.Dravenley = window.Dravenley || {});
  var ONE_LINE = { text: true, search: true, email: true, tel: true, url: true, number: true };

  // The clean form of `text` for a one-line box (`multiline` false) or a text area.
  function cleanPastedText(text, multiline) {
    var out = String(text)
      .replace(/[\u200B-\u200D\u2060\uFEFF]/g, '')
      .replace(/[\u00A0\u2000-\u200A\u202F\u205F\u3000]/g, ' ')
      .replace(/\r\n?/g, '\n');
    if (multiline) out = out.replace(/[ \t]+$/gm, '');
    else out = out.replace(/\s*\n\s*/g, ' ');
    return out.trim();
  }

  function target(node) {
    if (!node || node.readOnly || node.disabled) return false;
    if (node.tagName === 'TEXTAREA') return true;
    return node.tagName === 'INPUT' && ONE_LINE[(node.getAttribute('type') || 'text').toLowerCase()] === true;
  }

  document.addEventListener('paste', function (event) {
    var box = event.target;
    if (!target(box)) return;
    var data = event.clipboardData;
    if (!data || (data.files && data.files.length)) return;
    var pasted = data.getData('text/plain');
    if (!pasted) return;
    var clean = cleanPastedText(pasted, box.tagName === 'TEXTAREA');
    if (clean === pasted) return;
    event.preventDefault();
    var inserted = false;
    try {
      box.focus({ preventScroll: true });
      inserted = document.execCommand('insertText', false, clean);
    } catch (e) {
      inserted = false;
    }
    if (inserted) return;
    var start = null;
    try {
      start = box.selectionStart;
    } catch (e) {
      start = null;
    }
    if (start === null || start === undefined) {
      box.value = clean;
    } else {
      box.setRangeText(clean, start, box.selectionEnd, 'end');
    }
    box.dispatchEvent(new Event('input', { bubbles: true }));
  });

  kit.cleanPastedText = cleanPastedText;
})();
