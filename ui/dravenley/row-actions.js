// The UI kit's row menus of list tables.
(function () {
  'use strict';
  var kit = (window.Dravenley = window.Dravenley || {});
  kit.rowActions = kit.rowActions || {};
})();
