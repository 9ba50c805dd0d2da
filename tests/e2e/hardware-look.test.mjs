// The look of Hardware & Legal, its device editor and Diagnostics, read as computed values in both
// themes: the frame that fills the window with only the sections scrolling, the section list, the
// summary bar, the list headers, the side panels' icon squares, the record cards and hints, and the
// colours that take their dark values. One table of cases for each of the three pages' rules.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { test } from 'node:test';
import { isDeepStrictEqual } from 'node:util';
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

// The summary bar of the page in `view` whose name is `nameId`, read in the page.
function summaryBar([view, nameId]) {
  const bar = document.querySelector(`${view} .settings-summary`);
  const icon = bar && bar.querySelector('.settings-summary-icon');
  const name = document.getElementById(nameId);
  const stats = bar ? [...bar.querySelectorAll('.settings-figure')] : [];
  const crumbs = document.querySelector(`${view} .settings-crumbs`);
  const current = crumbs && crumbs.querySelector('.settings-crumb-current');
  const st = (e) => getComputedStyle(e);
  const value = (e) => st(e.querySelector('.settings-figure-value'));
  return {
    padding: bar ? st(bar).padding : null,
    icon: icon ? [icon.offsetWidth, icon.offsetHeight, st(icon).backgroundColor, st(icon).color] : null,
    name: [SORA_TEST.test(st(name).fontFamily), st(name).fontSize, st(name).fontWeight],
    stats: stats.length,
    hairlines: [...new Set(stats.map((e) => `${st(e).borderLeftWidth} ${st(e).borderLeftStyle} ${st(e).borderLeftColor}`))],
    values: [...new Set(stats.map((e) => `${SORA_TEST.test(value(e).fontFamily) ? 'Sora' : value(e).fontFamily} ${value(e).fontSize} ${value(e).color}`))],
    labels: [...new Set(stats.map((e) => `${st(e.querySelector('.settings-figure-label')).fontSize} ${st(e.querySelector('.settings-figure-label')).color}`))],
    crumbs: crumbs ? [crumbs.textContent, st(crumbs).fontSize, st(crumbs).color] : null,
    current: current ? [current.textContent, st(current).color, st(current).fontWeight] : null,
    // the figures of the page's cards (Settings' saved-data counts) are in the display face too
    counts: [...new Set([...document.querySelectorAll(`${view} .settings-figures .settings-figure-value`)]
      .map((e) => SORA_TEST.test(st(e).fontFamily)))],
  };
}

const summaryLook = (t, stats, crumbs, current, counts) => ({
  padding: '16px 24px', icon: [44, 44, t.pale, t.primary], name: [true, '18px', '700'], stats,
  hairlines: [`1px solid ${t.border}`], values: [`Sora 15px ${t.ink}`], labels: [`12px ${t.muted}`],
  crumbs: [crumbs, '13px', t.muted], current: [current, t.ink, '600'], counts,
});

// Shows Settings in the page and waits for its summary to be drawn.
const showSettings = (page) => page.evaluate(async () => (await import('/core/shell.js')).showView('settings'))
  .then(() => page.waitForFunction(() => document.getElementById('summary-tools').textContent !== '-'));

// Each case: the width, what to open, what to read (in the page) and what each theme must give.
const STYLE_CASES = [
  {
    name: 'the page fills the window and only the sections column scrolls',
    width: 1400,
    read: () => {
      const column = document.querySelector('#hardware-page .settings-sections');
      const layout = document.querySelector('#hardware-page .settings-layout');
      const style = column && getComputedStyle(column);
      return {
        pageScrolls: document.documentElement.scrollHeight > innerHeight,
        appHeight: document.querySelector('.app').offsetHeight === Math.round(innerHeight / pageZoom()),
        columnScrolls: !!column && column.scrollHeight > column.clientHeight,
        column: style ? [style.overflowY, style.scrollbarWidth, style.rowGap, style.paddingBottom] : null,
        layout: layout ? [getComputedStyle(layout).gridTemplateColumns.split(' ')[0], getComputedStyle(layout).columnGap] : null,
      };
    },
    expect: () => ({ pageScrolls: false, appHeight: true, columnScrolls: true, column: ['auto', 'none', '24px', '24px'], layout: ['224px', '24px'] }),
  },
  {
    name: 'under 900 pixels the layout is one column and the section list a row without its title',
    width: 800,
    read: () => {
      const nav = document.getElementById('hw-nav');
      return {
        columns: getComputedStyle(document.querySelector('#hardware-page .settings-layout') || document.body).gridTemplateColumns.split(' ').length,
        nav: [getComputedStyle(nav).flexDirection, getComputedStyle(nav).flexWrap],
        title: nav.querySelector('.card-title') ? getComputedStyle(nav.querySelector('.card-title')).display : 'missing',
      };
    },
    expect: () => ({ columns: 1, nav: ['row', 'wrap'], title: 'none' }),
  },
  {
    name: 'the section list: an upper-case 12px muted title, 40-pixel links, the active one a white box',
    width: 1400,
    read: () => {
      const title = document.querySelector('#hw-nav > .card-title');
      const links = [...document.querySelectorAll('#hw-nav .hw-nav-link')];
      const active = document.querySelector('#hw-nav .hw-nav-link.is-active');
      const s = getComputedStyle(active);
      const icon = links[0].querySelector('.ui-icon');
      return {
        title: title ? [getComputedStyle(title).textTransform, getComputedStyle(title).fontSize, getComputedStyle(title).color] : null,
        // A name too long for one line wraps; every other link is 40 pixels high.
        heights: [...new Set(links.filter((link) => link.textContent !== 'Sign-In and Approval Rules').map((link) => link.offsetHeight))],
        minHeight: getComputedStyle(links[0]).minHeight,
        linkFont: getComputedStyle(links[0]).fontSize,
        icons: links.every((link) => link.querySelector('.ui-icon')) && icon ? [getComputedStyle(icon).width, getComputedStyle(icon).height] : null,
        active: [s.backgroundColor, `${s.borderTopWidth} ${s.borderTopStyle} ${s.borderTopColor}`, s.borderLeftColor, s.color, s.fontWeight, s.boxShadow],
      };
    },
    expect: (t) => ({
      title: ['uppercase', '12px', t.muted], heights: [40], minHeight: '40px', linkFont: '14px', icons: ['16px', '16px'],
      active: [t.white, `1px solid ${t.border}`, t.border, t.primary, '600', t.shadow],
    }),
  },
  {
    name: 'the summary bar: the icon square, the name in Sora 18px, stats after a hairline in Sora; the breadcrumb above',
    width: 1400,
    read: summaryBar,
    arg: ['#hardware-view', 'hw-sum-name'],
    expect: (t) => summaryLook(t, 5, 'Control Console › Settings › Hardware & Legal', 'Hardware & Legal', []),
  },
  {
    name: 'Settings\' summary bar is drawn as Hardware & Legal\'s',
    width: 1400,
    open: showSettings,
    read: summaryBar,
    arg: ['#settings-view', 'summary-name'],
    expect: (t) => summaryLook(t, 6, 'Control Console › Settings', 'Settings', [true]),
  },
  ...[1400, 800].map((width) => ({
    name: `at ${width} pixels a row's "⋯" sits beside its name, which keeps one line`,
    width,
    read: () => [...document.querySelectorAll('#hw-device-body tr.ra-row')].map((row) => {
      const trigger = row.cells[0].querySelector('.ra-trigger').getBoundingClientRect();
      const name = row.cells[0].querySelector('strong');
      const words = name.getBoundingClientRect();
      return [name.textContent, name.getClientRects().length, trigger.right <= words.left,
        Math.abs((trigger.top + trigger.bottom) / 2 - (words.top + words.bottom) / 2) < 4];
    }),
    expect: () => [['Simulation - Weighbridge', 1, true, true], ['Simulation - Weigh Scale', 1, true, true]],
  })),
  {
    name: 'a list header joined to its table has 36-pixel search boxes like its filters',
    width: 1400,
    read: () => [...document.querySelectorAll('#hardware-page .list-header')]
      .filter((header) => header.nextElementSibling && header.nextElementSibling.classList.contains('table-card'))
      .map((header) => [header.querySelector('.list-search').offsetHeight, header.querySelector('.select-trigger').offsetHeight]),
    // Hardware, Protocol Profiles, Operators, Hardware Seals and the Audit Log.
    expect: () => [[36, 36], [36, 36], [36, 36], [36, 36], [36, 36]],
  },
  {
    name: 'a list section has no card of its own: its title on the page, only the list\'s boxes drawn; rules and About stay cards',
    width: 1400,
    read: () => ['hw-sec-devices', 'hw-sec-profiles', 'hw-operators', 'hw-rules', 'hw-about', 'hw-sec-seals', 'hw-audit'].map((id) => {
      const section = document.getElementById(id);
      const s = getComputedStyle(section);
      const title = section.querySelector('.up-section-title, .card-title');
      return [id, s.borderTopWidth, s.boxShadow !== 'none', s.backgroundColor, title.closest('.card') === section,
        !!section.querySelector('.list-header + .table-card')];
    }),
    expect: (t) => [
      ['hw-sec-devices', '0px', false, 'rgba(0, 0, 0, 0)', false, true],
      ['hw-sec-profiles', '0px', false, 'rgba(0, 0, 0, 0)', false, true],
      ['hw-operators', '0px', false, 'rgba(0, 0, 0, 0)', false, true],
      ['hw-rules', '1px', true, t.white, true, false],
      ['hw-about', '1px', true, t.white, true, false],
      ['hw-sec-seals', '0px', false, 'rgba(0, 0, 0, 0)', false, true],
      ['hw-audit', '0px', false, 'rgba(0, 0, 0, 0)', false, true],
    ],
  },
  {
    name: 'the pager is a card 12 pixels under its table in a section (the Hardware list; Protocol Profiles has none here)',
    width: 1400,
    read: () => [...document.querySelectorAll('#hardware-page .tc-pager')].filter((pager) => !pager.hidden).map((pager) => {
      const table = pager.previousElementSibling;
      return [pager.closest('.hw-section').id, table.classList.contains('table-card'),
        Math.round((pager.getBoundingClientRect().top - table.getBoundingClientRect().bottom) / pageZoom())];
    }),
    expect: () => [['hw-sec-devices', true, 12]],
  },
  {
    name: 'the hardware editor\'s icon square is amber; other side panels keep pale primary',
    width: 1400,
    open: openEditor,
    read: () => {
      const s = getComputedStyle(document.getElementById('slidePanelIcon'));
      return [s.width, s.backgroundColor, s.color];
    },
    expect: (t) => ['40px', t.amberBg, t.amber],
  },
  {
    name: 'Diagnostics\' icon square stays pale primary',
    width: 1400,
    open: (page) => openDiagnostics(page),
    read: () => {
      const s = getComputedStyle(document.getElementById('slidePanelIcon'));
      return [s.backgroundColor, s.color];
    },
    expect: (t) => [t.pale, t.primary],
  },
  {
    name: 'record cards: 18 by 22 pixels of padding, a faint shadow, titles in Sora 16px bold',
    width: 1400,
    open: (page) => openDiagnostics(page),
    read: () => [...document.querySelectorAll('#slidePanelBody .hw-card')].map((card) => {
      const title = card.querySelector('.hw-card-title');
      return [getComputedStyle(card).padding, getComputedStyle(card).boxShadow !== 'none',
        SORA_TEST.test(getComputedStyle(title).fontFamily), getComputedStyle(title).fontSize, getComputedStyle(title).fontWeight];
    }).filter((row, index, rows) => rows.findIndex((other) => String(other) === String(row)) === index),
    expect: () => [['18px 22px', true, true, '16px', '700']],
  },
  {
    name: 'the Material Preparation squares, good text and the bad count take their dark values',
    width: 1400,
    read: () => {
      const holder = document.getElementById('hardware-page');
      holder.insertAdjacentHTML('beforeend', '<div id="probe"><button class="prep-square"></button><button class="prep-square is-wait"></button>'
        + '<button class="prep-square is-held"></button><span class="is-good">ok</span><span class="hw-bad">1 bad</span>'
        + '<span class="prep-option is-done">done</span></div>');
      const s = (sel) => getComputedStyle(document.querySelector(`#probe ${sel}`));
      const seen = {
        square: [s('.prep-square').backgroundColor, s('.prep-square').color],
        wait: s('.is-wait').backgroundColor, held: s('.is-held').backgroundColor,
        good: s('.is-good').color, bad: s('.hw-bad').color, done: s('.prep-option').borderTopColor,
      };
      document.getElementById('probe').remove();
      return seen;
    },
    expect: (t, theme) => (theme === 'light'
      ? { square: ['rgb(219, 234, 254)', 'rgb(30, 58, 138)'], wait: 'rgb(254, 243, 199)', held: 'rgb(254, 226, 226)', good: 'rgb(22, 163, 74)', bad: 'rgb(239, 68, 68)', done: 'rgb(22, 163, 74)' }
      : { square: ['rgba(59, 129, 222, 0.18)', 'rgb(125, 151, 239)'], wait: 'rgba(222, 189, 59, 0.18)', held: 'rgba(222, 59, 59, 0.18)', good: 'rgb(113, 244, 161)', bad: 'rgb(244, 127, 127)', done: 'rgba(59, 222, 119, 0.42)' }),
  },
  {
    name: 'colours beyond the tokens take their dark values; the tooltip bubble stays the same in both themes',
    width: 1400,
    read: () => {
      const holder = document.getElementById('hardware-page');
      holder.insertAdjacentHTML('beforeend', '<div id="probe"><button class="btn btn-primary">Save</button>'
        + '<input type="checkbox" checked><span class="pk-day is-selected">3</span><span class="home-stat home-stat--in"></span>'
        + '<span class="home-stat home-stat--out"></span><div class="settings-progress is-done"><span class="settings-progress-bar"></span></div>'
        + '<span class="att-badge is-pdf">PDF</span><span class="att-badge">FILE</span><div class="cam-stage"><p class="cam-status">Live</p></div>'
        + '<span class="ps-state is-alert">Out of paper</span><span class="tooltip-content">Tip</span></div>');
      const s = (sel, part) => getComputedStyle(document.querySelector(`#probe ${sel}`), part);
      const seen = {
        primaryText: s('.btn-primary').color, tick: s('input', '::after').borderBottomColor, day: s('.pk-day').color,
        stats: [s('.home-stat--in').borderLeftColor, s('.home-stat--out').borderLeftColor],
        doneBar: s('.settings-progress-bar').backgroundColor,
        badges: [s('.att-badge.is-pdf').backgroundColor, s('.att-badge:not(.is-pdf)').backgroundColor, s('.att-badge').color],
        camera: [s('.cam-stage').backgroundColor, s('.cam-status').color], printerAlert: s('.ps-state').color,
        bubble: [s('.tooltip-content').backgroundColor, s('.tooltip-content').color],
      };
      document.getElementById('probe').remove();
      return seen;
    },
    expect: (t, theme) => (theme === 'light'
      ? {
        primaryText: 'rgb(255, 255, 255)', tick: 'rgb(255, 255, 255)', day: 'rgb(255, 255, 255)',
        stats: ['rgb(16, 185, 129)', 'rgb(245, 158, 11)'], doneBar: 'rgb(16, 185, 129)',
        badges: ['rgb(220, 38, 38)', 'rgb(100, 116, 139)', 'rgb(255, 255, 255)'],
        camera: ['rgb(15, 23, 42)', 'rgb(229, 231, 235)'], printerAlert: 'rgb(239, 68, 68)',
        bubble: ['rgb(33, 37, 60)', 'rgb(255, 255, 255)'],
      }
      : {
        primaryText: 'rgb(244, 246, 249)', tick: 'rgb(244, 246, 249)', day: 'rgb(244, 246, 249)',
        stats: ['rgba(59, 222, 168, 0.42)', 'rgba(222, 161, 59, 0.42)'], doneBar: 'rgb(111, 246, 201)',
        badges: ['rgba(222, 59, 59, 0.42)', 'rgb(83, 102, 125)', 'rgb(244, 246, 249)'],
        camera: ['rgb(26, 33, 42)', 'rgb(230, 234, 239)'], printerAlert: 'rgb(244, 127, 127)',
        bubble: ['rgb(33, 37, 60)', 'rgb(255, 255, 255)'],
      }),
  },
];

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
  {
    name: 'Find Settings is a button of the sheets: at least 32 pixels high, 6 by 12 pixels of padding, 12px semi-bold',
    width: 1400,
    open: openEditor,
    read: () => {
      const button = document.getElementById('hwe-find');
      const s = getComputedStyle(button);
      return [s.padding, s.fontSize, s.fontWeight, Math.round(button.getBoundingClientRect().height / pageZoom()) >= 32];
    },
    expect: () => ['6px 12px', '12px', '600', true],
  },
  {
    name: 'the titles of the four parts are section titles: Sora 16px bold',
    width: 1400,
    open: openEditor,
    read: () => [...document.querySelectorAll('#hw-editor .hw-part-title')].map((title) => {
      const s = getComputedStyle(title);
      return [title.firstChild.textContent, SORA_TEST.test(s.fontFamily), s.fontSize, s.fontWeight];
    }),
    expect: () => [['Device', true, '16px', '700'], ['Connection', true, '16px', '700'], ['Reading', true, '16px', '700'], ['Legal', true, '16px', '700']],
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

// Lengths as whole pixels: under the page zoom a 1-pixel border reads 1.11111px and 224px 223.993px.
function wholePixels(value) {
  if (typeof value === 'string') return value.replace(/(\d+\.\d+)px/g, (_, n) => `${Math.round(Number(n))}px`);
  if (Array.isArray(value)) return value.map(wholePixels);
  if (value && typeof value === 'object') return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, wholePixels(v)]));
  return value;
}

// Runs every case in both themes and lists each one whose values differ, with what was seen.
async function runCases(cases) {
  const differing = [];
  for (const theme of ['light', 'dark']) {
    // The cases that only read the page share one page per width; one that opens a panel has its own.
    const shared = new Map();
    for (const spec of cases) {
      let opened = spec.open ? null : shared.get(spec.width);
      if (!opened) {
        opened = await openAt(spec.width, theme);
        await opened.page.evaluate((source) => { window.SORA_TEST = new RegExp(source); }, SORA.source);
        if (spec.open) await spec.open(opened.page);
        else shared.set(spec.width, opened);
      }
      const { page, errors } = opened;
      const seen = wholePixels(await page.evaluate(spec.read, spec.arg));
      const expected = spec.expect(TOKENS[theme], theme);
      if (!isDeepStrictEqual(seen, expected)) differing.push({ theme, case: spec.name, seen, expected });
      assert.deepEqual(errors, [], `${theme}: ${spec.name}`);
      if (spec.open) await page.close();
    }
    for (const { page } of shared.values()) await page.close();
  }
  assert.deepEqual(differing, []);
}

test('Hardware & Legal and Diagnostics follow the sheets\' frame, lists, panels and colours in both themes', () =>
  runCases(STYLE_CASES));

test('the device editor\'s port hint is a plain hint, Find Settings a button and the parts\' titles section titles of the sheets, in both themes', () => runCases(EDITOR_CASES));

test('Diagnostics\' connection messages are drawn as messages in both themes', () => runCases(DIAGNOSTICS_CASES));

test('screenshots of the page, the editor and Diagnostics in both themes, wide and narrow', async () => {
  for (const theme of ['light', 'dark']) {
    for (const width of [1400, 800]) {
      const { page } = await openAt(width, theme);
      await page.screenshot({ path: join(out, `hardware-look-page-${width}-${theme}.png`), animations: 'disabled' });
      await openEditor(page);
      await page.screenshot({ path: join(out, `hardware-look-editor-${width}-${theme}.png`), animations: 'disabled' });
      await page.evaluate(() => window.Dravenley.closeSlidePanel());
      await openDiagnostics(page, { device_id: 'bench-1', state: 'error', message: 'The port could not be opened.', notes: ['Check the cable.'] });
      await page.screenshot({ path: join(out, `hardware-look-diagnostics-${width}-${theme}.png`), animations: 'disabled' });
      await page.close();
    }
  }
});
