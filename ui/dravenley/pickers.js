// The UI kit's pickers: dates, times and choices.
(function () {
  'use strict';
  var kit = (window.Dravenley = window.Dravenley || {});
  kit.pickers = kit.pickers || {};
})();
