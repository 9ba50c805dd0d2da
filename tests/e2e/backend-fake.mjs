// Answers some of the page's commands and events in the browser instead of the console, for the
// states a test needs (a paired console, a sync under way, notifications of a signed-in person).
// Every command not answered here goes on to the real console behind --serve.

// `answers` maps a command name to a function of its arguments giving its answer, or throwing a
// sentence (the refusal). Each call is recorded in `calls` as [name, args].
export async function fakeCommands(page, answers) {
  const calls = [];
  await page.route(/\/invoke\/[^/?]+/, async (route) => {
    const name = decodeURIComponent(new URL(route.request().url()).pathname.slice('/invoke/'.length));
    const answer = answers[name];
    if (!answer) return route.continue();
    let args = {};
    try {
      args = JSON.parse(route.request().postData() || '{}');
    } catch {
      args = {};
    }
    calls.push([name, args]);
    try {
      const value = await answer(args);
      return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(value ?? null) });
    } catch (sentence) {
      return route.fulfill({ status: 400, contentType: 'application/json', body: JSON.stringify(String(sentence)) });
    }
  });
  return calls;
}

// The page's event stream from the test: each time the page's EventSource connects it gets the
// events queued since, then the stream ends and the page connects again 50 ms later.
export async function fakeEvents(page) {
  const queue = [];
  await page.route(/\/events\?/, (route) => {
    const body = ['retry: 50\n\n', ...queue.splice(0).map(([name, payload]) =>
      `event: ${name}\ndata: ${JSON.stringify(payload ?? null)}\n\n`)].join('');
    return route.fulfill({ status: 200, contentType: 'text/event-stream', body });
  });
  return {
    send(name, payload) {
      queue.push([name, payload]);
    },
  };
}

// The upload status as the console sends it (`vehicle_sync_status`, the answer of
// `sync_vehicle_entries`, the `vehicle-sync` event): every field, `last_synced_at` the RFC 3339
// text of the newest acceptance or null.
export function syncStatus(fields = {}) {
  return { pending: 0, failed: 0, total: 0, online: true, message: null, last_synced_at: null, ...fields };
}

// A Console Admin signed in on the console, for tests that open Settings or Hardware & Legal. The
// console behind has no one signed in, so the audit log (which needs a session) reads empty here.
const ADMIN = { id: 'op-admin', operator_id: 'op-admin', name: 'Dana Admin', role: 'console_admin', active: true };
export const SIGNED_IN_ADMIN = {
  operator_list: () => [ADMIN],
  operator_current: () => ({ ...ADMIN }),
  audit_list: () => [],
};
