// One sweep over every screen: each control that opens something (a dialog, a side panel, a
// drawer, a menu, a list, a popover, a window) is found by reading the page, then driven through
// the rules every layer keeps, whichever screen it is on:
//   double click  a double click (its second click at once, and 150 ms after the first, as a
//                 person's comes) leaves open what one click opens (a toggle too: it stays as the
//                 first click turned it), and a command the control sends goes once;
//   escape        Escape closes only the newest layer, and the focus lands on the control that
//                 opened it (or the same control of the same row as drawn now; for a menu's item,
//                 the menu's trigger), never on <body>;
//   message       a message arriving over an open list or menu takes the first Escape;
//   sync          a sync while the layer is open keeps it open;
//   view switch   a view switch leaves nothing over the new view (once per kind of layer and screen);
//   focus         after every action (the press, the answer, the sync that redraws, Escape) the
//                 focus is on some control, never on <body>;
//   keyboard      the same control focused and pressed with Enter opens what a click opens (in a
//                 list, Enter picks), and the focus stays off <body> through the same steps;
//   double click  also on a control that changes its label when pressed: nothing more is sent;
//   second Enter  a control pressed with Enter twice within the double-click time sends nothing
//                 one press does not, and what it opened stays open: wherever the focus went (a
//                 menu's first item, a dialog's first control, what stands for the control), the
//                 second Enter does not press it;
//   900 × 620     every menu and list, opened again in a window of 900 × 620, lies inside it, and
//                 document.elementFromPoint at each entry's centre finds the entry (or it scrolls);
//   ids           in every state reached (the screen as set up, after each press, answer, sync,
//                 Enter and Escape) no id is given to two elements, and every label[for] names a
//                 control in the label's own card, row or dialog; the lot canvas's board holds two
//                 cards of one type for it.
// Besides the screens' own controls, the sweep presses the items of every menu it opens and the
// controls inside every layer a screen's control or menu item opens (the lot canvas's arrows,
// card menus and history panel among them), leaving out what it cannot undo.
// The real console is linked to the test server's demo organization (with a unit wall), the
// simulators and the simulator printer. One page per screen; every failure names the screen, the
// control and the rule, and each screen asserts once with its whole list. SWEEP_REPORT=1 prints
// the findings as a table instead of failing. A test file sweeps the screens it names
// (sweepScreens), so the sweep's halves run side by side.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import {
  ONE_GESTURE_MS, PRINTER_SIMULATOR_ID, call, openPage, out, simulatorStationWithPrinter, startBrowser, startConsole,
} from './harness.mjs';
import { settleCalls, trackCalls } from './calls.mjs';
import { startPrepServer } from './prep-organization.mjs';

const REPORT = process.env.SWEEP_REPORT === '1';
const VERBOSE = process.env.SWEEP_VERBOSE === '1';
const PIN = '135790'; // Amara, a Console Admin: Settings and Hardware & Legal need one
const SCALE_ID = '6f1c2a4e-0b7d-4c55-9a3e-2d8f5b6c7a10';

const started = { server: null, console: null, browser: null };
before(async () => {
  started.server = await startPrepServer();
  started.console = await startConsole({
    station: simulatorStationWithPrinter(), env: { DRAVENLEY_CAMERAS: 'synthetic:Gate Camera,Yard Camera' },
  });
  started.browser = await startBrowser();
  await call(started.console, 'set_server', { server: started.server.url });
  await call(started.console, 'connect_station', { authCode: 'DEMO-GATE-CONSOLE' });
  await call(started.console, 'operator_refresh');
  await call(started.console, 'operator_sign_in', { pin: PIN });
  // Material Preparation works at a stage; this console at Unloading.
  await call(started.console, 'save_station_stage', { stage: 'unloading' });
  // The Refinery's lot board as laid out from its template, with a second card of the Batch type
  // (as the rail's "+" or a Duplicate adds one), both with fields, for the ids checks.
  const fields = [{ key: 'note', type: 'text', label: 'Note' }, { key: 'count', type: 'number', label: 'Count' }];
  const board = await call(started.console, 'canvas_request', {
    method: 'POST', path: '/flows/L-0101/events', body: {
      version: 0, ops: [
        { kind: 'node.add', id: 'lot', type: 'lot', label: 'L-0101', x: 0, y: 120, data: { laid: '3' } },
        { kind: 'node.add', id: 'c-batch', type: 'batch', label: 'Batch', x: 380, y: 120, data: { fields, status: 'open' } },
        { kind: 'node.add', id: 'n-batch-2', type: 'batch', label: 'Batch', x: 380, y: 430, data: { fields, status: 'open' } },
        { kind: 'node.add', id: 'c-melting', type: 'process', label: 'Melting', x: 760, y: 120, data: { status: 'open' } },
        { kind: 'node.add', id: 'c-bar', type: 'output', label: 'Gold bar', x: 1140, y: 120, data: { status: 'open' } },
        ...[['lot', 'c-batch'], ['c-batch', 'c-melting'], ['c-melting', 'c-bar']].map(([source, target], n) => ({
          kind: 'edge.add', id: `l-L-0101-${n + 1}`, source, sourceHandle: 'out', target, targetHandle: 'in',
        })),
      ],
    },
  });
  assert.equal(board.success, true, JSON.stringify(board));
  // One entry of this console's own, for Vehicle Entry's list and Home's recent movements.
  await call(started.console, 'save_vehicle_entry', {
    fields: { vehicle_number: 'KA 02 SW 7', transport_name: 'Coastline Logistics', vehicle_direction: 'out', load_status: 'empty' },
    photos: ['front', 'back', 'side', 'bed_level', 'chassis'].map((slot) => ({ slot, data_url: `data:image/jpeg;base64,${Buffer.from(`\xff\xd8\xff${slot}`, 'latin1').toString('base64')}` })),
  });
});
after(async () => {
  await started.browser?.close();
  await started.console?.stop();
  await started.server?.stop();
});

// ---- the page's side ----

// Installed before the page's scripts (see the header): what is open, what can be pressed, and how
// a control is known again.
function installSweep() {
  // Shown: also not inside a closed <details> (whose content keeps its boxes but cannot be
  // reached).
  const shown = (element) => !!element && element.isConnected && !element.closest('[hidden], [inert]')
    && element.getClientRects().length > 0 && getComputedStyle(element).visibility !== 'hidden'
    && (!element.checkVisibility || element.checkVisibility());

  // What counts as open, by kind: [kind, selector, a test beyond being shown].
  const LAYERS = [
    ['message', '#noticeModal'],
    ['modal', '#commonModal'],
    ['window', '.modal.layer-window'],
    ['modal', '.modal:not(#noticeModal):not(#commonModal):not(.layer-window)'],
    ['panel', '#slidePanel', (element) => element.classList.contains('is-open')],
    ['drawer', '.rd-drawer'],
    ['list', '.select-dropdown.is-open'],
    ['menu', '.ra-menu--open'],
    ['list', '.rf-select-list'],
    ['dialog', '.rf-dialog-backdrop'],
    ['panel', '.rf-panel'],
    ['window', '#paper-sim'],
    ['list', '#bell-dropdown'],
    ['popover', '.att-pop'],
    ['popover', '.pk-pop'],
    ['dialog', '.rf-tpl, .rf-tpl-type-editor'],
    // The bar over the board while an old version is looked at.
    ['bar', '.rf-version-bar'],
  ];
  const CATCH_ALL = '[role="dialog"], [role="alertdialog"], [role="menu"], [role="listbox"]';

  function keyOf(kind, element) {
    if (element.__sweepOwner) return `${kind}:${element.__sweepOwner}`;
    if (element.id && !/^ra-menu-\d+$/.test(element.id)) return `${kind}:#${element.id}`;
    const title = element.querySelector('h1, h2, h3, [class*="title"]');
    const named = element.getAttribute('aria-label') || (title ? title.textContent.trim().slice(0, 40) : '');
    const classes = [...element.classList].filter((name) => !/open|lifted|above/.test(name)).join('.');
    return `${kind}:.${classes}${named ? ` "${named}"` : ''}`;
  }

  // Every layer open now, each { kind, key }.
  function layers() {
    const found = [];
    const taken = [];
    for (const [kind, selector, check] of LAYERS) {
      for (const element of document.querySelectorAll(selector)) {
        if (taken.includes(element) || !shown(element) || (check && !check(element))) continue;
        taken.push(element);
        found.push({ kind, key: keyOf(kind, element) });
      }
    }
    for (const element of document.querySelectorAll(CATCH_ALL)) {
      if (!shown(element) || element.closest('.select-wrapper, .react-flow')) continue;
      if (taken.some((other) => other.contains(element) || element.contains(other))) continue;
      taken.push(element);
      found.push({ kind: 'other', key: keyOf('other', element) });
    }
    return found;
  }

  // An open dropdown list carries its select's name, so that it is known in the UI layer.
  const owners = new MutationObserver(() => {
    for (const wrapper of document.querySelectorAll('.select-wrapper.is-open')) {
      const select = wrapper.querySelector('select');
      const id = wrapper.querySelector('.select-trigger')?.getAttribute('aria-controls');
      const list = id && document.getElementById(id);
      const dropdown = list && list.closest('.select-dropdown');
      if (dropdown && select) dropdown.__sweepOwner = select.id || select.name || 'select';
    }
  });

  const words = (text) => String(text || '').replace(/\s+/g, ' ').trim().slice(0, 60);

  function labelOf(element) {
    if (element.classList.contains('select-trigger')) {
      const select = element.parentElement && element.parentElement.querySelector('select');
      return `list ${select ? select.id || select.name : ''}`.trim();
    }
    return words(element.getAttribute('aria-label') || element.getAttribute('title') || element.textContent)
      || words(element.id) || element.tagName.toLowerCase();
  }

  // The row a control belongs to: the row's own data attributes (not the kit's), else its place
  // among its siblings.
  function rowOf(element) {
    const row = element.closest('tr, li, .react-flow__node, [data-card], [data-lot], [data-device-id]');
    if (!row) return '';
    const own = Object.entries(row.dataset).filter(([name]) => !/^(tc|ra)/.test(name));
    if (own.length) return own.map(([name, value]) => `${name}=${value}`).join(',');
    return `${row.tagName.toLowerCase()}#${row.parentElement ? [...row.parentElement.children].indexOf(row) : 0}`;
  }

  function placeOf(element) {
    for (let node = element.parentElement; node; node = node.parentElement) {
      if (node.id && !/^ra-menu-\d+$/.test(node.id) && !/-\d+$/.test(node.id)) return node.id;
    }
    return '';
  }

  function kindOf(element) {
    if (element.matches('.select-trigger, .rf-select-trigger')) return 'dropdown';
    if (element.matches('.ra-trigger, .rr-menu-button')) return 'menu-trigger';
    if (element.classList.contains('ra-item')) return 'menu-item';
    if (element.classList.contains('react-flow__edge')) return 'arrow';
    return element.tagName.toLowerCase();
  }

  function describe(element) {
    if (!element || element === document.body || element === document.documentElement) return null;
    return { label: labelOf(element), kind: kindOf(element), row: rowOf(element), place: placeOf(element), id: element.id || '' };
  }

  function same(a, b) {
    return !!a && !!b && a.label === b.label && a.kind === b.kind && a.row === b.row
      && (a.place === b.place || a.kind === 'menu-item');
  }

  // An arrow of the lot canvas counts as a control: a click on it opens its panel.
  const CONTROLS = 'button, [role="button"], .select-trigger, a[href], [role="tab"], summary, .react-flow__edge';

  // What a control does that is not undone by setting the screen up again: left out of the
  // controls found inside a layer.
  const danger = (element) => element.matches('.btn-danger, .ra-item--danger, .is-danger')
    || /^(Delete|Remove|Discard|Revoke|Reject|Deactivate|Disconnect|Restore This Version)\b/.test(labelOf(element));

  // The controls that can be pressed inside `scopes` (selectors), menus and lists left out.
  function controls(scopes) {
    const seen = new Set();
    const list = [];
    for (const scope of scopes) {
      for (const root of document.querySelectorAll(scope)) {
        if (!shown(root)) continue;
        for (const element of root.querySelectorAll(CONTROLS)) {
          if (seen.has(element) || !shown(element) || element.disabled || element.getAttribute('aria-disabled') === 'true') continue;
          if (element.closest('.ra-menu, .select-dropdown, .tc-resizer, .react-flow__minimap')) continue;
          seen.add(element);
          list.push(describe(element));
        }
      }
    }
    return list;
  }

  // The usable items of the menu open now.
  function menuItems() {
    const menu = [...document.querySelectorAll('.ra-menu--open')].find(shown);
    if (!menu) return [];
    return [...menu.querySelectorAll('.ra-item')].filter((item) => shown(item) && !item.disabled
      && item.getAttribute('aria-disabled') !== 'true').map(describe);
  }

  // The open layers named by `wanted` (keys), each as its element.
  function layerElements(wanted) {
    const found = [];
    for (const [kind, selector, check] of LAYERS) {
      for (const element of document.querySelectorAll(selector)) {
        if (!shown(element) || (check && !check(element)) || found.includes(element)) continue;
        if (wanted.includes(keyOf(kind, element))) found.push(element);
      }
    }
    return found;
  }

  // The controls inside the layers named by `wanted`, with the layer's heading (a modal drawn
  // again for another question is another layer) and whether the control does what the sweep
  // cannot undo.
  function layerControls(wanted) {
    const list = [];
    for (const layer of layerElements(wanted)) {
      const title = layer.querySelector('h1, h2, h3, [class*="title"]');
      const heading = words(title ? title.textContent : layer.getAttribute('aria-label'));
      for (const element of layer.querySelectorAll(CONTROLS)) {
        if (!shown(element) || element.disabled || element.getAttribute('aria-disabled') === 'true') continue;
        if (element.closest('.ra-menu, .select-dropdown, .tc-resizer, .react-flow__minimap')) continue;
        list.push({ ...describe(element), heading, danger: danger(element) });
      }
    }
    return list;
  }

  // The entries of every open menu and list that a person cannot reach where they are drawn: the
  // layer reaching past the window, an entry that another element covers at its centre, an entry
  // outside the layer's shown part with nothing to scroll it into view.
  function unreachable() {
    const problems = [];
    const width = window.innerWidth;
    const height = window.innerHeight;
    const holders = [...document.querySelectorAll('.ra-menu--open, .select-dropdown.is-open, .rf-select-list, #bell-dropdown')]
      .filter(shown);
    for (const holder of holders) {
      const box = holder.getBoundingClientRect();
      const name = holder.getAttribute('aria-label') || [...holder.classList].filter((c) => !/open|lifted|above/.test(c)).join('.');
      // A layer reaching past the window is one finding, not one more for each entry it cuts off.
      if (box.left < -0.5 || box.top < -0.5 || box.right > width + 0.5 || box.bottom > height + 0.5) {
        problems.push(`${name} reaches past the window (${Math.round(box.left)},${Math.round(box.top)}–${Math.round(box.right)},${Math.round(box.bottom)} in ${width}×${height})`);
        continue;
      }
      const entries = [...holder.querySelectorAll('.ra-item, .select-option, .rf-select-option, [role="option"], [role="menuitem"]')]
        .filter((entry, index, all) => shown(entry) && !all.slice(0, index).some((other) => other.contains(entry)));
      for (const entry of entries) {
        // The part of the entry that shows: cut by every box between it and the window that clips.
        let r = entry.getBoundingClientRect();
        let clip = { left: 0, top: 0, right: width, bottom: height };
        let scroller = null;
        for (let node = entry.parentElement; node && node !== document.body; node = node.parentElement) {
          const style = getComputedStyle(node);
          if (style.overflowY !== 'visible' || style.overflowX !== 'visible') {
            const b = node.getBoundingClientRect();
            clip = { left: Math.max(clip.left, b.left), top: Math.max(clip.top, b.top), right: Math.min(clip.right, b.right), bottom: Math.min(clip.bottom, b.bottom) };
            if (!scroller && /auto|scroll/.test(style.overflowY) && node.scrollHeight > node.clientHeight + 1) scroller = node;
          }
          if (node === holder) break;
        }
        const top = Math.max(r.top, clip.top);
        const bottom = Math.min(r.bottom, clip.bottom);
        const left = Math.max(r.left, clip.left);
        const right = Math.min(r.right, clip.right);
        const label = words(entry.textContent).slice(0, 30);
        if (bottom - top < r.height / 2 || right - left < 4) {
          if (!scroller) problems.push(`"${label}" lies outside what shows, with nothing to scroll`);
          continue;
        }
        const hit = document.elementFromPoint((left + right) / 2, (top + bottom) / 2);
        if (!hit || !(entry === hit || entry.contains(hit))) {
          const other = hit ? `${hit.tagName.toLowerCase()}${hit.className && typeof hit.className === 'string' ? `.${hit.className.split(/\s+/)[0]}` : ''}` : 'nothing';
          problems.push(`"${label}": elementFromPoint finds ${other}`);
        }
      }
    }
    return problems;
  }

  // The control described by `wanted` as drawn now (in the open menu for a menu item).
  function find(wanted) {
    const pool = wanted.kind === 'menu-item'
      ? [...document.querySelectorAll('.ra-menu--open .ra-item')]
      : [...document.querySelectorAll(CONTROLS)].filter((element) => !element.closest('.ra-menu'));
    const matches = pool.filter((element) => shown(element) && same(describe(element), wanted));
    return matches.find((element) => element.id === wanted.id) || matches[0] || null;
  }

  function focus() {
    const at = document.activeElement;
    if (!at || at === document.body || at === document.documentElement) return null;
    return describe(at);
  }

  // The key of the open layer that holds the focus, if any.
  function focusLayer() {
    const at = document.activeElement;
    if (!at || at === document.body) return null;
    for (const [kind, selector] of LAYERS) {
      const holder = at.closest(selector);
      if (holder && shown(holder)) return keyOf(kind, holder);
    }
    return null;
  }

  // Ids given to more than one element of the document, and labels whose control is not in the
  // label's own card, row or dialog (or not on the page at all): a label there, or a control found
  // by its id, would take the person to another card's field.
  const PART = 'tr, [data-row-key], .react-flow__node, [role="dialog"], [role="alertdialog"], dialog, .modal, .rf-dialog, .slide-panel, .rd-drawer';
  function idsAndLabels() {
    const problems = [];
    const count = new Map();
    for (const element of document.querySelectorAll('[id]')) count.set(element.id, (count.get(element.id) || 0) + 1);
    for (const [id, n] of count) if (id && n > 1) problems.push(`the id "${id}" is given to ${n} elements`);
    for (const label of document.querySelectorAll('label[for]')) {
      const named = `the label "${words(label.textContent)}" (for "${label.htmlFor}")`;
      const control = document.getElementById(label.htmlFor);
      if (!control) problems.push(`${named} names no element`);
      else if (label.closest(PART) !== control.closest(PART)) problems.push(`${named} names a control in another card, row or dialog`);
    }
    return problems;
  }

  window.__sweep = {
    layers, controls, menuItems, layerControls, unreachable, find, describe, same, focus, focusLayer, idsAndLabels, syncs: 0, papers: 0,
  };
  const listen = () => {
    owners.observe(document.documentElement, { subtree: true, attributes: true, attributeFilter: ['class'] });
    const api = window.__DRAVENLEY__;
    api.event.listen('vehicle-sync', () => (window.__sweep.syncs += 1));
    api.event.listen('printer-paper', () => (window.__sweep.papers += 1));
  };
  document.addEventListener('DOMContentLoaded', listen);
}

// ---- the test's side ----

// The commands that act (print, save, send, start, sign...), counted for the double click; what
// only reads (lists, polls, the heartbeat, a reload after an answer) is left out.
const ACTS = /^(print_|printer_test|save_|keep_|lock_|clear_|delete_|remove_|send_|start_batch|finish_|accept_|return_|retry_|discard_|sign|acknowledge_|import_|export_|add_|set_|connect_|upload_|sync_|operator_sign|canvas_request:POST)/;

// What the page asks again and again while a panel shows (the raw monitor, a simulator's live
// values): never waited for.
const POLLS = /^(device_monitor|simulator_live|printer_sim_view)$/;


const layersOf = (page) => page.evaluate(() => window.__sweep.layers());
const keys = (list) => list.map((layer) => layer.key);

function counts(names) {
  const map = {};
  for (const name of names) if (ACTS.test(name)) map[name] = (map[name] || 0) + 1;
  return map;
}

// The shell's view, and whether the screen's own sign holds.
async function where(page, screen) {
  return page.evaluate(async (ready) => {
    const { shell } = await import('/core/shell.js');
    const sign = document.querySelector(ready);
    return { view: shell.currentView, ready: !!sign && sign.getClientRects().length > 0 };
  }, screen.ready);
}

async function showView(page, name) {
  await page.evaluate(async (view) => (await import('/core/shell.js')).showView(view), name);
  await page.waitForFunction((view) => !document.getElementById(`${view}-view`).hidden, name);
}

async function clickRowMenu(page, row, text) {
  await page.click(`${row} .ra-trigger`);
  await page.click(`.ra-menu--open .ra-item:text-is("${text}")`);
}

// The screens, each with its view, the steps that reach it once the view shows (`open`), the sign
// that it is there, where its controls are looked for, the view a switch goes to, and the openers
// whose layer is a screen of its own (`covered`: its controls are driven there).
const SCREENS = [
  {
    name: 'Home', view: 'home', ready: '#home-view .app-tile[data-tool="vehicle"][aria-pressed="true"]', scopes: ['#home-view', '.top-bar-actions'], away: 'vehicle',
    async open(page) {
      await page.click('#home-view .app-tile[data-tool="vehicle"]');
      await page.waitForSelector('#home-recent tbody tr');
    },
  },
  {
    name: 'Vehicle Entry', view: 'vehicle', ready: '#vehicle-body tr[data-ref]', scopes: ['#vehicle-list-container'],
    covered: [/^Actions › View Details$/],
  },
  {
    name: 'Vehicle Entry: new entry', view: 'vehicle', ready: '#vehicle-form-container.rd-drawer', scopes: ['#vehicle-form-container'],
    async open(page) {
      await page.click('#btn-new-vehicle-entry');
    },
  },
  {
    name: 'Vehicle Entry: a record', view: 'vehicle', ready: '#vehicle-view-container.rd-drawer', scopes: ['#vehicle-view-container'],
    async open(page) {
      await page.waitForSelector('#vehicle-body tr[data-ref]');
      await page.click('#vehicle-body tr[data-ref] td:nth-child(2)');
    },
  },
  {
    name: 'Weighbridge', view: 'weighment', ready: '#wb-body tr[data-vehicle]', scopes: ['#weighbridge-list-container'],
    covered: [/^Actions › View Details$/],
  },
  {
    name: 'Weighbridge: weighing', view: 'weighment', ready: '#weighbridge-form-container:not([hidden]) #wb-form-title',
    scopes: ['#weighbridge-form-container'],
    async open(page) {
      await page.waitForSelector('#wb-body tr[data-vehicle]');
      await page.click('#wb-body tr[data-vehicle] td:nth-child(3)');
    },
  },
  {
    name: 'Material Preparation', view: 'prep', ready: '#prep-lots tr[data-lot]', scopes: ['#prep-view'],
  },
  {
    name: 'Material Preparation: a lot', view: 'prep', ready: '#prep-wall .prep-lane', scopes: ['#prep-view'],
    async open(page) {
      await page.waitForSelector('#prep-lots tr[data-lot="L-1000"]');
      await page.click('#prep-lots tr[data-lot="L-1000"]');
    },
  },
  {
    name: 'Refinery', view: 'refinery', ready: '#rf-lot-body tr[data-lot]', scopes: ['#rf-list-container'],
  },
  {
    name: 'Refinery: lot canvas', view: 'refinery', ready: '#refinery-flow-root .rr-menu-button', scopes: ['#rf-lot-container'],
    async open(page) {
      await page.waitForSelector('#rf-lot-body tr[data-lot="L-0101"]');
      await page.click('#rf-lot-body tr[data-lot="L-0101"]');
      await page.waitForSelector('#refinery-flow-root .rr-node');
      // In edit mode, where the cards have their menus.
      const edit = '#refinery-flow-root [title="Edit the lot\'s cards"]';
      if (!(await page.$('#refinery-flow-root .rr-menu-button'))) await page.click(edit);
    },
  },
  {
    name: 'Settings', view: 'settings', ready: '#settings-view .settings-layout', scopes: ['#settings-view'],
  },
  {
    name: 'Hardware & Legal', view: 'hardware', ready: '#hw-device-body tr[data-device-id]', scopes: ['#hardware-view'],
    covered: [/^Actions › (View Diagnostics|Edit)$/],
  },
  {
    name: 'Hardware & Legal: Diagnostics', view: 'hardware', ready: '#slidePanel.is-open', scopes: ['#slidePanel'],
    async open(page) {
      await page.waitForSelector(`#hw-device-body tr[data-device-id="${SCALE_ID}"]`);
      await clickRowMenu(page, `#hw-device-body tr[data-device-id="${SCALE_ID}"]`, 'View Diagnostics');
    },
  },
  {
    // The editor itself, not just the side panel: "Save and Test" closes the editor and opens
    // Diagnostics in the same panel, which is not this screen set up again.
    name: 'Hardware & Legal: device editor', view: 'hardware', ready: '#slidePanel.is-open #hw-editor', scopes: ['#slidePanel'],
    async open(page) {
      await page.waitForSelector(`#hw-device-body tr[data-device-id="${SCALE_ID}"]`);
      await clickRowMenu(page, `#hw-device-body tr[data-device-id="${SCALE_ID}"]`, 'Edit');
    },
  },
  {
    name: 'Printer simulator', view: 'home', ready: '#paper-sim:not([hidden])', scopes: ['#paper-sim'], away: 'vehicle',
    async open(page) {
      await page.evaluate((id) => window.__DRAVENLEY__.core.invoke('printer_test', { id, sample: true }), PRINTER_SIMULATOR_ID);
    },
  },
];

async function reach(page, screen) {
  await showView(page, screen.view);
  if (screen.open) await screen.open(page);
  await page.waitForSelector(screen.ready);
}

// Controls not pressed, each with its reason: [screen (a pattern), control label (a pattern), reason].
const SKIP = [
  [/./, /^Disconnect This Console$/, 'unpairs the console from the organization'],
  [/./, /^Switch to (dark|light) mode$/, 'changes the look only; opens nothing'],
  [/./, /^Sign Out/, 'signs the operator out, which every other screen of the sweep needs'],
  [/^Hardware/, /^Actions › (Disconnect|Connect|Reconnect)$/, 'drops or takes up a device\'s link at once, which later screens read; opens nothing'],
  [/./, /^Open Files Folder$/, 'asks the desktop to show a folder; opens nothing in the page'],
  [/lot canvas/, /^Actions › (Delete|Duplicate|Mark Done|Mark In Progress)$|^Add card › /, 'changes the lot\'s cards at once and opens nothing'],
  [/lot canvas/, /^(Undo the last change|Redo the last change|Tidy layout)/, 'changes the lot\'s board at once and opens nothing'],
  [/lot canvas/, /^Look around without changing anything$/, 'puts the canvas in view mode, which takes away the card menus the sweep drives; opens nothing'],
];

// The double clicks the sweep gives: the browser's own (its second click at once) and a person's,
// the second click 150 ms after the first.
const SLOW_DOUBLE_CLICK = 'a double click 150 ms apart';
const DOUBLE_CLICKS = ['dblclick', SLOW_DOUBLE_CLICK];

// A person's double click at the middle of `element`: a click, and 150 ms later (the gap under
// test) a second one the browser counts as the double click's second. Answers how far apart the
// page got the two presses.
async function slowDoubleClick(page, element) {
  await element.scrollIntoViewIfNeeded();
  const box = await element.boundingBox();
  if (!box) throw new Error('not visible');
  const [x, y] = [box.x + box.width / 2, box.y + box.height / 2];
  await page.evaluate(() => {
    window.__sweepPointer = [];
    if (window.__sweepPointerNoted) return;
    window.__sweepPointerNoted = true;
    window.addEventListener('pointerdown', (event) => { if (event.isTrusted) window.__sweepPointer.push(performance.now()); }, true);
  });
  await page.mouse.move(x, y);
  const made = Date.now();
  await page.mouse.down({ clickCount: 1 });
  await page.mouse.up({ clickCount: 1 });
  const left = 150 - (Date.now() - made);
  if (left > 0) await new Promise((resolve) => setTimeout(resolve, left));
  await page.mouse.down({ clickCount: 2 });
  await page.mouse.up({ clickCount: 2 });
  const times = await page.evaluate(() => window.__sweepPointer);
  return times.length >= 2 ? times[1] - times[0] : Infinity;
}

function skipped(screen, control) {
  const found = SKIP.find(([where, label]) => where.test(screen.name) && (label.test(control.label) || label.test(name(control, false))));
  return found ? found[2] : null;
}

// A control as the findings name it: its menu, its label and its row (long ids cut short).
const rowName = (row) => row.split(',').filter((pair) => !pair.startsWith('filter')).map((pair) => pair.replace(/=(.{10}).{6,}$/, '=$1…')).join(',');
const name = (control, row = true) => `${control.parent ? `${control.parent.label} › ` : ''}${control.label}`
  + `${row && control.row ? ` [${rowName(control.row)}]` : ''}`;

// Rules that do not hold for a control by its design, each with the reason: [screen, control, rule,
// reason]. They are printed with the rest but do not fail the run.
const EXEMPT = [
  ['Refinery: lot canvas', /^Version History$/, 'escape',
    'the history panel is docked beside the board, no pop-up: Escape ends the preview of a version and leaves the panel'],
];
const exempt = (failure) => EXEMPT.find(([screen, control, rule]) =>
  failure.screen === screen && failure.rule === rule && control.test(failure.control));

// One screen's sweep: its page, its findings, its restores.
function sweeper(screen, page, tracker) {
  const failures = [];
  const tried = [];
  const notes = [];
  const fail = (control, rule, text) => failures.push({ screen: screen.name, control: name(control), rule, text });

  // Every state the sweep reaches: no id twice in the document, every label[for] in its control's
  // card, row or dialog. Each problem is told once, with the first state that showed it.
  const idProblems = new Set();
  async function ids(control, moment) {
    for (const problem of await page.evaluate(() => window.__sweep.idsAndLabels())) {
      if (idProblems.has(problem)) continue;
      idProblems.add(problem);
      fail(control, 'ids', `${problem} (${moment})`);
    }
  }

  async function home() {
    const at = await where(page, screen);
    const open = await layersOf(page);
    return at.view === screen.view && at.ready && keys(open).join() === sweep.base.join();
  }

  // Back to the screen as set up: Escape while something is open over it, else a fresh page.
  async function restore() {
    await settleCalls(page, tracker);
    for (let i = 0; i < 3 && !(await home()); i += 1) {
      if ((await layersOf(page)).length <= sweep.base.length) break;
      await page.keyboard.press('Escape');
      await settleCalls(page, tracker);
    }
    if (await home()) return;
    // What is still open is closed the way its own close control does.
    if ((await layersOf(page)).length) {
      await page.evaluate(() => {
        for (const close of ['#noticeOk', '#paper-sim .ps-close', '.rf-dialog-backdrop .rf-dialog-actions button', '.layer-window.is-open [data-window-close]', '.rf-panel .rf-panel-close']) {
          for (const button of document.querySelectorAll(close)) if (button.getClientRects().length) button.click();
        }
        if (window.closeAllCustomSelectDropdowns) window.closeAllCustomSelectDropdowns();
        if (document.querySelector('.ra-menu--open')) document.body.dispatchEvent(new MouseEvent('click', { bubbles: true }));
        if (!document.getElementById('commonModal').hidden && window.closeModal) window.closeModal();
        if (document.getElementById('slidePanel').classList.contains('is-open') && window.closeSlidePanel) window.closeSlidePanel();
        const bell = document.getElementById('bell-dropdown');
        if (bell && !bell.hidden) document.getElementById('bell-btn').click();
      });
      await settleCalls(page, tracker);
      if (await home()) return;
    }
    // Nothing left open: the screen is set up again in place.
    if (!(await layersOf(page)).length) {
      try {
        await reach(page, screen);
        await settleCalls(page, tracker);
        if (await home()) return;
      } catch {
        // A fresh page, then.
      }
    }
    await page.reload();
    await page.waitForFunction(() => document.documentElement.dataset.ready === 'true', null);
    await reach(page, screen);
    await settleCalls(page, tracker);
    if (!(await home())) throw new Error(`${screen.name}: the screen could not be set up again (${JSON.stringify(await layersOf(page))})`);
  }

  // Opens what holds the control (its menu, the layer it sits in), each by a click; false when
  // something on the way is not there.
  async function openParents(control) {
    if (!control.parent) return true;
    if (!(await openParents(control.parent))) return false;
    return (await pressOwn(control.parent)).found;
  }

  // Presses the control itself (a click or a double click), `onPress` run at once after the
  // press; gives whether it was found and whether it changed its own label.
  async function pressOwn(control, how = 'click', onPress = null) {
    const papers = await page.evaluate(() => window.__sweep.papers);
    const from = tracker.calls.length;
    // The screen may draw the control anew between finding and pressing it: found again, then.
    let element = null;
    let label = null;
    let apart = false;
    for (let attempt = 0; ; attempt += 1) {
      element = (await page.evaluateHandle((c) => window.__sweep.find(c), control)).asElement();
      if (!element) return { found: false };
      // Disabled as the screen stands now (a field another choice turns off): not pressed.
      if (await element.evaluate((e) => e.disabled || e.getAttribute('aria-disabled') === 'true')) return { found: false };
      try {
        label = await element.evaluate((e) => window.__sweep.describe(e).label);
        // The camera window grows once it has found its cameras and its first picture has come:
        // a press inside it waits for that, as a person waits for the picture, so it lands where
        // the control rests.
        await element.evaluate((e) => !e.closest('#vehicle-camera')).then((outside) => outside || page.waitForFunction(() => {
          const status = document.getElementById('cam-status').textContent;
          if (['Starting the camera\u2026', 'Looking for cameras\u2026'].includes(status)) return false;
          const live = document.getElementById('cam-live');
          return status !== '' || !document.getElementById('cam-shot').hidden || (!live.hidden && live.naturalWidth > 0);
        }, null, { timeout: 30000 }).catch(() => null));
        // A menu that is still coming in (placed on its next frame) shows its entries a moment later,
        // where they come to rest: a forced press at a place they are only passing lands elsewhere.
        await element.waitForElementState('visible', { timeout: 10000 }).catch(() => null);
        await element.waitForElementState('stable', { timeout: 10000 }).catch(() => null);
        if (how === 'dblclick') await element.dblclick({ force: true });
        else if (how === SLOW_DOUBLE_CLICK) apart = await slowDoubleClick(page, element) >= ONE_GESTURE_MS;
        else await element.click({ force: true });
        break;
      } catch (failure) {
        if (attempt >= 2 || !/not attached|detached|not visible/.test(failure.message)) throw failure;
        // Its menu closed again before the press (the record drawn anew under it): opened once more.
        if (/not visible/.test(failure.message) && !(await openParents(control))) return { found: false };
      }
    }
    if (onPress) await onPress();
    await settleCalls(page, tracker);
    // A print comes back as paper in the simulator's window.
    if (tracker.calls.slice(from).some((call) => /^(print_|printer_test$)/.test(call))) {
      await page.waitForFunction((n) => window.__sweep.papers > n, papers, { timeout: 30000 }).catch(() => null);
      await settleCalls(page, tracker);
    }
    const relabeled = await element.evaluate((e, before) => {
      const now = e.isConnected && window.__sweep.describe(e);
      return !!now && !!before && now.label !== before;
    }, label).catch(() => false);
    return { found: true, relabeled, apart };
  }

  // Presses the control, opening what holds it first; false when it is not there.
  async function press(control, how = 'click') {
    if (!(await openParents(control))) return false;
    return (await pressOwn(control, how)).found;
  }

  async function sync() {
    const syncs = await page.evaluate(() => window.__sweep.syncs);
    await page.evaluate(() => window.__DRAVENLEY__.core.invoke('sync_vehicle_entries', {}));
    await page.waitForFunction((n) => window.__sweep.syncs > n, syncs);
    await settleCalls(page, tracker);
  }

  // Reads where the focus is after `moment`; <body> fails the control once per pass, under `rule`.
  async function focusAt(control, moment, pass, rule = 'focus') {
    const at = await page.evaluate(() => window.__sweep.focus());
    if (!at && !pass.fell) {
      pass.fell = true;
      fail(control, rule, `the focus fell to <body> ${moment}`);
    }
    return at;
  }

  const switched = new Set();
  // The menus and lists, opened again in the narrow window once the screen is swept.
  const small = [];

  // A control found inside a layer opens its own layers' controls only one step down: a screen's
  // opener, or an item of a menu on the screen.
  const looksInside = (control) => !control.parent
    || (!control.parent.parent && ['menu-trigger', 'dropdown'].includes(control.parent.kind));

  // The same control by keyboard: focused, then Enter; the focus read after the key, after the
  // answer and after Escape (the sync was read on the click's way). What a click opens, Enter opens too; in a list, Enter
  // picks (a kit dropdown's next option, put back afterwards; a canvas list's shown one).
  // A second Enter within the double-click time (`once`: the commands its click sent): wherever
  // the focus went meanwhile, it runs nothing one press did not, and closes nothing it opened.
  async function keyboard(control, newest, once = null, tries = 1) {
    await restore();
    if (!(await openParents(control))) return;
    const base = keys(await layersOf(page));
    const element = (await page.evaluateHandle((c) => window.__sweep.find(c), control)).asElement();
    if (!element || await element.evaluate((e) => e.disabled || e.getAttribute('aria-disabled') === 'true')) {
      notes.push(`${name(control)}: not found again (or disabled) for the keyboard`);
      return;
    }
    const taken = await element.evaluate((e) => {
      e.focus({ preventScroll: true });
      return e === document.activeElement || e.contains(document.activeElement);
    });
    if (!taken) {
      fail(control, 'keyboard', 'cannot take the focus');
      return;
    }
    const value = await element.evaluate((e) => {
      const select = e.classList.contains('select-trigger') && e.parentElement.querySelector('select');
      return select ? select.value : null;
    });
    const pass = { fell: false };
    const at = (moment) => focusAt(control, moment, pass, 'keyboard');
    const from = tracker.calls.length;
    // A press of the person's own: the focus just put on the control takes keys once the page says so
    // (opening its parents may have been a press a moment ago).
    await page.waitForFunction(() => !document.documentElement.hasAttribute('data-focus-guard'));
    await page.evaluate(() => { window.e2ePresses = []; });
    const made = Date.now();
    await page.keyboard.press('Enter');
    await at('after Enter');
    // Where the focus stayed on the control itself, a second Enter presses it again as a person's
    // would (held while its call runs): only a focus moved elsewhere is read here.
    const moved = !!once && await page.evaluate((c) => {
      const f = window.__sweep.focus();
      return !!f && !window.__sweep.same(f, c);
    }, control);
    if (moved) {
      // The person pressing twice: the second Enter 50 ms after the first was made.
      const left = 50 - (Date.now() - made);
      if (left > 0) await new Promise((resolve) => setTimeout(resolve, left));
      await page.keyboard.press('Enter');
      const gap = await page.evaluate(() => {
        const times = window.e2ePresses || [];
        return times.length >= 2 ? times[times.length - 1] - times[times.length - 2] : Infinity;
      });
      // A loaded machine kept the two further apart than one gesture: the page rightly took a new
      // press. That try tells nothing; the control is pressed again from the start.
      if (gap >= ONE_GESTURE_MS) {
        await settleCalls(page, tracker);
        if (tries < 8) return keyboard(control, newest, once, tries + 1);
        fail(control, 'second Enter', `the two presses never reached the page within ${ONE_GESTURE_MS} ms of each other`);
        return;
      }
      await at('after a second Enter');
    }
    await settleCalls(page, tracker);
    await at('after the answer to Enter');
    await ids(control, 'after Enter');
    if (moved) {
      const twice = counts(tracker.calls.slice(from));
      const more = Object.entries(twice).filter(([command, n]) => n > (once[command] || 0));
      if (more.length) fail(control, 'second Enter', `a second Enter in the double-click time sent ${more.map(([command, n]) => `${command} ×${n}`).join(', ')}`);
    }
    // What follows is a person's next deliberate key: the focus the Enter moved takes keys again.
    await page.waitForFunction(() => !document.documentElement.hasAttribute('data-focus-guard'));
    const added = (await layersOf(page)).filter((layer) => !base.includes(layer.key));
    if (moved && newest && !added.some((layer) => layer.key === newest.key)) {
      fail(control, 'second Enter', `after Enter twice in the double-click time ${newest.key} is not open (open: ${keys(added).join(', ') || 'nothing'})`);
      return;
    }
    if (newest && !added.some((layer) => layer.key === newest.key)) {
      fail(control, 'keyboard', `Enter opened ${keys(added).join(', ') || 'nothing'} where a click opens ${newest.key}`);
      return;
    }
    if (!added.length) return;
    const top = added[added.length - 1];
    if (top.kind === 'list') {
      if (value !== null) await page.keyboard.press('ArrowDown');
      await page.keyboard.press('Enter');
      await at('after a pick by Enter');
      await settleCalls(page, tracker);
      await at('after the answer to the pick');
      if (value !== null) {
        await page.evaluate(([c, old]) => {
          const trigger = window.__sweep.find(c);
          const select = trigger && trigger.parentElement.querySelector('select');
          if (select && select.value !== old) {
            select.value = old;
            select.dispatchEvent(new Event('change', { bubbles: true }));
          }
        }, [control, value]);
        await settleCalls(page, tracker);
      }
      return;
    }
    await page.keyboard.press('Escape');
    await settleCalls(page, tracker);
    await at('after Escape');
  }

  // A control that changes its label when pressed: a double click sends nothing a single press
  // does not.
  async function twiceRelabeled(control, once) {
    await restore();
    if (!(await openParents(control))) return;
    for (const how of DOUBLE_CLICKS) {
      if (how !== DOUBLE_CLICKS[0]) {
        await restore();
        if (!(await openParents(control))) return;
      }
      const from = tracker.calls.length;
      const pressed = await pressOwn(control, how);
      if (!pressed.found) {
        notes.push(`${name(control)}: not found again for ${how} (it changes its label)`);
        return;
      }
      if (pressed.apart) continue;
      const again = counts(tracker.calls.slice(from));
      const more = Object.entries(again).filter(([command, n]) => n > (once[command] || 0));
      if (more.length) fail(control, 'double click', `changes its label when pressed; ${how} sent ${more.map(([command, n]) => `${command} ×${n}`).join(', ')}`);
    }
  }

  // Drives one control through the rules; gives the menu items it showed and the controls of the
  // layer it opened, for the sweep to add.
  async function drive(control) {
    const clock = [Date.now()];
    const lap = (what) => {
      clock.push(`${what} ${Date.now() - clock[0]}`);
      sweep.clock = clock;
    };
    sweep.clock = clock;
    const none = { items: [], inside: [] };
    await restore();
    lap('restore');
    if (!(await openParents(control))) {
      notes.push(`${name(control)}: what holds it was not found again`);
      return none;
    }
    const base = await layersOf(page);
    const from = tracker.calls.length;
    const pass = { fell: false };
    const pressed = await pressOwn(control, 'click', () => focusAt(control, 'after the click', pass));
    if (!pressed.found) {
      notes.push(`${name(control)}: not found again`);
      return none;
    }
    await focusAt(control, 'after the answer', pass);
    await ids(control, 'after the click');
    const probe = tracker.calls.slice(from);
    const opened = await layersOf(page);
    // The screen's own layer shown again (the record back from its movement form, by Cancel or
    // Close) is not one the control opened: Escape then closes the record, whose opener is not
    // the control's.
    const added = opened.filter((layer) => !keys(base).includes(layer.key)
      && !(control.parent && sweep.base.includes(layer.key)));
    if (VERBOSE) process.stdout.write(`    ${name(control)} -> ${keys(added).join(', ') || '-'} ${counts(probe) ? JSON.stringify(counts(probe)) : ''}${pressed.relabeled ? ' (relabeled)' : ''}\n`);
    if (!added.length) {
      await keyboard(control, null, counts(probe));
      if (pressed.relabeled) await twiceRelabeled(control, counts(probe));
      return none;
    }
    tried.push(control);
    const items = added.some((layer) => layer.kind === 'menu') ? await page.evaluate(() => window.__sweep.menuItems()) : [];
    const newest = added[added.length - 1];
    const holders = keys(added.filter((layer) => !['list', 'menu', 'message'].includes(layer.kind)));
    const covered = (screen.covered || []).some((pattern) => pattern.test(name(control, false)));
    const inside = holders.length && looksInside(control) && !covered
      ? await page.evaluate((wanted) => window.__sweep.layerControls(wanted), holders) : [];
    // What it opened, as drawn once it has come in (lists and menus are seen on their screens).
    if (!['list', 'menu'].includes(newest.kind)) {
      const file = `sweep-${screen.name}-${name(control, false)}`.replace(/\W+/g, '-').slice(0, 120);
      await page.screenshot({ path: join(out, `${file}.png`), animations: 'disabled' });
    }
    if (['list', 'menu'].includes(newest.kind)) small.push(control);

    lap('probe');
    // A sync while it is open.
    await sync();
    lap('sync');
    await focusAt(control, 'after a sync', pass);
    await ids(control, 'after a sync');
    const afterSync = keys(await layersOf(page));
    const lost = added.filter((layer) => !afterSync.includes(layer.key));
    if (lost.length) fail(control, 'sync', `closed ${keys(lost).join(', ')}`);

    // Escape: the newest layer only, the focus back on the opener or its twin.
    if (!lost.length) {
      await page.keyboard.press('Escape');
      await settleCalls(page, tracker);
      await ids(control, 'after Escape');
      const now = await layersOf(page);
      const gone = opened.filter((layer) => !keys(now).includes(layer.key));
      if (gone.length !== 1 || (added.length === 1 && gone[0].key !== newest.key)) {
        fail(control, 'escape', gone.length ? `closed ${keys(gone).join(', ')}` : `closed nothing (${keys(now).join(', ')})`);
        await focusAt(control, 'after Escape', pass);
      } else if (added.length === 1) {
        const focus = await page.evaluate(() => window.__sweep.focus());
        // A menu's item counts as the menu's trigger: the menu closed when the item was pressed, so
        // a layer the item opened gives the focus back to the trigger of its row as drawn now.
        const stands = [control, control.parent, control.parent && control.parent.kind === 'menu-item' && control.parent.parent]
          .filter(Boolean);
        const twin = await page.evaluate(([f, list]) => list.some((c) => window.__sweep.same(f, c)), [focus, stands]);
        // What the control opened with the closed layer and still shows over the opener (a record
        // opened with its movement form) holds the focus: the opener lies under it.
        const holder = await page.evaluate(() => window.__sweep.focusLayer());
        const over = !!holder && !keys(base).includes(holder) && keys(now).includes(holder);
        // A refusal's message may hand the focus to the field it names.
        if (!over && !focus) {
          if (!pass.fell) fail(control, 'focus', 'the focus fell to <body> after Escape');
        } else if (!over && !twin && newest.kind !== 'message') {
          fail(control, 'focus', `the focus went to ${focus.kind} "${focus.label}"${focus.row ? ` [${focus.row}]` : ''}`);
        }
      } else {
        await focusAt(control, 'after Escape', pass);
      }
    }

    lap('escape');
    await keyboard(control, newest, counts(probe));
    lap('keyboard');
    // A message over an open list or menu takes the first Escape; over the canvas's own, which
    // belong to the board under it, the message closes them.
    // A kit list inside a layer is the same code as the screen's own: its message is read there.
    const inLayer = control.parent && !['menu-trigger', 'dropdown'].includes(control.parent.kind);
    if (['list', 'menu'].includes(newest.kind) && (!inLayer || newest.key.includes('rf-portal'))) {
      await restore();
      await press(control);
      if (keys(await layersOf(page)).includes(newest.key)) {
        await page.evaluate(() => window.showToast('A message from the sweep.', 'info'));
        await page.waitForSelector('#noticeModal:not([hidden])');
        if (newest.key.includes('rf-portal') && keys(await layersOf(page)).includes(newest.key)) {
          fail(control, 'message', `the message left ${newest.key} open under it`);
        }
        await page.keyboard.press('Escape');
        await settleCalls(page, tracker);
        if (await page.evaluate(() => !document.getElementById('noticeModal').hidden)) {
          fail(control, 'message', `Escape left the message open (${keys(await layersOf(page)).join(', ')})`);
        }
      }
    }

    lap('message');
    // A double click, its second click at once and 150 ms after the first (as a person's comes):
    // what one press opens, once (a toggle too: it stays as the first click turned it), and each
    // command once.
    const once = counts(probe);
    for (const how of DOUBLE_CLICKS) {
      await restore();
      lap('restore');
      await openParents(control);
      const twice = tracker.calls.length;
      const doubleClick = await pressOwn(control, how);
      if (doubleClick.apart) {
        notes.push(`${name(control)}: the machine kept the clicks of ${how} further apart than one gesture; not judged`);
        continue;
      }
      const doubled = await layersOf(page);
      const extra = doubled.filter((layer) => !keys(base).includes(layer.key));
      if (extra.length !== added.length) {
        fail(control, 'double click', `${how}: ${extra.length ? `left ${keys(extra).join(', ')} open` : 'left nothing open'}`);
      }
      const again = counts(tracker.calls.slice(twice));
      const repeated = Object.entries(again).filter(([command, n]) => n > (once[command] || 0) && once[command]);
      if (repeated.length) fail(control, 'double click', `${how}: sent ${repeated.map(([command, n]) => `${command} ×${n}`).join(', ')}`);
    }
    if (pressed.relabeled) await twiceRelabeled(control, once);

    lap('dblclick');
    // A view switch with it open, once for each kind of layer on this screen.
    const kind = newest.kind;
    if (!switched.has(kind)) {
      switched.add(kind);
      if (!keys(await layersOf(page)).includes(newest.key)) {
        await restore();
        await press(control);
      }
      if (keys(await layersOf(page)).includes(newest.key)) {
        const away = screen.away || 'home';
        await page.evaluate(async (view) => (await import('/core/shell.js')).showView(view), away);
        await page.waitForFunction((view) => !document.getElementById(`${view}-view`).hidden, away);
        await settleCalls(page, tracker);
        // The message dialog belongs to no view: it stays until it is dismissed, so its sentence is read.
        const left = (await layersOf(page)).filter((layer) => layer.kind !== 'message');
        if (left.length) fail(control, 'view switch', `left ${keys(left).join(', ')} over ${away}`);
      }
    }
    lap('switch');
    if (VERBOSE) process.stdout.write(`      ${clock.slice(1).join(' | ')}\n`);
    return { items: items.map((item) => ({ ...item, parent: control })), inside: inside.map((item) => ({ ...item, parent: control })) };
  }

  // Every menu and list the sweep opened, opened again in a window of 900 × 620: each entry shows
  // inside the window where a click on it lands on it, or inside a box that scrolls.
  async function narrow() {
    await page.setViewportSize({ width: 900, height: 620 });
    for (const control of small) {
      try {
        await restore();
        if (!(await press(control))) {
          notes.push(`${name(control)}: not found again at 900 × 620`);
          continue;
        }
        for (const problem of await page.evaluate(() => window.__sweep.unreachable())) fail(control, '900 × 620', problem);
      } catch (failure) {
        // A card of the board lies outside the narrow window until the person pans to it.
        if (/outside of the viewport/.test(failure.message)) notes.push(`${name(control)}: outside the window at 900 × 620`);
        else failures.push({ screen: screen.name, control: name(control), rule: 'setup', text: `at 900 × 620: ${failure.message.split('\n')[0]}` });
      }
    }
  }

  const sweep = { failures, tried, notes, base: [], drive, restore, narrow, ids };
  return sweep;
}

const results = [];
// The controls of a layer (by its heading) are driven on the first screen that opens it.
const insides = new Set();

// One test per screen named, in the order of SCREENS.
export function sweepScreens(names) {
  const unknown = names.filter((name) => !SCREENS.some((screen) => screen.name === name));
  if (unknown.length) throw new Error(`no such screen to sweep: ${unknown.join(', ')}`);
  for (const screen of SCREENS.filter((one) => names.includes(one.name))) sweepScreen(screen);
}

function sweepScreen(screen) {
  test(`sweep: ${screen.name}`, async () => {
    const startedAt = Date.now();
    const page = await started.browser.context.newPage();
    await page.setViewportSize({ width: 1400, height: 900 });
    await page.addInitScript(installSweep);
    const errors = [];
    page.on('pageerror', (error) => errors.push(String(error)));
    const tracker = trackCalls(page, (name) => !POLLS.test(name));
    await page.goto(started.console.url);
    await page.waitForFunction(() => document.documentElement.dataset.ready === 'true', null);
    const sweep = sweeper(screen, page, tracker);
    try {
      await reach(page, screen);
      await settleCalls(page, tracker);
    } catch (failure) {
      await page.screenshot({ path: join(out, `sweep-${screen.name.replace(/\W+/g, '-')}-setup.png`), animations: 'disabled' });
      const text = `${screen.name}: the screen could not be set up: ${failure.message.split('\n')[0]}`;
      await page.close();
      if (!REPORT) throw new Error(text);
      results.push({ screen: screen.name, notes: [], controls: 0, openers: 0, skips: 0, seconds: 0, errors,
        failures: [{ screen: screen.name, control: '(the screen)', rule: 'setup', text }] });
      report(results.at(-1));
      return;
    }
    sweep.base = keys(await layersOf(page));
    await sweep.ids({ label: '(the screen)' }, 'as set up');
    await page.screenshot({ path: join(out, `sweep-${screen.name.replace(/\W+/g, '-')}.png`), animations: 'disabled' });
    const queue = (await page.evaluate((scopes) => window.__sweep.controls(scopes), screen.scopes));
    const done = new Set();
    // A menu's items are driven on the first row that shows them: the same item of the same
    // table's other rows is the same code. So are the controls of a layer with the same heading.
    const items = new Set();
    let skips = 0;
    while (queue.length) {
      const control = queue.shift();
      const id = JSON.stringify([control.parent && control.parent.label, control.label, control.kind, control.row, control.place]);
      if (done.has(id)) continue;
      done.add(id);
      const reason = skipped(screen, control);
      if (reason) {
        skips += 1;
        continue;
      }
      // A control still being driven after two minutes is told, with the steps it has passed, so a
      // run that stalls says where.
      const driving = Date.now();
      const stalled = setInterval(() => {
        process.stdout.write(`${screen.name}: ${name(control)} still being driven after ${Math.round((Date.now() - driving) / 1000)} s`
          + ` (${(sweep.clock || []).slice(1).join(' | ') || 'restore'})\n`);
      }, 120000);
      try {
        const found = await sweep.drive(control);
        for (const item of found.items) {
          const key = `${item.parent.place} ${item.parent.label} › ${item.label}`;
          if (!items.has(key)) queue.push(item);
          items.add(key);
        }
        for (const item of found.inside) {
          const key = JSON.stringify([item.heading, item.label, item.kind, item.row]);
          if (insides.has(key)) continue;
          insides.add(key);
          // What cannot be undone by setting the screen up again (a delete, a restore) is left to
          // the screens' own tests, which make their fixtures for it.
          if (item.danger) skips += 1;
          else queue.push(item);
        }
      } catch (failure) {
        sweep.failures.push({ screen: screen.name, control: name(control), rule: 'setup', text: failure.message.split('\n')[0] });
      } finally {
        clearInterval(stalled);
      }
      // The page went on calling, or left a call unanswered, for 30 s after a step: told at once.
      if (tracker.stalled) {
        const busy = `${name(control)}: the page was still busy 30 s after a step: unanswered `
          + `${JSON.stringify(tracker.stalled.unanswered)}, last calls ${JSON.stringify(tracker.stalled.last)}`;
        sweep.notes.push(busy);
        process.stdout.write(`${screen.name}: ${busy}\n`);
        tracker.stalled = null;
      }
    }
    try {
      await sweep.narrow();
    } catch (failure) {
      sweep.failures.push({ screen: screen.name, control: '(the screen)', rule: 'setup', text: `at 900 × 620: ${failure.message.split('\n')[0]}` });
    }
    const seconds = Math.round((Date.now() - startedAt) / 1000);
    results.push({ screen: screen.name, notes: sweep.notes, controls: done.size, openers: sweep.tried.length, skips, failures: sweep.failures, seconds, errors });
    report(results.at(-1));
    await page.close();
    if (!REPORT) {
      assert.deepEqual(sweep.failures.filter((f) => !exempt(f)).map((f) => `${f.screen} · ${f.control} · ${f.rule}: ${f.text}`), []);
      assert.deepEqual(errors, []);
    }
  });
}

// The whole sweep as one table: each screen's openers and its failures by rule (what holds as
// designed left out).
after(() => {
  if (!results.length) return;
  const designed = results.reduce((sum, result) => sum + result.failures.filter(exempt).length, 0);
  for (const result of results) result.failures = result.failures.filter((failure) => !exempt(failure));
  const rules = ['double click', 'second Enter', 'escape', 'focus', 'keyboard', 'message', 'sync', 'view switch', '900 × 620', 'ids', 'setup'];
  const lines = [`${'screen'.padEnd(34)} ${'openers'.padStart(7)} ${rules.map((rule) => rule.padStart(12)).join(' ')}`];
  for (const result of results) {
    const by = rules.map((rule) => String(result.failures.filter((failure) => failure.rule === rule).length).padStart(12));
    lines.push(`${result.screen.padEnd(34)} ${String(result.openers).padStart(7)} ${by.join(' ')}`);
  }
  const seconds = results.reduce((sum, result) => sum + result.seconds, 0);
  lines.push(`${results.reduce((sum, result) => sum + result.openers, 0)} openers tried, `
    + `${results.reduce((sum, result) => sum + result.failures.length, 0)} failures (${designed} more as designed), ${seconds} s`);
  process.stdout.write(`\n${lines.join('\n')}\n`);
});

function report(result) {
  const lines = [`${result.screen}: ${result.openers} openers of ${result.controls} controls (${result.skips} skipped), ${result.failures.length} failing, ${result.seconds} s`];
  for (const failure of result.failures) {
    lines.push(`  ${failure.rule.padEnd(12)} ${failure.control}: ${failure.text}${exempt(failure) ? ` (as designed: ${exempt(failure)[3]})` : ''}`);
  }
  for (const error of result.errors) lines.push(`  page error: ${error}`);
  if (VERBOSE) for (const note of result.notes) lines.push(`  note: ${note}`);
  process.stdout.write(`${lines.join('\n')}\n`);
}
