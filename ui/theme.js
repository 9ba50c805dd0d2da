// Light and dark: the saved theme is applied before the first paint (this script is not deferred).
(function () {
  var KEY = 'consoleTheme';
  function saved() {
    try {
      var value = window.localStorage.getItem(KEY);
      return value === 'dark' ? 'dark' : 'light';
    } catch (e) {
      return 'light';
    }
  }
  function apply(theme) {
    document.documentElement.setAttribute('data-theme', theme);
  }
  apply(saved());
  window.consoleTheme = {
    current: function () {
      return document.documentElement.getAttribute('data-theme') === 'dark' ? 'dark' : 'light';
    },
    toggle: function () {
      var next = this.current() === 'dark' ? 'light' : 'dark';
      apply(next);
      try {
        window.localStorage.setItem(KEY, next);
      } catch (e) {
        // the theme still changes for this page
      }
      return next;
    },
  };
})();
