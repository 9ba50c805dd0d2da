// Light and dark: the saved theme is applied before the first paint (this script is not deferred)
// and again once the page's content has loaded, when the theme button exists. The choice is kept in
// the page's local storage; when that cannot be written it lasts until the console starts again.
(function () {
  var KEY = 'consoleTheme';
  var chosen = null; // the choice of this run, when the storage could not keep it
  function saved() {
    if (chosen) return chosen;
    try {
      return window.localStorage.getItem(KEY) === 'dark' ? 'dark' : 'light';
    } catch (e) {
      return 'light';
    }
  }
  function apply(theme) {
    document.documentElement.setAttribute('data-theme', theme);
    var button = document.getElementById('theme-btn');
    if (!button) return;
    var label = theme === 'dark' ? 'Switch to light mode' : 'Switch to dark mode';
    button.setAttribute('aria-label', label);
    button.title = label;
    var icon = button.querySelector('.icon');
    if (icon) icon.className = 'icon icon--' + (theme === 'dark' ? 'sun' : 'moon');
  }
  apply(saved());
  document.addEventListener('DOMContentLoaded', function () {
    apply(saved());
  });
  window.consoleTheme = {
    current: function () {
      return document.documentElement.getAttribute('data-theme') === 'dark' ? 'dark' : 'light';
    },
    toggle: function () {
      var next = this.current() === 'dark' ? 'light' : 'dark';
      try {
        window.localStorage.setItem(KEY, next);
        chosen = null;
      } catch (e) {
        chosen = next;
      }
      apply(next);
      return next;
    },
  };
})();
