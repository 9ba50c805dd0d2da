// The commands a page sends to the console, as a browser test sees them on their way: each call's
// name (with its method, for a call that carries one), and the calls still unanswered.

// The command a bridge request calls, or null for any other request.
function commandOf(request) {
  const url = request.url();
  if (!url.includes('/invoke/')) return null;
  return decodeURIComponent(new URL(url).pathname.slice('/invoke/'.length));
}

// Starts noting `page`'s calls. `awaited(name)` says whether settleCalls waits for a call's answer
// (a poll or a slow read need not be waited for).
export function trackCalls(page, awaited = () => true) {
  const tracker = { inflight: new Set(), calls: [], started: 0 };
  page.on('request', (request) => {
    const name = commandOf(request);
    if (name === null) return;
    if (awaited(name)) {
      tracker.inflight.add(request);
      tracker.started += 1;
    }
    let method = '';
    try {
      method = JSON.parse(request.postData() || '{}').method || '';
    } catch {
      method = '';
    }
    tracker.calls.push(method ? `${name}:${method}` : name);
  });
  const done = (request) => tracker.inflight.delete(request);
  page.on('requestfinished', done);
  page.on('requestfailed', done);
  return tracker;
}

// Two frames of the page; a page that draws no frame (hidden, or busy past a few seconds) ends the
// wait all the same, so a caller that loops on it cannot hang.
export const frames = (page) => page.evaluate(() => new Promise((resolve) => {
  requestAnimationFrame(() => requestAnimationFrame(resolve));
  setTimeout(resolve, 5000);
}));

// Waits until no awaited call is on its way and two frames have passed with no awaited call started
// (a poll that goes on meanwhile does not count); false when the page is still busy after 30 s.
// A wait that gives up notes in `tracker.stalled` the calls still unanswered and the last ones made.
export async function settleCalls(page, tracker) {
  const end = Date.now() + 30000;
  const giveUp = () => {
    tracker.stalled = { unanswered: [...tracker.inflight].map(commandOf), last: tracker.calls.slice(-8) };
    return false;
  };
  for (;;) {
    while (tracker.inflight.size) {
      if (Date.now() > end) return giveUp();
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
    const before = tracker.started;
    await frames(page);
    if (!tracker.inflight.size && tracker.started === before) return true;
    if (Date.now() > end) return giveUp();
  }
}
