// The page's API object in the window, injected at document start before any script of the page:
//   window.__DRAVENLEY__.core.invoke(name, args)        a promise of the command's answer, rejected
//                                                      with the back end's one sentence
//   window.__DRAVENLEY__.event.listen(name, handler)   handler(payload) for each event of that name;
//                                                      a promise of the function that stops listening
//   window.__DRAVENLEY__.opener.revealItemInDir(path)  opens the file's folder
//   window.alert(message)                              shows the window's message box and returns
//                                                      at once
//   window.confirm(message)                            shows a box with OK and Cancel; a promise of
//                                                      true for OK
// Commands go to the window through the script message handlers "consoleInvoke" and
// "consoleReveal", the two boxes through "consoleDialog"; the window hands events back by calling
// __DRAVENLEY_EMIT__(name, payload).
(function () {
  'use strict';
  var handlers = {};  // event name -> list of handlers

  function post(channel, message) {
    return window.webkit.messageHandlers[channel].postMessage(JSON.stringify(message)).then(function (reply) {
      var answer = JSON.parse(reply);
      if (answer.ok) return answer.value;
      throw answer.sentence;
    });
  }

  function invoke(name, args) {
    return post('consoleInvoke', { name: String(name), args: args === undefined ? {} : args });
  }

  function listen(name, handler) {
    (handlers[name] = handlers[name] || []).push(handler);
    return Promise.resolve(function () {
      handlers[name] = handlers[name].filter(function (h) {
        return h !== handler;
      });
    });
  }

  function revealItemInDir(path) {
    return post('consoleReveal', { path: String(path) });
  }

  // The box follows the page's theme.
  function dialog(kind, message) {
    var dark = document.documentElement.getAttribute('data-theme') === 'dark';
    var text = message === undefined ? '' : String(message);
    return window.webkit.messageHandlers.consoleDialog
      .postMessage(JSON.stringify({ kind: kind, message: text, dark: dark }))
      .then(function (reply) {
        return reply === 'true';
      });
  }

  window.alert = function (message) {
    dialog('alert', message).catch(function () {});
  };

  window.confirm = function (message) {
    return dialog('confirm', message);
  };

  Object.defineProperty(window, '__DRAVENLEY_EMIT__', {
    value: function (name, payload) {
      (handlers[name] || []).slice().forEach(function (handler) {
        try {
          handler(payload);
        } catch (e) {
          console.error(e);
        }
      });
    },
  });

  Object.defineProperty(window, '__DRAVENLEY__', {
    value: Object.freeze({
      core: Object.freeze({ invoke: invoke }),
      event: Object.freeze({ listen: listen }),
      opener: Object.freeze({ revealItemInDir: revealItemInDir }),
    }),
  });
})();
