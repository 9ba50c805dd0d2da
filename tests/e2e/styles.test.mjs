// The look's fixed rules on a fixture page of the console's sheets (fixture-page.mjs): what each
// window width changes, the whole-page rules, the colours and fonts that stay in both themes, and
// the layers of the pop-ups that a page's own order would not put right.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { test } from 'node:test';
import { openFixture } from './fixture-page.mjs';
import { consoleAndBrowser, out } from './harness.mjs';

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
  await page.locator('#titled').screenshot({ path: join(out, 'styles-title-tooltip.png') });
  await page.locator('#weighings').screenshot({ path: join(out, 'styles-net-chooser.png') });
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
