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
//   window.__DRAVENLEY__.link.watch(handler)           handler(false) once the console cannot be
//                                                      reached, handler(true) once it answers again
// A command the console never answered (the request itself failed: the console is not running)
// rejects with an Error whose `unreachable` is true, never with a sentence of the console's. The
// console counts as gone when the event stream dropped and could not reconnect, or when a command
// failed so while the stream was not open; it is back when the stream opens again.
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

  var handlers = {};  // event name -> list of handlers
  var source = null;
  var opened = null;  // a promise kept once the stream is open
  var streamOpen = false;
  var reachable = true;
  var watchers = [];

  function setReachable(now) {
    if (now === reachable) return;
    reachable = now;
    watchers.slice().forEach(function (handler) {
      try {
        handler(now);
      } catch (e) {
        console.error(e);
      }
    });
  }

  function watch(handler) {
    watchers.push(handler);
    if (!reachable) handler(false);
  }

  function unreachable(error) {
    if (!streamOpen) setReachable(false);
    var failure = new Error(String((error && error.message) || error || 'The request failed.'));
    failure.unreachable = true;
    failure.toString = function () {
      return failure.message;
    };
    return failure;
  }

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
        }, function (error) {
          throw unreachable(error);
        });
      },
      function (error) {
        throw unreachable(error);
      }
    );
  }

  function invoke(name, args) {
    return post('/invoke/' + encodeURIComponent(name), args === undefined ? {} : args);
  }

  // The browser reconnects a dropped stream by itself: an error while the stream is open is the
  // drop, a second one before it opens again is a reconnection that failed.
  function stream() {
    if (!source) {
      source = new EventSource('/events?token=' + encodeURIComponent(token));
      opened = new Promise(function (resolve) {
        source.addEventListener('open', function () {
          streamOpen = true;
          setReachable(true);
          resolve();
        });
      });
      source.addEventListener('error', function () {
        var dropped = streamOpen;
        streamOpen = false;
        if (!dropped || source.readyState === EventSource.CLOSED) setReachable(false);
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
      link: Object.freeze({ watch: watch }),
    }),
    enumerable: false,
    configurable: false,
    writable: false,
  });
})();
