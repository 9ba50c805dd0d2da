// The UI kit's paste cleaner: pasted text arrives as plain text.
(function () {
  'use strict';
  var kit = (window.Dravenley = window.Dravenley || {});
  kit.pasteClean = kit.pasteClean || {};
})();
