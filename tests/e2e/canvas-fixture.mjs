// Bundles a page of canvas pieces from tests/e2e/fixtures with the canvas's own esbuild (never
// shipped): answers the script and the stylesheet its imports bring.
import { execFileSync } from 'node:child_process';
import { call, enterTwice, startConsole, startTestServer } from './harness.mjs';

const repo = new URL('../../', import.meta.url).pathname;

export async function bundleCanvasFixture(file) {
  execFileSync(`${repo}scripts/npm-ci`, [`${repo}canvas`], { stdio: ['ignore', 'ignore', 'inherit'] });
  const { build } = await import(`${repo}canvas/node_modules/esbuild/lib/main.js`);
  const built = await build({
    entryPoints: [`${repo}tests/e2e/fixtures/${file}`], bundle: true, write: false, format: 'iife', outdir: '/bundle',
    jsx: 'automatic', define: { 'process.env.NODE_ENV': '"production"' }, logLevel: 'warning', nodePaths: [`${repo}canvas/node_modules`],
  });
  const text = (ending) => (built.outputFiles.find((output) => output.path.endsWith(ending)) || { text: '' }).text;
  return { script: text('.js'), style: text('.css') };
}

// The test server with the approvals organization and a console linked to it, an operator signed in:
// the lot canvas's browser tests start from here.
export async function startLinkedConsole(started) {
  started.server = await startTestServer({ seed: `${repo}tests/e2e/fixtures/approvals-organization.json` });
  started.console = await startConsole();
  await call(started.console, 'set_server', { server: started.server.url });
  await call(started.console, 'connect_station', { authCode: 'DEMO-GATE-CONSOLE' });
  await call(started.console, 'operator_refresh');
  await call(started.console, 'operator_sign_in', { pin: '112233' });
}

// Each card's face: the chip's icon and label, the head's icon (the tab's), whether its square is
// tinted as the tab is, the title, and the side handles marked as linked (null: no side handles).
export const cardFaces = (page, within = '') => page.evaluate((scope) => Object.fromEntries([...document.querySelectorAll(`${scope} .react-flow__node`)].map((element) => {
  const iconOf = (box) => [...(box?.querySelector('.ui-icon')?.classList || [])].find((name) => name.startsWith('ui-icon--'))?.slice(9) ?? null;
  const chip = element.querySelector('.rf-card-status');
  const square = element.querySelector('.rf-card-head .rf-card-head-icon');
  const tab = element.querySelector('.rf-card-tab');
  const sides = [...element.querySelectorAll('.react-flow__handle')].filter((handle) => handle.dataset.handleid !== 'out');
  return [element.dataset.id, {
    chip: chip ? [iconOf(chip), chip.textContent] : null,
    head: square ? [iconOf(square), iconOf(square) === iconOf(tab), getComputedStyle(square).backgroundColor === getComputedStyle(tab).backgroundColor,
      element.querySelector('.rf-card-head .rf-card-title')?.textContent] : null,
    linked: sides.length ? sides.filter((handle) => handle.classList.contains('is-linked')).map((handle) => handle.dataset.handleid).join(' ') : null,
  }];
})), within);

// The ways a person presses the focused control once and then again at once, each as one gesture:
// Enter twice (the test is the person pressing, 50 ms or 300 ms apart), Enter held down until it
// repeats, and a double click of the mouse at the control's middle (`control`: a selector).
export const TWO_PRESSES = [
  ['Enter twice, 50 ms apart', (page) => enterTwice(page, 50)],
  ['Enter twice, 300 ms apart', (page) => enterTwice(page, 300)],
  ['Enter held down', async (page) => {
    await page.keyboard.down('Enter');
    for (let repeat = 0; repeat < 6; repeat += 1) await page.keyboard.down('Enter');
    await page.keyboard.up('Enter');
  }],
  ['a double click', async (page, control) => {
    const box = await page.locator(control).boundingBox();
    await page.mouse.dblclick(box.x + box.width / 2, box.y + box.height / 2);
  }],
];

// Focuses the control (without scrolling: the board's box would move under it), as a person does
// with Tab: a focus moved within the double-click time of the last press takes no key until that
// time is over (the page's sign: data-focus-guard on the root), so the next press waits for it.
export async function focusOn(page, control) {
  await page.waitForFunction((selector) => {
    const element = document.querySelector(selector);
    element?.focus({ preventScroll: true });
    return !!element && document.activeElement === element;
  }, control);
  await page.waitForFunction(() => !document.documentElement.hasAttribute('data-focus-guard'));
}

// How a control held while its call runs shows: busy and unusable by its marks, with the disabled
// look, yet not disabled (it keeps the focus), and whether it has the focus.
export const heldState = (page, control) => page.$eval(control, (element) => ({
  focused: document.activeElement === element, disabled: element.disabled, unusable: element.getAttribute('aria-disabled'),
  busy: element.getAttribute('aria-busy'), opacity: getComputedStyle(element).opacity, cursor: getComputedStyle(element).cursor,
}));
export const HELD = { focused: true, disabled: false, unusable: 'true', busy: 'true', opacity: '0.5', cursor: 'default' };
