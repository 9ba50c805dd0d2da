// The look's fixed rules on a fixture page of the console's sheets (fixture-page.mjs): what each
// window width changes, the whole-page rules, the colours and fonts that stay in both themes, and
// the layers of the pop-ups that a page's own order would not put right.
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { isDeepStrictEqual } from 'node:util';
import { fakeCommands, SIGNED_IN_ADMIN, syncStatus } from './backend-fake.mjs';
import { openFixture } from './fixture-page.mjs';
import { consoleAndBrowser, out, shootThemes } from './harness.mjs';

const started = consoleAndBrowser();

// What the page shows of each piece, as the breakpoints decide it.
const readLayout = (page) => page.evaluate(() => {
  const style = (id) => getComputedStyle(document.getElementById(id));
  const columns = (id) => style(id).gridTemplateColumns.split(' ').length;
  return {
    recordCard: columns('ve-details'),
    secondLabelIndent: style('second-label').paddingLeft,
    weighingCard: columns('wb-details'),
    diagnosticsPairs: columns('hw-pairs'),
    homeRecentCell: getComputedStyle(document.getElementById('recent-when')).padding,
    settingsFigures: columns('figures'),
    toolChoices: columns('tool-choices'),
    settingsLayout: columns('settings-layout'),
    settingsNav: style('settings-nav').flexDirection,
    settingsNavTitle: style('settings-nav-title').display,
    sidePadding: style('shell').paddingLeft,
    homeColumns: columns('home'),
    searchWidth: Math.round(document.getElementById('list-search').getBoundingClientRect().width
      / document.getElementById('list-header').getBoundingClientRect().width * 100),
    weighbridgeOverview: columns('wb-head'),
    runCard: columns('prep-summary'),
    liveLine: style('line-rx').flexDirection,
    panelFields: columns('sp-fields'),
  };
});

const WIDE = {
  recordCard: 4, secondLabelIndent: '32px', weighingCard: 4, diagnosticsPairs: 4, homeRecentCell: '11px 14px',
  settingsFigures: 4, toolChoices: 4, settingsLayout: 2, settingsNav: 'column', settingsNavTitle: 'flex',
  sidePadding: '28px', homeColumns: 2, weighbridgeOverview: 2, runCard: 3, liveLine: 'row', panelFields: 2,
};
// Each width up to a breakpoint, and what changed there against the width above it.
const STEPS = [
  [1101, {}],
  [1100, { recordCard: 2, secondLabelIndent: '0px', weighingCard: 2, diagnosticsPairs: 2, homeRecentCell: '8px 10px' }],
  [1000, { settingsFigures: 2, toolChoices: 2 }],
  [900, { settingsLayout: 1, settingsNav: 'row', settingsNavTitle: 'none', sidePadding: '16px', homeColumns: 1, search: 'full' }],
  [860, { weighbridgeOverview: 1 }],
  [760, { runCard: 1 }],
  [720, { liveLine: 'column' }],
  [520, { panelFields: 1 }],
];

test('each breakpoint changes what it names, and nothing before its width', async () => {
  let expected = { ...WIDE };
  for (const [width, changes] of STEPS) {
    expected = { ...expected, ...changes };
    const { page, errors } = await openFixture(started, 'styles', { width, height: 900 });
    const seen = await readLayout(page);
    const { search, ...rest } = expected;
    const { searchWidth, ...layout } = seen;
    assert.deepEqual(layout, rest, `width ${width}`);
    // Search boxes and filters take the whole row from 900 pixels down.
    if (search === 'full') assert.ok(searchWidth > 90, `width ${width}: the search box is ${searchWidth}% of its row`);
    else assert.ok(searchWidth < 50, `width ${width}: the search box is ${searchWidth}% of its row`);
    assert.deepEqual(errors, []);
    await page.close();
  }
});

test('text is selected only in boxes, touch pans without zooming, the page shows no scrollbar', async () => {
  const { page } = await openFixture(started, 'styles', { width: 1200, height: 500 });
  const seen = await page.evaluate(() => {
    const style = (element) => getComputedStyle(element);
    const select = (id) => style(document.getElementById(id)).userSelect;
    return {
      html: [style(document.documentElement).scrollbarWidth, style(document.documentElement).touchAction],
      body: [style(document.body).scrollbarWidth, style(document.body).touchAction, style(document.body).userSelect],
      text: select('plain-text'), search: select('list-search'), textarea: select('notes'), editable: select('editable'),
      // the page is taller than the window, and still a wheel's travel scrolls it
      scrolls: document.documentElement.scrollHeight > innerHeight,
      scrollbar: innerWidth - document.documentElement.clientWidth,
    };
  });
  assert.deepEqual(seen, {
    html: ['none', 'pan-x pan-y'], body: ['none', 'pan-x pan-y', 'none'],
    text: 'none', search: 'text', textarea: 'text', editable: 'text', scrolls: true, scrollbar: 0,
  });
  await page.mouse.move(600, 300);
  await page.mouse.wheel(0, 400);
  await page.waitForFunction(() => scrollY > 0);
  await page.close();
});

// The indicator and the live lines keep their colours and their monospace in both themes.
const MONO = 'ui-monospace, "DejaVu Sans Mono", SFMono-Regular, Menlo, Consolas, monospace';
const FIXED = {
  indicator: ['rgb(16, 22, 31)', 'rgb(126, 226, 184)', MONO],
  indicatorAlert: ['rgb(16, 22, 31)', 'rgb(252, 165, 165)', MONO],
  indicatorOff: ['rgb(16, 22, 31)', 'rgb(75, 85, 99)', MONO],
  log: ['rgb(15, 23, 42)', 'rgb(226, 232, 240)', MONO],
  hex: 'rgb(148, 163, 184)', time: 'rgb(148, 163, 184)', sentDirection: 'rgb(251, 191, 36)', note: 'rgb(147, 197, 253)',
  code: MONO, inset: true,
};

for (const theme of ['light', 'dark']) {
  test(`the fixed colours and fonts stay in the ${theme} theme`, async () => {
    const { page } = await openFixture(started, 'styles', { width: 1200, height: 900, theme });
    const seen = await page.evaluate(() => {
      const style = (id) => getComputedStyle(document.getElementById(id));
      const box = (id) => [style(id).backgroundColor, style(id).color, style(id).fontFamily];
      return {
        indicator: box('display-on'), indicatorAlert: box('display-alert'), indicatorOff: box('display-off'),
        log: box('hw-log'), hex: style('line-hex').color,
        time: getComputedStyle(document.querySelector('#line-rx .hw-line-time')).color,
        sentDirection: style('tx-dir').color, note: style('line-info').color,
        code: style('hw-code').fontFamily, inset: style('display-on').boxShadow.includes('inset'),
      };
    });
    assert.deepEqual(seen, FIXED);
    await page.close();
  });
}

test('the attachment pop-over, the camera window and the image viewer stand on their layers', async () => {
  const { page, errors } = await openFixture(started, 'styles', { width: 1200, height: 800 });
  const layers = await page.evaluate(async () => {
    const { openImageViewer } = await import('/pictures/image-viewer.js');
    const dot = 'data:image/svg+xml,' + encodeURIComponent('<svg xmlns="http://www.w3.org/2000/svg" width="40" height="30"><rect width="40" height="30" fill="#888"/></svg>');
    openImageViewer([{ src: dot, label: 'Front' }], 0);
    const viewer = document.getElementById('vehicle-image-viewer');
    // A modal standing after the viewer in the layer, open as well: only the layers put the viewer above it.
    uiLayer().appendChild(document.getElementById('commonModal'));
    showModal({ title: 'Vehicle', message: 'A modal open under the viewer.' });
    const box = viewer.querySelector('.main-modal').getBoundingClientRect();
    return {
      attachments: getComputedStyle(document.getElementById('att-pop')).zIndex,
      modal: getComputedStyle(document.getElementById('commonModal')).zIndex,
      viewer: getComputedStyle(viewer).zIndex,
      onTop: document.elementFromPoint(box.x + box.width / 2, box.y + 20).closest('.modal').id,
      modalAfter: !!(viewer.compareDocumentPosition(document.getElementById('commonModal')) & Node.DOCUMENT_POSITION_FOLLOWING),
    };
  });
  assert.deepEqual(layers, { attachments: '9999', modal: '10200', viewer: '10300', onTop: 'vehicle-image-viewer', modalAfter: true });
  assert.deepEqual(errors, []);
  await page.close();
});

test('a side panel\'s footer stands at the panel\'s bottom, short body or long', async () => {
  const { page, errors } = await openFixture(started, 'styles', { width: 1200, height: 800 });
  const lines = (n) => Array.from({ length: n }, (_, i) => `<p>Line ${i + 1}</p>`).join('');
  const bodies = {
    // The kit's form with its footer inside (the device editor), and a body with its footer after it (the lot panels).
    'form, short': `<form class="sp-body">${lines(2)}<div class="form-actions form-actions-footer"><button type="button" class="btn btn-ghost-dark">Cancel</button></div></form>`,
    'form, long': `<form class="sp-body">${lines(80)}<div class="form-actions form-actions-footer"><button type="button" class="btn btn-ghost-dark">Cancel</button></div></form>`,
    'body and footer, short': `<div class="prep-panel-body">${lines(2)}</div><div class="prep-panel-footer"><button type="button" class="btn btn-ghost-dark">Close</button></div>`,
    'body and footer, long': `<div class="prep-panel-body">${lines(80)}</div><div class="prep-panel-footer"><button type="button" class="btn btn-ghost-dark">Close</button></div>`,
  };
  for (const [name, html] of Object.entries(bodies)) {
    const gap = await page.evaluate((body) => {
      openSlidePanel({ title: 'Panel', html: body });
      const panel = document.querySelector('#slidePanel .slide-panel-container');
      const footer = panel.querySelector('.form-actions-footer, .prep-panel-footer');
      // Where it stands once the panel has slid in.
      panel.getAnimations().forEach((animation) => animation.finish());
      const gap = Math.round(panel.getBoundingClientRect().bottom - footer.getBoundingClientRect().bottom);
      closeSlidePanel();
      return gap;
    }, html);
    assert.equal(gap, 0, name);
  }
  assert.deepEqual(errors, []);
  await page.close();
});

test('a title\'s info icon stands off the title, and the last column\'s label off the column chooser', async () => {
  const { page, errors } = await openFixture(started, 'styles', { width: 1200, height: 800 });
  await page.waitForSelector('#net-head .tc-toggle');
  const gaps = await page.evaluate(() => {
    const words = (element) => {
      const range = document.createRange();
      range.selectNodeContents(element.firstChild);
      return range.getBoundingClientRect();
    };
    const title = document.getElementById('titled');
    const icon = title.querySelector('.help-tooltip').getBoundingClientRect();
    const net = document.getElementById('net-head');
    const label = [...net.childNodes].find((node) => node.nodeType === Node.TEXT_NODE && node.textContent.trim() === 'Net');
    const range = document.createRange();
    range.selectNodeContents(label);
    const chooser = net.querySelector('.tc-toggle').getBoundingClientRect();
    return {
      title: Math.round((icon.left - words(title).right) / pageZoom()),
      // the label and the sort mark after it, which shows on hover
      net: Math.round((chooser.left - Math.max(range.getBoundingClientRect().right,
        net.querySelector('.tc-sort') ? net.querySelector('.tc-sort').getBoundingClientRect().right : 0)) / pageZoom()),
    };
  });
  assert.ok(gaps.title >= 8, `the info icon is ${gaps.title} pixels off the title`);
  assert.ok(gaps.net >= 8, `the Net label is ${gaps.net} pixels off the column chooser`);
  await page.locator('#titled').screenshot({ path: join(out, 'styles-title-tooltip.png'), animations: 'disabled' });
  await page.locator('#weighings').screenshot({ path: join(out, 'styles-net-chooser.png'), animations: 'disabled' });
  assert.deepEqual(errors, []);
  await page.close();
});

test('screenshots at each breakpoint in both themes', async () => {
  for (const theme of ['light', 'dark']) {
    for (const width of [1200, 1100, 1000, 900, 860, 760, 720, 520]) {
      const { page } = await openFixture(started, 'styles', { width, height: 900, theme });
      await page.screenshot({ path: join(out, `styles-${width}-${theme}.png`), fullPage: true, animations: 'disabled' });
      await page.close();
    }
  }
});

// ---- the console's own screens, on a page of a paired console with a Console Admin signed in ----

const DEVICE = { name: 'Gate 1', device_id: 'dev-1', organization: 'Northfield Metals', site: 'North yard' };
const ORDER = { reference: 'PO-A', ordered_kg: 5000, arrived_kg: 2100, returned_kg: 0, received_kg: 1000, still_to_receive_kg: 4000, vehicles: 2 };
const PREP_SETUP = {
  mode: 'console',
  templates: [{ id: 7, name: 'Copper', is_default: true, stages: [{ name: 'Melting', tolerance: 2 }] }],
  storage: [],
  unloading: [
    { weighbridge_id: 101, vehicle_number: 'KA01 AB 1234', vendor_name: 'Acme', po_reference: 'PO-A', po_target_id: 'a', material: 'Copper scrap', gross: 15200, net: 1100, sealed: false, route_template_id: 7, po: ORDER },
  ],
  lots: [{
    code: 'L-1000', client_ref: 'made-1', material: 'Copper scrap', po_reference: 'PO-A', po: ORDER, qty: 1000, template_name: 'Copper',
    stages: [{ key: 'unloading', name: 'Unloading', tolerance: 10 }, { key: 'melting', name: 'Melting', tolerance: 2 }],
    vehicles: [{ weighbridge_id: 90, vehicle_number: 'KA01 XY 9999', sealed: false }],
    units: [{ id: 1, code: 'U-1', stage: 'unloading', type: 'BAG', gross: 510, tare: 4, net: 506, state: 'ok' }],
    runs: [], qc_requests: [], created_at: '2026-12-10T08:00:00Z',
  }],
};
const RF_LOT = {
  code: 'L-0101', status: 'OPEN', signoffs: {}, runs: [], template: null, current_stage: 'Waiting for a batch', waiting_signatures: 0,
  inputs: [{ id: 1, material: 'Anode slime', quantity: 40, unit: 'kg', remaining: 40, processed: 0 }], input_kg: 40, remaining_kg: 40,
  created_at: '2026-12-10T08:00:00Z',
};
// Enough samples waiting for the lot that its waiting card has more rows than it shows.
const RF_OPS = Array.from({ length: 8 }, (_, n) => ({
  client_ref: `sample-${n}`, kind: 'sample', lot: 'L-0101', run: null, stage: null, payload: { quantity: 1, unit: 'kg' },
  state: n === 0 ? 'failed' : 'pending', message: n === 0 ? 'The lab is closed.' : null, created_at: `2026-12-14T03:1${n}:00Z`,
}));

async function openConsole({ theme = 'light', width = 1280, height = 860 } = {}) {
  const page = await started.browser.context.newPage();
  await page.setViewportSize({ width, height });
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  await page.addInitScript((t) => localStorage.setItem('consoleTheme', t), theme);
  await fakeCommands(page, {
    ...SIGNED_IN_ADMIN,
    station_state: () => ({ server: 'https://dravenley.example.com', device: DEVICE }),
    console_tools: () => ['vehicle', 'weighment', 'prep', 'refinery'],
    vehicle_sync_status: () => syncStatus(),
    station_stage: () => 'unloading',
    unit_wall_setup: () => ({ data: PREP_SETUP, ops: [], offline: false, saved_at: '2026-12-14T03:00:00Z' }),
    refinery_setup: () => ({ data: { mode: 'console', lots: [RF_LOT], options: {} }, ops: RF_OPS, offline: false, saved_at: '2026-12-14T03:00:00Z' }),
    refinery_actions: () => [...RF_OPS].reverse(),
    canvas_lot_keys: () => ({}),
    canvas_failed_changes: () => [],
    refinery_incoming: () => [],
  });
  await page.goto(started.console.url);
  await page.waitForFunction(() => document.documentElement.dataset.ready === 'true');
  return { page, errors };
}

// Shows the view `name` and waits for `ready`, a selector of what it draws.
async function showScreen(page, name, ready) {
  await page.evaluate(async (v) => (await import('/core/shell.js')).showView(v), name);
  await page.waitForSelector(`#${name}-view:not([hidden]) ${ready}`);
}

test('a lot\'s waiting card is at most 180 pixels high as drawn, and scrolls its rows inside', async () => {
  for (const theme of ['light', 'dark']) {
    const { page, errors } = await openConsole({ theme });
    await showScreen(page, 'refinery', '#rf-lot-body tr[data-lot="L-0101"]');
    await page.click('#rf-lot-body tr[data-lot="L-0101"]');
    await page.waitForSelector('#rf-lot-pending-card:not([hidden]) #rf-lot-pending-body tr:nth-child(8)');
    const card = await page.evaluate(() => {
      const element = document.getElementById('rf-lot-pending-card');
      return {
        height: Math.round(element.getBoundingClientRect().height / pageZoom()),
        scrolls: element.scrollHeight > element.clientHeight && getComputedStyle(element).overflowY === 'auto',
      };
    });
    assert.deepEqual(card, { height: 180, scrolls: true }, theme);
    await page.screenshot({ path: join(out, `styles-refinery-lot-${theme}.png`), animations: 'disabled' });
    assert.deepEqual(errors.filter((e) => !/canvas|flow/i.test(e)), []);
    await page.close();
  }
});

// What the page draws of the frame's and the screens' shared pieces, in CSS pixels.
const drawn = {
  // A page header: a wrapping row, its items at the bottom 20 pixels apart, the content 20 pixels under it.
  header: (page, view) => page.evaluate((v) => {
    const header = document.querySelector(`#${v}-view .page-header`);
    const style = getComputedStyle(header);
    const shown = (element) => element.getClientRects().length > 0 && element.getBoundingClientRect().height > 0;
    let next = header.nextElementSibling;
    while (next && !shown(next)) next = next.nextElementSibling;
    const items = [...header.children].filter(shown).map((item) => item.getBoundingClientRect());
    const z = pageZoom();
    return {
      row: [style.display, style.flexWrap, style.alignItems, style.columnGap, style.rowGap].join(' '),
      bottoms: new Set(items.map((box) => Math.round(box.bottom / z))).size,
      apart: items.slice(1).map((box, n) => Math.round((box.left - items[n].right) / z)).every((gap) => gap >= 20),
      above: Math.round((next.getBoundingClientRect().top - header.getBoundingClientRect().bottom) / z),
    };
  }, view),
  // The gaps between the blocks shown one under another in `selector`.
  blocks: (page, selector) => page.evaluate((s) => {
    const boxes = [...document.querySelectorAll(s)].filter((b) => b.getClientRects().length > 0).map((b) => b.getBoundingClientRect());
    return { count: boxes.length, gaps: boxes.slice(1).map((box, n) => Math.round((box.top - boxes[n].bottom) / pageZoom())) };
  }, selector),
  // A box focused: its border and its ring.
  focused: (page, selector) => page.evaluate((s) => {
    const box = document.querySelector(s);
    box.focus();
    const style = getComputedStyle(box);
    const seen = { border: style.borderTopColor, ring: style.boxShadow, focused: document.activeElement === box };
    box.blur();
    return seen;
  }, selector),
  // A settings card: its head, its body's children and its foot, as drawn.
  card: (page, id) => page.evaluate((i) => {
    const card = document.getElementById(i);
    const z = pageZoom();
    const box = (element) => element.getBoundingClientRect();
    const outer = box(card);
    const border = parseFloat(getComputedStyle(card).borderTopWidth);
    const [head, ...rest] = [...card.children].filter((c) => c.getClientRects().length > 0);
    const foot = rest.at(-1).matches('.settings-card-foot:last-child') ? rest.pop() : null;
    const headStyle = getComputedStyle(head);
    const seen = {
      head: [headStyle.paddingTop, headStyle.paddingRight, headStyle.paddingBottom, headStyle.paddingLeft, `${Math.round(parseFloat(headStyle.borderBottomWidth))}px`,
        headStyle.borderBottomStyle, Math.round((box(head).top - outer.top) / z - border)].join(' '),
      bodyInset: [...new Set(rest.map((c) => Math.round((box(c).left - outer.left) / z - border)))],
      bodyRight: [...new Set(rest.map((c) => Math.round((outer.right - box(c).right) / z - border)))],
      bodyGaps: [...new Set([box(head), ...rest.map(box)].slice(1).map((b, n, all) => Math.round((b.top - (n ? all[n - 1] : box(head)).bottom) / z)))],
      end: Math.round(((foot ? box(foot).top : outer.bottom - border) - box(rest.at(-1)).bottom) / z),
    };
    if (foot) {
      const footStyle = getComputedStyle(foot);
      seen.foot = [footStyle.paddingTop, footStyle.paddingRight, footStyle.paddingBottom, footStyle.paddingLeft, `${Math.round(parseFloat(footStyle.borderTopWidth))}px`,
        footStyle.borderTopStyle, footStyle.backgroundColor, Math.round((outer.bottom - box(foot).bottom) / z - border)].join(' ');
    }
    return seen;
  }, id),
  // Each list header shown with its table card right after it: the gap between them, and the card's top border.
  joined: (page, view) => page.evaluate((v) => [...document.querySelectorAll(`#${v}-view .list-header + .table-card`)]
    .filter((card) => card.getClientRects().length > 0).map((card) => [
      Math.round((card.getBoundingClientRect().top - card.previousElementSibling.getBoundingClientRect().bottom) / pageZoom()),
      getComputedStyle(card).borderTopStyle, getComputedStyle(card.previousElementSibling).borderTopLeftRadius].join(' ')), view),
  // The filters of the lists shown: each led by the filter icon, in the primary colour with a value.
  filters: (page, view) => page.evaluate((v) => [...document.querySelectorAll(`#${v}-view .list-header .select-wrapper`)]
    .filter((wrapper) => wrapper.getClientRects().length > 0).map((wrapper) => {
      const lead = wrapper.querySelector('.select-trigger').firstElementChild;
      const size = lead.getBoundingClientRect();
      return [lead.classList.contains('ui-icon--filter'), wrapper.classList.contains('has-value'), getComputedStyle(lead).color,
        Math.round(size.width / pageZoom()), Math.round(size.height / pageZoom())].join(' ');
    }), view),
};

const SHADE = {
  light: { primary: 'rgb(0, 92, 253)', tint: 'rgb(246, 248, 252)' },
  dark: { primary: 'rgb(61, 126, 255)', tint: 'rgb(28, 37, 46)' },
};
const RING = 'rgba(0, 92, 253, 0.16) 0px 0px 0px 3px';
const HEADER = { row: 'flex wrap flex-end 20px 20px', bottoms: 1, apart: true, above: 20 };
const SETTINGS_CARD = (theme, foot = true) => ({
  head: '16px 24px 16px 24px 1px solid 0', bodyInset: [24], bodyRight: [24], bodyGaps: [16], end: 16,
  ...(foot ? { foot: `12px 24px 12px 24px 1px solid ${SHADE[theme].tint} 0` } : {}),
});

// Each screen, what it is waited for by, and what it must draw.
const SCREENS = [
  ['weighment', '#wb-body', (theme) => [
    ['header', 'weighment', HEADER],
    ['joined', 'weighment', ['0 none 8px']],
    ['filters', 'weighment', [`true true ${SHADE[theme].primary} 18 18`]],
    ['focused', '#weighment-view .list-search', { border: SHADE[theme].primary, ring: RING, focused: true }],
    ['focused', '#weighment-view .list-header .select-trigger', { border: SHADE[theme].primary, ring: RING, focused: true }],
  ]],
  ['vehicle', '#vehicle-body', (theme) => [
    ['header', 'vehicle', HEADER],
    ['joined', 'vehicle', ['0 none 8px']],
    ['filters', 'vehicle', [`true true ${SHADE[theme].primary} 18 18`, `true true ${SHADE[theme].primary} 18 18`]],
    ['focused', '#vehicle-view .list-search', { border: SHADE[theme].primary, ring: RING, focused: true }],
  ]],
  ['prep', '#prep-lots tbody tr', () => [
    ['header', 'prep', HEADER],
    ['blocks', '#prep-view > .card, #prep-list-container > *', { count: 4, gaps: [12, 20, 12] }],
  ]],
  ['refinery', '#rf-lot-body tr', () => [
    ['header', 'refinery', HEADER],
    ['blocks', '#refinery-view > .card, #rf-list-container > *', { count: 3, gaps: [20, 12] }],
  ]],
  ['settings', '#settings-tools', (theme) => [
    ['card', 'settings-tools', SETTINGS_CARD(theme)],
    ['card', 'settings-data', SETTINGS_CARD(theme)],
    ['card', 'settings-hardware', SETTINGS_CARD(theme, false)],
  ]],
  ['hardware', '#hw-sec-devices', (theme) => [
    // a list section has no card of its own: its title and its list stand on the page, the list
    // header joined to its table card
    ['card', 'hw-sec-devices', { head: '0px 0px 0px 0px 0px none 0', bodyInset: [0], bodyRight: [0], bodyGaps: [16, 0], end: 0 }],
    // Hardware, Protocol Profiles, Operators, Hardware Seals and the Audit Log
    ['joined', 'hardware', Array(5).fill('0 none 8px')],
    ['filters', 'hardware', Array(5).fill(`true true ${SHADE[theme].primary} 18 18`)],
    ['focused', '#hw-sec-devices .list-search', { border: SHADE[theme].primary, ring: RING, focused: true }],
  ]],
];

for (const theme of ['light', 'dark']) {
  test(`the screens draw the frame's pieces as the look sets them, in the ${theme} theme`, async () => {
    const { page, errors } = await openConsole({ theme });
    // Every case is read before the test says what differs.
    const wrong = [];
    for (const [view, ready, cases] of SCREENS) {
      await showScreen(page, view, ready);
      for (const [kind, what, expected] of cases(theme)) {
        const seen = await drawn[kind](page, what);
        if (!isDeepStrictEqual(seen, expected)) wrong.push({ view, kind, what, seen, expected });
      }
      await page.screenshot({ path: join(out, `styles-screen-${view}-${theme}.png`), animations: 'disabled' });
    }
    // A text box of a dialog, and a text area.
    await page.evaluate(() => showModal({ title: 'Note', message: 'A note.', inputs: [{ id: 'note-line', label: 'Line', type: 'text' }] }));
    await page.waitForSelector('#commonModal:not([hidden]) #note-line');
    const note = await drawn.focused(page, '#note-line');
    if (!isDeepStrictEqual(note, { border: SHADE[theme].primary, ring: RING, focused: true })) wrong.push({ kind: 'focused', what: '#note-line', seen: note });
    await page.evaluate(() => closeModal());
    assert.deepEqual(wrong, []);
    assert.deepEqual(errors, []);
    await page.close();
  });
}

test('the frame is three rows; Home is a view of two columns, 1.4 to 1, centred and at most 1200 pixels wide', async () => {
  for (const [width, columns] of [[1600, 2], [1200, 2], [900, 1]]) {
    const { page } = await openConsole({ width });
    await page.waitForSelector('#home-view:not([hidden]) #home-today');
    const view = await page.evaluate(() => {
      const element = document.getElementById('home-view');
      const style = getComputedStyle(element);
      const box = element.getBoundingClientRect();
      const around = element.parentElement.getBoundingClientRect();
      const z = pageZoom();
      const tracks = style.gridTemplateColumns.split(' ').map(parseFloat);
      return {
        classes: element.classList.contains('workspace'),
        columns: tracks.length,
        ratio: tracks.length === 2 ? Math.round((tracks[0] / tracks[1]) * 100) / 100 : null,
        second: tracks.length === 2 ? tracks[1] >= 340 : null,
        width: Math.round(box.width / z),
        room: Math.round(around.width / z),
        centred: Math.abs((box.left - around.left) - (around.right - box.right)) < 2,
        padding: style.padding,
      };
    });
    // The frame around it: a grid of three rows (top bar, view, footer), at least the screen high.
    assert.deepEqual(await page.evaluate(() => {
      const app = document.getElementById('app-screen');
      const style = getComputedStyle(app);
      return {
        display: style.display,
        rows: style.gridTemplateRows.split(' ').length,
        children: [...app.children].map((child) => child.className),
        tall: Math.round(app.getBoundingClientRect().height / pageZoom()) >= Math.round(innerHeight / pageZoom()),
        page: style.backgroundColor,
      };
    }), { display: 'grid', rows: 3, children: ['top-bar', 'views', 'app-footer'], tall: true, page: 'rgb(242, 244, 248)' }, `width ${width}`);
    // The top bar: sticky on layer 100, at least 64 pixels high, 14 by 28 pixels of padding at every
    // width, its square buttons 36 pixels, each found at its centre (nothing pushed off the window).
    assert.deepEqual(await page.evaluate(() => {
      const bar = document.querySelector('.top-bar');
      const style = getComputedStyle(bar);
      const buttons = [...bar.querySelectorAll('.icon-btn')].filter((button) => !button.hidden);
      return {
        position: style.position, layer: style.zIndex, padding: style.padding,
        tall: Math.round(bar.getBoundingClientRect().height / pageZoom()) >= 64,
        squares: [...new Set(buttons.map((button) => `${button.offsetWidth}x${button.offsetHeight}`))],
        reached: buttons.filter((button) => {
          const box = button.getBoundingClientRect();
          return !button.contains(document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2));
        }).map((button) => button.id),
      };
    }), { position: 'sticky', layer: '100', padding: '14px 28px', tall: true, squares: ['36x36'], reached: [] }, `top bar at width ${width}`);
    const wide = view.room >= 1200;
    assert.deepEqual({ ...view, room: undefined }, {
      classes: true, columns, ratio: columns === 2 ? 1.4 : null, second: columns === 2 ? true : null,
      width: wide ? 1200 : view.room, centred: true, padding: '24px 28px', room: undefined,
    }, `width ${width}`);
    await page.screenshot({ path: join(out, `styles-home-${width}.png`), animations: 'disabled' });
    await page.close();
  }
});

// ---- every rule of the screens' own sheets matches on its screen ----

// The screens' sheets.
const SHEETS = ['/home/home.css', '/settings/settings.css', '/hardware/diagnostics.css', '/operators/operators.css',
  '/hardware/hardware.css', '/prep/prep.css', '/weighbridge/weighbridge.css', '/refinery/refinery.css', '/vehicle/vehicle-entry.css'];

// Notes, in the page, each selector of the sheets whose subject (its last compound) is on the page
// now, and whether the whole selector matches as well. A selector is read without its states (hover,
// focus, checked, a pseudo-element), which the test does not hold. Answers the selectors whose
// subject has been seen and that have never matched.
const noteMatches = (page) => page.evaluate((sheets) => {
  const seen = (window.selectorsSeen = window.selectorsSeen || {});
  // Splits at the commas, or the combinators, outside brackets.
  const split = (text, at) => {
    const parts = [];
    let depth = 0;
    let part = '';
    for (const ch of text) {
      if (ch === '(' || ch === '[') depth += 1;
      if (ch === ')' || ch === ']') depth -= 1;
      if (depth === 0 && at.includes(ch)) {
        if (part.trim()) parts.push(part.trim());
        part = '';
      } else part += ch;
    }
    return part.trim() ? [...parts, part.trim()] : parts;
  };
  // A selector without its states: pseudo-elements, dynamic pseudo-classes, state classes (is-, has-)
  // and the open and hidden attributes.
  const bare = (selector) => selector.replace(/::?(before|after|placeholder|-webkit-[a-z-]+)\b/g, '')
    .replace(/:(hover|focus-visible|focus|active|checked|disabled|placeholder-shown|first-of-type)\b/g, '')
    .replace(/\.(is|has)-[\w-]+/g, '').replace(/:not\(\[hidden\]\)/g, '').replace(/\[(open|hidden)\]/g, '');
  // The selector up to its last compound that names a class or an id (what follows is a plain element).
  const named = (selector) => {
    const parts = split(selector, ' >+~');
    let last = parts.length - 1;
    while (last > 0 && !/[.#]/.test(bare(parts[last]))) last -= 1;
    const compound = parts[last];
    const at = selector.lastIndexOf(compound);
    return [compound, selector.slice(0, at + compound.length)];
  };
  const found = (selector) => {
    try {
      return !!document.querySelector(bare(selector) || '*');
    } catch {
      return false;
    }
  };
  const walk = (sheet, rules) => {
    for (const rule of rules) {
      if (rule.selectorText) {
        for (const selector of split(rule.selectorText, ',')) {
          const key = `${sheet} ${selector}`;
          const [compound, upTo] = named(selector);
          const was = seen[key] || { subject: false, whole: false };
          seen[key] = { subject: was.subject || found(compound), whole: was.whole || found(upTo) };
        }
      } else if (rule.cssRules && !(rule instanceof CSSKeyframesRule)) walk(sheet, rule.cssRules);
    }
  };
  for (const sheet of document.styleSheets) {
    const path = sheet.href && new URL(sheet.href).pathname;
    if (sheets.includes(path)) walk(path, sheet.cssRules);
  }
  return {
    broken: Object.entries(seen).filter(([, s]) => s.subject && !s.whole).map(([key]) => key),
    unseen: Object.entries(seen).filter(([, s]) => !s.subject).map(([key]) => key),
  };
}, SHEETS);

// Selectors whose subject the steps below show while the state their rule names is not held.
const STATE_ONLY = [
  // the recent list with rows (this page's Today panel has none)
  '/home/home.css .cui .home-recent table.data-table th', '/home/home.css .cui .home-recent table.data-table td',
  // the PIN card (nobody signs in here)
  '/operators/operators.css .cui .main-modal.pin-card #modalTitle', '/operators/operators.css .cui .main-modal.pin-card .modal-actions',
  '/operators/operators.css .cui .main-modal.pin-card .modal-actions .btn',
  // a list header with a button, joined to its table card
  '/hardware/hardware.css .cui .list-header:has(+ .table-card) .btn',
  // a Hardware & Legal list with a pager under it (this console's lists fit on one page)
  '/hardware/hardware.css .cui .hw-section.hw-flat > .tc-pager',
  // Find Settings' notes in the device editor, and Diagnostics' head
  '/hardware/hardware.css .cui .sp-note .ui-icon', '/hardware/diagnostics.css .cui .hw-head .hw-hint',
  // Material Preparation before a stage is chosen, with units picked on the wall, and its weighing panel
  '/prep/prep.css .cui .prep-stage-choice .select-wrapper', '/prep/prep.css .cui #prep-pick-bar .btn:first-of-type',
  '/prep/prep.css .cui .prep-part .required', '/prep/prep.css .prep-live-card .live-weight-value',
  // a role with more than one scale, and the Weighbridge's weighing form
  '/weighbridge/weighbridge.css .cui .scale-picker .select-wrapper', '/weighbridge/weighbridge.css .cui .wb-fields .form-field',
  '/weighbridge/weighbridge.css .cui .wb-seen .form-field',
  // the camera window
  '/vehicle/vehicle-entry.css .cui .cam-pickers .form-field', '/vehicle/vehicle-entry.css .cui .cam-pickers .form-field[hidden]',
];

// Every class and id the sheets name, and the names the front end's scripts and page write. A name
// built in a script from a prefix and a value (`home-stat--${tone}`) counts by its prefix.
function namesOfSheets() {
  const root = new URL('../../ui/', import.meta.url);
  const sources = [];
  const read = (dir) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const path = join(dir, entry.name);
      if (entry.isDirectory()) {
        read(path);
      } else if (/\.(js|html)$/.test(entry.name)) sources.push(readFileSync(path, 'utf8'));
    }
  };
  read(root.pathname);
  const text = sources.join('\n');
  const written = (name) => new RegExp(`(^|[^\\w-])${name}([^\\w-]|$)`).test(text)
    || [...name.matchAll(/-/g)].some((dash) => {
      const prefix = name.slice(0, dash.index + 1);
      return text.includes(`${prefix}\${`) || text.includes(`'${prefix}' +`) || text.includes(`"${prefix}" +`)
        || new RegExp(`[\\s'"\`]${prefix}\\$\\{`).test(text);
    });
  const missing = [];
  for (const sheet of SHEETS) {
    const css = readFileSync(join(root.pathname, sheet), 'utf8').replace(/\/\*[\s\S]*?\*\//g, '');
    for (const [, selectors] of css.matchAll(/([^{}]+)\{/g)) {
      if (/^\s*@/.test(selectors) || /^\s*(from|to|\d+%)\s*$/.test(selectors)) continue;
      for (const [, , name] of selectors.replace(/\[[^\]]*\]/g, '').matchAll(/([.#])(-?[a-zA-Z_][\w-]*)/g)) {
        if (!written(name)) missing.push(`${sheet} ${name}`);
      }
    }
  }
  return [...new Set(missing)];
}

test('each selector of the screens\' sheets matches on its screen', async () => {
  // No rule names a class or an id that no script or page writes.
  assert.deepEqual(namesOfSheets(), []);
  // On the screens, a rule whose subject is shown matches it: no ancestor or sibling its selector
  // names is missing.
  const { page } = await openConsole();
  const steps = [
    ['home', '#home-today'], ['weighment', '#wb-body'], ['vehicle', '#vehicle-body'], ['prep', '#prep-lots tbody tr'],
    ['refinery', '#rf-lot-body tr'], ['settings', '#settings-tools'], ['hardware', '#hw-sec-devices'],
  ];
  let missing = [];
  for (const [view, ready] of steps) {
    await showScreen(page, view, ready);
    missing = await noteMatches(page);
    // A lot's page, and the device editor.
    if (view === 'refinery') {
      await page.click('#rf-lot-body tr[data-lot="L-0101"]');
      await page.waitForSelector('#rf-lot-container:not([hidden])');
      missing = await noteMatches(page);
    }
    if (view === 'prep') {
      await page.click('#prep-lots tr[data-lot]');
      await page.waitForSelector('#prep-lot-container:not([hidden]) #prep-wall');
      missing = await noteMatches(page);
    }
    if (view === 'hardware') {
      await page.evaluate(async () => (await import('/hardware/device-editor.js')).openEditor(null));
      await page.waitForSelector('.slide-panel.is-open #hw-editor');
      missing = await noteMatches(page);
    }
  }
  assert.deepEqual(missing.broken.filter((s) => !STATE_ONLY.includes(s)), []);
  await page.close();
});
