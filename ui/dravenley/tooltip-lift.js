// The UI kit's tooltips, lifted above clipping containers.
(function () {
  'use strict';
  var kit = (window.Dravenley = window.Dravenley || {});
  kit.tooltipLift = kit.tooltipLift || {};
})();
