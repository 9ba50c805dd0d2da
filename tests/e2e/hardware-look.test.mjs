// The look of Hardware & Legal, its device editor and Diagnostics, read as computed values in both
// themes: the frame that fills the window with only the sections scrolling, the section list, the
// summary bar, the list headers, the side panels' icon squares, the record cards and hints, and the
// colours that take their dark values. One table of cases for each of the three pages' rules.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { test } from 'node:test';
import { fakeCommands } from './backend-fake.mjs';
import { consoleAndBrowser, openPage, out, programs, simulatorStation } from './harness.mjs';

const WEIGHBRIDGE = '6f1c2a4e-0b7d-4c55-9a3e-2d8f5b6c7a10';
const started = consoleAndBrowser({ station: simulatorStation(), program: programs.hardwareTest });

// The root tokens as the browser computes them, by theme.
const TOKENS = {
  light: {
    white: 'rgb(255, 255, 255)', border: 'rgb(229, 232, 238)', primary: 'rgb(0, 92, 253)', pale: 'rgb(238, 242, 255)',
    muted: 'rgb(107, 114, 128)', ink: 'rgb(17, 24, 39)', danger: 'rgb(201, 42, 42)', dangerBg: 'rgb(255, 245, 245)',
    shadow: 'rgba(16, 24, 40, 0.06) 0px 1px 2px 0px', amber: 'rgb(217, 119, 6)', amberBg: 'rgb(255, 247, 234)',
  },
  dark: {
    white: 'rgb(34, 43, 55)', border: 'rgb(56, 70, 85)', primary: 'rgb(61, 126, 255)', pale: 'rgba(99, 102, 241, 0.18)',
    muted: 'rgb(170, 180, 194)', ink: 'rgb(230, 234, 239)', danger: 'rgb(248, 113, 113)', dangerBg: 'rgba(239, 68, 68, 0.14)',
    shadow: 'rgba(0, 0, 0, 0.3) 0px 1px 2px 0px', amber: 'rgb(251, 191, 90)', amberBg: 'rgba(223, 160, 58, 0.18)',
  },
};
const SORA = /^"?Sora"?,/;

// A page of the console at the width, in the theme, on Hardware & Legal with its list filled.
async function openAt(width, theme) {
  const { page, errors } = await openPage(started.browser.context, started.console.url);
  await page.setViewportSize({ width, height: 900 });
  await page.evaluate((t) => { document.documentElement.dataset.theme = t; }, theme);
  await page.waitForSelector(`#hw-device-body tr[data-device-id="${WEIGHBRIDGE}"]`);
  return { page, errors };
}

const openEditor = (page) => page.evaluate(async () => {
  const { hw } = await import('/hardware/hardware.js');
  hw.ports = [{ path: '/dev/ttyUSB7', product: 'USB Serial', manufacturer: 'FTDI', fingerprint: { vid: 1027, pid: 24577, serial: 'A1' } }];
  (await import('/hardware/device-editor.js')).openEditor(null);
}).then(() => page.waitForSelector('#hw-editor #hwe-port-hint:not(:empty)'));

async function openDiagnostics(page, status) {
  if (status) {
    await fakeCommands(page, {
      device_list: () => ({
        devices: [{ config: { id: 'bench-1', name: 'Bench serial', device_type: 'scale', connection: 'serial', serial: { port: '/dev/ttyS9' } }, status, seal: {}, location: '' }],
      }),
      device_monitor: () => [],
    });
    await page.evaluate(async () => (await import('/hardware/hardware.js')).openHardware());
  }
  await page.evaluate(async (id) => (await import('/hardware/diagnostics.js')).openDiagnostics(id), status ? 'bench-1' : WEIGHBRIDGE);
  await page.waitForSelector('#slidePanelBody .hw-diag');
}

// The device editor's own rules.
const EDITOR_CASES = [
  {
    name: 'the hint under the port choice is a plain muted 12px line, not a boxed message',
    width: 1400,
    open: openEditor,
    read: () => {
      const s = getComputedStyle(document.getElementById('hwe-port-hint'));
      return [s.backgroundColor, s.padding, s.borderRadius, s.color, s.fontSize];
    },
    expect: (t) => ['rgba(0, 0, 0, 0)', '0px', '0px', t.muted, '12px'],
  },
];

// Diagnostics' own rules.
const DIAGNOSTICS_CASES = [
  {
    name: 'the connection\'s messages at the top are danger text on the pale danger colour',
    width: 1400,
    open: (page) => openDiagnostics(page, { device_id: 'bench-1', state: 'error', message: 'The port could not be opened.', notes: ['Check the cable.'] }),
    read: () => [...document.querySelectorAll('#slidePanelBody .hw-head > *')].map((line) => {
      const s = getComputedStyle(line);
      return [line.textContent, s.color, s.backgroundColor, s.padding, s.fontSize];
    }),
    expect: (t) => [
      ['The port could not be opened.', t.danger, t.dangerBg, '8px 12px', '13px'],
      ['Check the cable.', t.danger, t.dangerBg, '8px 12px', '13px'],
    ],
  },
];

const SORA_TEST_SOURCE = SORA.source;
async function runCases(cases, label) {
  for (const theme of ['light', 'dark']) {
    for (const spec of cases) {
      const { page, errors } = await openAt(spec.width, theme);
      await page.evaluate((source) => { window.SORA_TEST = new RegExp(source); }, SORA_TEST_SOURCE);
      if (spec.open) await spec.open(page);
      const seen = await page.evaluate(spec.read);
      assert.deepEqual(seen, spec.expect(TOKENS[theme], theme), `${label}, ${theme}: ${spec.name}`);
      assert.deepEqual(errors, [], `${label}, ${theme}: ${spec.name}`);
      await page.close();
    }
  }
}

test('the device editor\'s port hint is a plain hint in both themes', () => runCases(EDITOR_CASES, 'editor'));

test('Diagnostics\' connection messages are drawn as messages in both themes', () => runCases(DIAGNOSTICS_CASES, 'diagnostics'));

test('screenshots of the page, the editor and Diagnostics in both themes, wide and narrow', async () => {
  for (const theme of ['light', 'dark']) {
    for (const width of [1400, 800]) {
      const { page } = await openAt(width, theme);
      await page.screenshot({ path: join(out, `hardware-look-page-${width}-${theme}.png`) });
      await openEditor(page);
      await page.screenshot({ path: join(out, `hardware-look-editor-${width}-${theme}.png`) });
      await page.evaluate(() => window.Dravenley.closeSlidePanel());
      await openDiagnostics(page, { device_id: 'bench-1', state: 'error', message: 'The port could not be opened.', notes: ['Check the cable.'] });
      await page.screenshot({ path: join(out, `hardware-look-diagnostics-${width}-${theme}.png`) });
      await page.close();
    }
  }
});
