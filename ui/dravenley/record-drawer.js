// The UI kit's record drawer: one record's details beside its list.
(function () {
  'use strict';
  var kit = (window.Dravenley = window.Dravenley || {});
  kit.recordDrawer = kit.recordDrawer || {};
})();
