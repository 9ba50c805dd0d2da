// The page's API object over the loopback bridge, served as /.console/bridge-shim.js and put first in
// the page's head, so it is there before any script of the page runs. It gives the same object the
// window injects:
//   window.__DRAVENLEY__.core.invoke(name, args)        POST /invoke/{name}: a promise of the answer,
//                                                      rejected with the back end's one sentence
//   window.__DRAVENLEY__.event.listen(name, handler)   GET /events (Server-Sent Events): handler(payload);
//                                                      a promise of the function that stops listening,
//                                                      kept once the stream is open
//   window.__DRAVENLEY__.opener.revealItemInDir(path)  POST /reveal: opens the file's folder
//   window.__DRAVENLEY__.camera.frameUrl(t)            the camera preview's newest picture, the
//                                                      address the window serves as camera://localhost
// The bridge's token comes with the page's address (?token=...) and is kept for this tab.
(function () {
  'use strict';
  var KEY = 'dravenley.bridge-token';
  var token = new URLSearchParams(window.location.search).get('token');
  try {
    if (token) window.sessionStorage.setItem(KEY, token);
    else token = window.sessionStorage.getItem(KEY);
  } catch (e) {
    // no storage: the token of this address is all there is
  }
  token = token || '';

  function post(path, body) {
    return fetch(path, {
      method: 'POST',
      headers: { Authorization: 'Bearer ' + token, 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
    }).then(
      function (response) {
        return response.text().then(function (text) {
          var value = null;
          try {
            value = text ? JSON.parse(text) : null;
          } catch (e) {
            value = text;
          }
          if (response.ok) return value;
          throw typeof value === 'string' ? value : text;
        });
      },
      function (error) {
        throw String((error && error.message) || error);
      }
    );
  }

  function invoke(name, args) {
    return post('/invoke/' + encodeURIComponent(name), args === undefined ? {} : args);
  }

  var handlers = {};  // event name -> list of handlers
  var source = null;
  var opened = null;  // a promise kept once the stream is open

  function stream() {
    if (!source) {
      source = new EventSource('/events?token=' + encodeURIComponent(token));
      opened = new Promise(function (resolve) {
        source.addEventListener('open', function () {
          resolve();
        });
      });
    }
    return source;
  }

  function deliver(name, message) {
    var payload = null;
    try {
      payload = JSON.parse(message.data);
    } catch (e) {
      payload = message.data;
    }
    (handlers[name] || []).slice().forEach(function (handler) {
      try {
        handler(payload);
      } catch (e) {
        console.error(e);
      }
    });
  }

  function listen(name, handler) {
    var events = stream();
    if (!handlers[name]) {
      handlers[name] = [];
      events.addEventListener(name, function (message) {
        deliver(name, message);
      });
    }
    handlers[name].push(handler);
    var unlisten = function () {
      handlers[name] = handlers[name].filter(function (h) {
        return h !== handler;
      });
    };
    return opened.then(function () {
      return unlisten;
    });
  }

  function revealItemInDir(path) {
    return post('/reveal', { path: String(path) });
  }

  function frameUrl(t) {
    return '/camera/frame?t=' + encodeURIComponent(String(t)) + '&token=' + encodeURIComponent(token);
  }

  Object.defineProperty(window, '__DRAVENLEY__', {
    value: Object.freeze({
      core: Object.freeze({ invoke: invoke }),
      event: Object.freeze({ listen: listen }),
      opener: Object.freeze({ revealItemInDir: revealItemInDir }),
      camera: Object.freeze({ frameUrl: frameUrl }),
    }),
    enumerable: false,
    configurable: false,
    writable: false,
  });
})();
