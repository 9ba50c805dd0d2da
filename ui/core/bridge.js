// The bridge to the back end: its named commands (`invoke`) and its events (`listen`). Both doors
// give the page the same global API object before any module runs: the window injects it, the
// loopback bridge serves it as a script. A failed command rejects with the back end's one sentence,
// which the screens show unchanged.
//
// Over the loopback bridge the console itself can go away (stopped, or its process ended) while
// the page stays open. A command that never reached it rejects with a ConsoleUnreachable instead:
// not an answer, so nothing may be drawn from it. The window carries the page inside the console
// and has no such failure.
const api = window.__DRAVENLEY__;

export const CONSOLE_NOT_RUNNING = 'The console is not running. Start it and open the address it prints.';

export class ConsoleUnreachable extends Error {
  constructor() {
    super(CONSOLE_NOT_RUNNING);
    this.name = 'ConsoleUnreachable';
  }

  toString() {
    return this.message;
  }
}

export function isConsoleUnreachable(failure) {
  return failure instanceof ConsoleUnreachable;
}

const link = { reachable: true, watchers: [] };

// True until the console cannot be reached, and again once it answers.
export function consoleReachable() {
  return link.reachable;
}

// handler(reachable) each time the console goes away or comes back.
export function onConsoleLink(handler) {
  link.watchers.push(handler);
}

function setReachable(now) {
  if (now === link.reachable) return;
  link.reachable = now;
  for (const handler of link.watchers.slice()) {
    try {
      handler(now);
    } catch (failure) {
      console.error(failure);
    }
  }
}

if (api.link && api.link.watch) api.link.watch((now) => setReachable(!!now));

// The control whose click started a command (a button, a menu item) is held until the answer
// comes, so a second click is ignored while the first one runs; no screen has to ask for it.
export function invoke(name, args) {
  const answer = api.core.invoke(name, args || {}).catch((failure) => {
    if (failure && failure.unreachable === true) throw new ConsoleUnreachable();
    throw failure;
  });
  const kit = window.Dravenley;
  return kit && kit.holdPressed ? kit.holdPressed(answer) : answer;
}

export function listen(name, handler) {
  return api.event.listen(name, handler);
}

// Shows a file selected in its folder, where the door offers it.
export function revealItemInDir(path) {
  return api.opener && api.opener.revealItemInDir ? api.opener.revealItemInDir(path) : Promise.resolve(false);
}
