// What the browser tests share: the real console serving its bridge on a free loopback port, with
// a data folder of the test's own, and Debian's Chromium (its headless shell) driven by playwright-core.
import { spawn } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import { createInterface } from 'node:readline';
import { after, before } from 'node:test';

export const programs = {
  console: process.env.CONSOLE_PROGRAM,
  // The hardware-test build runs devices and simulators without anyone signed in.
  hardwareTest: process.env.HARDWARE_TEST_PROGRAM,
  // The stand-in for the organization's server (tests/server), seeded with its demo organization.
  testServer: process.env.TEST_SERVER_PROGRAM,
};
export const out = process.env.E2E_OUT || tmpdir();

// Chromium's own output (its launch line, what it writes on stderr, how its process ended) goes to
// a file per test file beside the screenshots, so a browser that ends under a run can be told
// apart from a page that failed. playwright-core reads these at load, hence the late import.
const browserLog = process.env.E2E_OUT
  ? join(out, 'browser-logs', `${basename(process.argv[1] || 'e2e', '.mjs')}.log`) : null;
if (browserLog) {
  mkdirSync(join(out, 'browser-logs'), { recursive: true });
  process.env.DEBUG = [process.env.DEBUG, 'pw:browser'].filter(Boolean).join(',');
  process.env.DEBUG_FILE = browserLog;
}
const { chromium } = await import('playwright-core');

// Starts `PROGRAM --serve 127.0.0.1:0` on a fresh data folder holding `station` (the station
// settings, as an object) when given, or on the folder `data` the caller owns and removes (a
// console started again on the same data), with `env` added to its environment. Resolves once
// the bridge prints its address.
export async function startConsole({ station, program = programs.console, data: given, env } = {}) {
  if (!program) throw new Error('no program named (run through tests/e2e/run.sh)');
  const data = given || mkdtempSync(join(tmpdir(), 'e2e-console-'));
  if (station) writeFileSync(join(data, 'station.json'), JSON.stringify(station));
  const child = spawn(program, ['--data-dir', data, '--serve', '127.0.0.1:0'], {
    stdio: ['ignore', 'pipe', 'pipe'], env: env ? { ...process.env, ...env } : process.env,
  });
  let stderr = '';
  child.stderr.on('data', (chunk) => (stderr += chunk));
  // A console that has not printed its address in two minutes is a fault: it is ended and the test fails.
  let silent;
  const line = await new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    lines.once('line', resolve);
    child.once('error', reject);
    child.once('exit', (code) => reject(new Error(`the console ended (${code}) before serving: ${stderr}`)));
    silent = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`the console printed no address in 120 s: ${stderr}`));
    }, 120000);
  }).finally(() => clearTimeout(silent));
  const match = /^bridge: (http:\/\/127\.0\.0\.1:\d+)\/\?token=([0-9a-f]{64})$/.exec(line);
  if (!match) throw new Error(`unexpected first line: ${line}`);
  const [, origin, token] = match;
  return {
    origin,
    token,
    url: `${origin}/?token=${token}`,
    async stop() {
      if (child.exitCode === null) {
        const ended = new Promise((resolve) => child.once('exit', resolve));
        child.kill('SIGTERM');
        // A console that has not ended 20 s after SIGTERM is a fault to look into, not a reason
        // for the whole run to wait until its time-out: say so and end it.
        const late = setTimeout(() => {
          process.stderr.write(`the console (pid ${child.pid}) had not ended 20 s after SIGTERM; killing it\n`);
          child.kill('SIGKILL');
        }, 20000);
        await ended;
        clearTimeout(late);
      }
      if (!given) rmSync(data, { recursive: true, force: true });
    },
  };
}

// How long a wait for a page's state may take before the test fails.
export const WAIT_MS = 90000;

// A headless Chromium with a profile of its own; close() removes it.
// Notes when each Enter or Space press reaches the page, before any listener of the page's own may
// stop it, so a test that presses twice can tell how far apart the page got the two.
function notePresses() {
  window.addEventListener('keydown', (event) => {
    if (!event.isTrusted || event.repeat || (event.key !== 'Enter' && event.key !== ' ')) return;
    (window.e2ePresses = window.e2ePresses || []).push(performance.now());
  }, true);
}

// Enter twice, `ms` apart on the person's clock: the second press is made `ms` after the first was
// made, however long the page took over the first. Answers how far apart the two reached the page:
// a loaded machine can still keep them further apart than one gesture, and a test then presses again.
export async function enterTwice(page, ms) {
  await page.evaluate(() => { window.e2ePresses = []; });
  const made = Date.now();
  await page.keyboard.press('Enter');
  const left = ms - (Date.now() - made);
  if (left > 0) await new Promise((resolve) => setTimeout(resolve, left));
  await page.keyboard.press('Enter');
  const times = await page.evaluate(() => window.e2ePresses || []);
  return times.length >= 2 ? times[times.length - 1] - times[times.length - 2] : Infinity;
}

// Two presses further apart than this reached the page as two gestures (the desktop's double-click
// time, 500 ms, less a margin).
export const ONE_GESTURE_MS = 480;

// Runs `attempt` (set up, press, read what came) until its presses reached the page as one gesture:
// `attempt` answers the gap enterTwice gave, or nothing for a way of pressing that has none. `what`
// names the case when the machine never let them through in time.
export async function asOneGesture(what, attempt) {
  for (let tries = 1; ; tries += 1) {
    const gap = await attempt();
    if (!(gap >= ONE_GESTURE_MS)) return;
    if (tries === 8) throw new Error(`${what}: the two presses never reached the page within ${ONE_GESTURE_MS} ms of each other`);
  }
}

// A person's pause between two presses at one spot: waits until the double-click time of the last
// pointer press is over (the page's sign: data-click-time on the root), so that the next click
// there is a press of its own, not the second half of a double click. Only for a click a person
// makes as a separate press where the previous one was (a button that now reads otherwise, the
// next screen's Back at the same place); never between the two clicks of a double click.
export async function clickTimeOver(page) {
  await page.waitForFunction(() => !document.documentElement.hasAttribute('data-click-time'));
}

// The same for Enter or Space: a person's pause between two key presses on one control, once the
// double-click time of the first is over (the page's sign: data-focus-guard on the root).
export async function keyTimeOver(page) {
  await page.waitForFunction(() => !document.documentElement.hasAttribute('data-focus-guard'));
}

// Chromium's headless shell: the same engine as the browser, without the browser's own window
// layer, so a page costs a tenth less CPU (the browser suite is bound by CPU on a small machine).
export async function startBrowser() {
  const profile = mkdtempSync(join(tmpdir(), 'e2e-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium-headless-shell',
    headless: true,
    viewport: { width: 1200, height: 760 },
    args: [
      '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync',
    ],
  });
  // Every wait of a test waits for a state; on a loaded machine a state can take many times longer to
  // come than on a quiet one, so the bound on a wait is wide (it only shortens a failing run).
  context.setDefaultTimeout(WAIT_MS);
  await context.addInitScript(notePresses);
  let closing = false;
  context.on('close', () => {
    if (closing) return;
    // Every later page of this file fails with "Target page, context or browser has been closed";
    // what the browser said last tells why (read a moment later: the log is written behind).
    const at = new Date().toISOString();
    setTimeout(() => {
      const lines = browserLog && existsSync(browserLog)
        ? readFileSync(browserLog, 'utf8').split('\n').filter((line) => !line.includes('dbus/') && !line.includes('<launching>')).slice(-25) : [];
      process.stderr.write(`The browser ended while the tests still used it (${at}).\n`
        + (browserLog ? `Its last lines (${browserLog}):\n${lines.join('\n')}\n` : ''));
    }, 500);
  });
  return {
    context,
    async close() {
      closing = true;
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// Opens the console's page and waits until its start-up has finished; collects the page's errors.
export async function openPage(context, url) {
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  page.on('console', (message) => {
    // A command this console does not have yet answers 404, which the browser logs; the page shows
    // such a list as empty, as it should.
    if (message.type() === 'error' && !message.location().url.includes('/invoke/')) errors.push(message.text());
  });
  await watchCommands(page);
  // The page's requests that failed while it started, told only when the start does not finish.
  const failed = [];
  const noteFailed = (request) => failed.push(`${new URL(request.url()).pathname} ${request.failure()?.errorText}`);
  page.on('requestfailed', noteFailed);
  try {
    await page.goto(url);
    await page.waitForFunction(() => document.documentElement.dataset.ready === 'true');
  } catch (failure) {
    const shows = await page.evaluate(() => ({
      loader: document.getElementById('loader-text')?.textContent ?? null, waiting: window.commandsWaiting,
    })).catch((error) => String(error));
    throw new Error(`the page did not finish its start; it showed ${JSON.stringify(shows)}, requests failed: ${JSON.stringify(failed)}`,
      { cause: failure });
  } finally {
    page.off('requestfailed', noteFailed);
  }
  await noteToasts(page);
  return { page, errors };
}

// Counts, in the page, its commands on their way to the console (openPage does this for its pages;
// call it before the page is opened).
export async function watchCommands(page) {
  await page.addInitScript(() => {
    if (window.commandsOut !== undefined) return;
    window.commandsOut = 0;
    // The names of the commands waiting, for a test that says what a page that did not come waits for.
    window.commandsWaiting = [];
    const send = window.fetch;
    window.fetch = function (input, ...rest) {
      const answer = send.call(window, input, ...rest);
      const address = String(typeof input === 'string' ? input : input.url);
      if (address.includes('/invoke/')) {
        const name = decodeURIComponent(address.split('/invoke/')[1] || '');
        window.commandsOut += 1;
        window.commandsWaiting.push(name);
        const done = () => {
          window.commandsOut -= 1;
          window.commandsWaiting.splice(window.commandsWaiting.indexOf(name), 1);
        };
        // Answered once its body is read: the page reads the body before it acts on the answer.
        answer.then((response) => response.clone().text()).then(done, done);
      }
      return answer;
    };
  });
}

// Lets the page finish what the last action set off, before a check that something did NOT happen:
// two frames (its redraws and the effects after them have run) and a task, again until no command
// the page sent is waiting for its answer (counted when watchCommands was called for the page).
export async function settled(page) {
  for (const end = Date.now() + WAIT_MS; ;) {
    const quiet = await page.evaluate(() => new Promise((resolve) => {
      requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(() => resolve(!window.commandsOut), 0)));
    }));
    if (quiet) return;
    if (Date.now() > end) throw new Error(`the page's commands were not answered in ${WAIT_MS} ms`);
  }
}

// The station settings of the built-in simulators: a weighbridge and a weigh scale.
export function simulatorStation({ enabled = true, names = ['Simulation - Weighbridge', 'Simulation - Weigh Scale'] } = {}) {
  return {
    devices: {
      schema_version: 1,
      primary_scale: '6f1c2a4e-0b7d-4c55-9a3e-2d8f5b6c7a10',
      prep_scale: '0c9e8d7b-6a5f-4e3d-8c2b-1a0f9e8d7c6b',
      devices: [
        {
          id: '6f1c2a4e-0b7d-4c55-9a3e-2d8f5b6c7a10', name: names[0], device_type: 'scale', enabled,
          connection: 'simulator', simulator: { interval_ms: 100, seed: 24301 },
        },
        {
          id: '0c9e8d7b-6a5f-4e3d-8c2b-1a0f9e8d7c6b', name: names[1], device_type: 'weigh_scale', enabled,
          connection: 'simulator', implied_decimals: 3,
          simulator: { interval_ms: 100, seed: 24301, indicator: { capacity: '600', division: '0.001' } },
        },
      ],
    },
  };
}

// The built-in simulators with the simulator printer as the ticket printer, printing by itself.
export const PRINTER_SIMULATOR_ID = '3a7d9c1e-5b2f-4e8a-9d6c-7f1e2a3b4c5d';
export function simulatorStationWithPrinter() {
  const base = simulatorStation();
  base.devices.devices.push({
    id: PRINTER_SIMULATOR_ID, name: 'Simulation - Printer', device_type: 'printer', enabled: true, connection: 'simulator',
    printer: { paper: '80', cutter: true, target: '', timeout_ms: 3000 },
  });
  base.devices.ticket_printer = PRINTER_SIMULATOR_ID;
  base.devices.auto_print = true;
  return base;
}

// One console and one browser for the tests of a file: started before the first test, stopped
// after the last. The returned object's `console` and `browser` are set once started.
export function consoleAndBrowser(options) {
  const both = { console: null, browser: null };
  before(async () => {
    both.console = await startConsole(options);
    both.browser = await startBrowser();
  });
  after(async () => {
    await both.browser?.close();
    await both.console?.stop();
  });
  return both;
}

// Starts `dravenley-test-server --port 0 --seed FILE` (the demo organization unless told), keeping
// its state in the file `state` when given, and resolves with its address once it prints it.
export async function startTestServer({ seed = new URL('../server/demo-organization.json', import.meta.url).pathname, state } = {}) {
  if (!programs.testServer) throw new Error('no test server named (run through tests/e2e/run.sh)');
  const args = ['--port', '0', '--seed', seed, ...(state ? ['--state', state] : [])];
  const child = spawn(programs.testServer, args, { stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (chunk) => (stderr += chunk));
  const line = await new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).once('line', resolve);
    child.once('error', reject);
    child.once('exit', (code) => reject(new Error(`the test server ended (${code}): ${stderr}`)));
  });
  const match = /^test-server: (http:\/\/127\.0\.0\.1:\d+)$/.exec(line);
  if (!match) throw new Error(`unexpected first line: ${line}`);
  return {
    url: match[1],
    // What the server wrote on stderr so far.
    stderr: () => stderr,
    async stop() {
      if (child.exitCode !== null) return;
      const ended = new Promise((resolve) => child.once('exit', resolve));
      child.kill('SIGTERM');
      await ended;
    },
  };
}

// What ./run.sh starts on its data folder `data` (build/run-data there): the test server with the
// demo organization keeping its state in the folder's test-server-state.json, and the console on
// the folder, whose station settings (scripts/simulator-station.json when it has none yet) name the
// server and the demo gate console's auth code. stop() ends the console, then the server; the
// folder stays, so a second start is ./run.sh started again.
export async function startAsRunSh(data) {
  const settings = join(data, 'station.json');
  if (!existsSync(settings)) copyFileSync(new URL('../../scripts/simulator-station.json', import.meta.url), settings);
  const server = await startTestServer({ state: join(data, 'test-server-state.json') });
  const station = JSON.parse(readFileSync(settings, 'utf8'));
  station.server = server.url;
  station.auth_code = 'DEMO-GATE-CONSOLE';
  writeFileSync(settings, JSON.stringify(station));
  const console = await startConsole({ data });
  return {
    server,
    console,
    async stop() {
      await console.stop();
      await server.stop();
    },
  };
}

// What ./run.sh starts, for a file's tests, on a fresh data folder (startAsRunSh); then a browser.
export function asRunShStartsIt() {
  const started = { server: null, console: null, browser: null };
  let data = null;
  let both = null;
  before(async () => {
    data = mkdtempSync(join(tmpdir(), 'e2e-run-data-'));
    both = await startAsRunSh(data);
    started.server = both.server;
    started.console = both.console;
    started.browser = await startBrowser();
  });
  after(async () => {
    await started.browser?.close();
    await both?.stop();
    if (data) rmSync(data, { recursive: true, force: true });
  });
  return started;
}

// A command through the bridge, as the page sends it; a refusal throws its sentence.
export async function call(console, name, args = {}) {
  const response = await fetch(`${console.origin}/invoke/${name}`, {
    method: 'POST',
    headers: { Authorization: `Bearer ${console.token}`, 'Content-Type': 'application/json' },
    body: JSON.stringify(args),
  });
  const text = await response.text();
  let value;
  try {
    value = text ? JSON.parse(text) : null;
  } catch {
    value = text;
  }
  if (!response.ok) throw new Error(String(value));
  return value;
}

// Runs the console's command `name` from the page, as its screens do.
export function invokeIn(page, name, args) {
  return page.evaluate(([n, a]) => window.__DRAVENLEY__.core.invoke(n, a), [name, args || {}]);
}

// Runs the console's command `name` from the page until `check` holds for its answer; fails after
// `timeout` ms. (A page.waitForFunction cannot wait on a command: it takes the promise an async
// function gives for a truthy answer and returns at once.)
export async function invokeUntil(page, name, args, check, { timeout = WAIT_MS, every = 100 } = {}) {
  const end = Date.now() + timeout;
  for (;;) {
    const answer = await invokeIn(page, name, args);
    if (check(answer)) return answer;
    if (Date.now() > end) throw new Error(`${name} did not give the awaited answer in ${timeout} ms: ${JSON.stringify(answer).slice(0, 300)}`);
    await new Promise((resolve) => setTimeout(resolve, every));
  }
}

// Screenshots of the page in the light and the dark theme, as OUT/{prefix}-{name}-{theme}.png (or
// OUT/{prefix}-{theme}.png without a name); the page is left light.
export async function shootThemes(page, prefix, name) {
  const base = name === undefined ? prefix : `${prefix}-${name}`;
  for (const theme of ['light', 'dark']) {
    await page.evaluate((wanted) => {
      if ((document.documentElement.dataset.theme || 'light') !== wanted) window.consoleTheme.toggle();
    }, theme);
    await page.screenshot({ path: join(out, `${base}-${theme}.png`), animations: 'disabled' });
  }
  await page.evaluate(() => {
    if (document.documentElement.dataset.theme === 'dark') window.consoleTheme.toggle();
  });
}

// Waits for the message dialog, checks one of its lines is `text` (or matches it, a RegExp) and
// dismisses it. The wait is long: on a loaded machine a save of large photos takes its time before
// the notice shows.
export async function noticeSays(page, text) {
  try {
    await page.waitForSelector('#noticeModal:not([hidden])', { timeout: 120000 });
  } catch (failure) {
    throw new Error(`no message came to say "${text}"; the page showed ${JSON.stringify(await pageShows(page))}`, { cause: failure });
  }
  const body = await page.evaluate(() => document.getElementById('noticeBody').textContent);
  const says = (line) => (text instanceof RegExp ? text.test(line) : line === text);
  if (!body.split('\n').some(says)) throw new Error(`the message "${body}" does not say "${text}"`);
  await page.click('#noticeOk');
  await page.waitForSelector('#noticeModal', { state: 'hidden' });
}

// What a person sees of the page when a message does not come: the dialog open, what its PIN boxes
// hold, and where the focus is.
function pageShows(page) {
  return page.evaluate(() => {
    const modal = document.getElementById('commonModal');
    const focused = document.activeElement;
    return {
      dialog: modal && !modal.hidden ? document.getElementById('modalTitle').textContent : null,
      pin: [...document.querySelectorAll('#commonModal:not([hidden]) .pin-box')].map((box) => box.value || '_').join(''),
      focus: focused ? [focused.tagName, focused.id, focused.className].filter(Boolean).join(' ') : null,
    };
  }).catch((failure) => String(failure));
}

// Types `pin` into the PIN dialog once its first box has the focus: the dialog puts the focus there
// a frame after it shows, and a key pressed before that reaches no box.
export async function typePin(page, pin) {
  await page.waitForSelector('#commonModal:not([hidden]) .pin-box');
  await page.waitForFunction(() => document.activeElement?.matches('#commonModal:not([hidden]) .pin-box'));
  await page.keyboard.type(pin);
}

// Connects the page's console to the server at `server` with the demo gate console's code and
// signs `pin` in.
export async function connectAndSignIn(page, server, pin) {
  await page.click('#server-edit');
  await page.fill('#server-url', server);
  await page.click('#server-save');
  await page.fill('#auth-code', 'DEMO-GATE-CONSOLE');
  await page.click('#submit');
  await page.waitForFunction(() => !document.getElementById('app-screen').hidden, null, { timeout: 30000 });
  await page.evaluate(() => window.__DRAVENLEY__.core.invoke('operator_refresh', {})).catch(() => null);
  await page.evaluate((p) => window.__DRAVENLEY__.core.invoke('operator_sign_in', { pin: p }), pin);
}

// Chooses the option showing `text` in the kit's dropdown over the select `#id`.
export async function chooseOption(page, id, text) {
  await page.click(`.select-wrapper:has(#${id}) .select-trigger`);
  await page.click(`.select-dropdown.is-open .select-option:text-is("${text}")`);
}

// What a test can leave open on a page that the next test goes on with: the side panel, a dialog, the
// message, a record drawer, the printer's paper, a row menu, a list, and what the canvas puts on the
// page body (its toast stack aside, which stays there empty).
const LEFT_OPEN = [
  '#slidePanel.is-open', '.modal.is-open', '#commonModal:not([hidden])', '#noticeModal:not([hidden])', '.rd-backdrop--open',
  '#paper-sim:not([hidden])', '.ra-menu--open', '.select-dropdown.is-open', '.rf-portal:not(.rf-toasts)',
].join(', ');

// For the tests of a file that share one page, before each: when the test before left anything
// open (it failed half way), the page is loaded afresh, so that the next test starts from the page
// a person opens and one failure fails no other test. Answers what was found open (empty when
// nothing was, and the page is then left as it is).
export async function reopenIfLeftOpen(page) {
  if (!page || page.isClosed()) return [];
  const left = await page.evaluate((selector) => [...document.querySelectorAll(selector)]
    .filter((element) => element.getClientRects().length > 0)
    .map((element) => element.id || String(element.className)), LEFT_OPEN);
  if (!left.length) return left;
  await page.reload();
  await page.waitForFunction(() => document.documentElement.dataset.ready === 'true');
  await noteToasts(page);
  return left;
}

// The canvas's toasts go after a few seconds, and a loaded machine may look only after one has
// gone. noteToasts(page) has the page note every toast's text as it comes; toastShown(page, text)
// waits for a noted toast holding `text` and takes it off the notes (so the same text again needs
// a toast of its own).
export async function noteToasts(page) {
  await page.evaluate(() => {
    if (window.toastsSeen) return;
    window.toastsSeen = [];
    new MutationObserver((records) => {
      for (const record of records) {
        for (const node of record.addedNodes) {
          if (node.nodeType !== 1) continue;
          const texts = node.matches('.rf-toast-text') ? [node] : node.querySelectorAll('.rf-toast-text');
          for (const text of texts) window.toastsSeen.push(text.textContent);
        }
      }
    }).observe(document.documentElement, { childList: true, subtree: true });
  });
}

export function toastShown(page, text) {
  return page.waitForFunction((wanted) => {
    const at = (window.toastsSeen || []).findIndex((seen) => seen.includes(wanted));
    if (at < 0) return false;
    window.toastsSeen.splice(at, 1);
    return true;
  }, text);
}

// Waits until the sections column `column` (Settings, Hardware & Legal) has come to rest with the card
// `cardId` scrolled as near its top as the column allows (the top itself, or the column's end for a
// card too near the end to reach it), lets three more frames pass so that the scroll-follow has seen
// the last position, and answers the ids of the section list's links marked active.
export async function sectionAtRest(page, column, cardId) {
  await page.waitForFunction(([selector, id]) => {
    const box = document.querySelector(selector);
    const card = document.getElementById(id);
    const furthest = Math.min(card.offsetTop - box.offsetTop, box.scrollHeight - box.clientHeight);
    return Math.abs(box.scrollTop - furthest) < 2;
  }, [column, cardId]);
  return page.evaluate(async (selector) => {
    for (let frame = 0; frame < 3; frame += 1) await new Promise((done) => requestAnimationFrame(done));
    return [...document.querySelector(selector).closest('.settings-layout').querySelectorAll('.settings-link.is-active')]
      .map((link) => link.dataset.settingsLink);
  }, column);
}
