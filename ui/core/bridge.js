// The bridge to the back end: its named commands (`invoke`) and its events (`listen`). Both doors
// give the page the same global API object before any module runs: the window injects it, the
// loopback bridge serves it as a script. A failed command rejects with the back end's one sentence,
// which the screens show unchanged.
const api = window.__DRAVENLEY__;

export function invoke(name, args) {
  return api.core.invoke(name, args || {});
}

export function listen(name, handler) {
  return api.event.listen(name, handler);
}

// Shows a file selected in its folder, where the door offers it.
export function revealItemInDir(path) {
  return api.opener && api.opener.revealItemInDir ? api.opener.revealItemInDir(path) : Promise.resolve(false);
}
