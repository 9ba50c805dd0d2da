// The UI kit's list columns: which show, their order, sort and page size.
(function () {
  'use strict';
  var kit = (window.Dravenley = window.Dravenley || {});
  kit.tableColumns = kit.tableColumns || {};
})();
