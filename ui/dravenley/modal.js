// The UI kit's modal dialogs.
(function () {
  'use strict';
  var kit = (window.Dravenley = window.Dravenley || {});
  kit.modal = kit.modal || {};
})();
