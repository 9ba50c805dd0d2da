// The UI kit's side panel that slides in from the right.
(function () {
  'use strict';
  var kit = (window.Dravenley = window.Dravenley || {});
  kit.slidePanel = kit.slidePanel || {};
})();
