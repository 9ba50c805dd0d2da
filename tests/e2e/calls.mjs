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
  const tracker = { inflight: new Set(), calls: [] };
  page.on('request', (request) => {
    const name = commandOf(request);
    if (name === null) return;
    if (awaited(name)) tracker.inflight.add(request);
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

export const frames = (page) => page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));

// Waits until no awaited call is on its way and two frames have passed with no call started; false
// when the page is still busy after 30 s.
export async function settleCalls(page, tracker) {
  const end = Date.now() + 30000;
  for (;;) {
    while (tracker.inflight.size) {
      if (Date.now() > end) return false;
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
    const before = tracker.calls.length;
    await frames(page);
    if (!tracker.inflight.size && tracker.calls.length === before) return true;
  }
}
