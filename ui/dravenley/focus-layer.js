// The UI kit's focus layers: which open layer owns the keyboard.
(function () {
  'use strict';
  var kit = (window.Dravenley = window.Dravenley || {});
  kit.focusLayer = kit.focusLayer || {};
})();
