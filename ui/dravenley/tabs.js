// The UI kit's tabs.
(function () {
  'use strict';
  var kit = (window.Dravenley = window.Dravenley || {});
  kit.tabs = kit.tabs || {};
})();
