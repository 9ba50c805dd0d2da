// Copies the front end's icons and fonts out of the pinned npm packages into ui/, and their licences
// into licenses/. Run after `npm ci` in this folder: node copy.mjs
// The console's own drawings (the logo, sort-asc, sort-desc, columns, console) are kept by hand.
import { copyFileSync, mkdirSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const root = join(here, '..', '..');
const modules = join(here, 'node_modules');
const lucide = join(modules, 'lucide-static', 'icons');

// The console's icon name -> the Lucide drawing it uses.
const drawing = {
  'alert-circle': 'circle-alert', 'alert-triangle': 'triangle-alert', apps: 'layout-grid', balance: 'scale',
  'check-circle': 'circle-check', close: 'x', console: null, columns: null, drag: 'grip-vertical',
  equipment: 'cog', filter: 'funnel', flask: 'flask-conical', levels: 'gauge', logout: 'log-out',
  notes: 'notebook-pen', print: 'printer', rack: 'container', recall: 'undo-2', refresh: 'refresh-cw',
  'rotate-left': 'rotate-ccw', scale: 'weight', 'setup-configurations': 'sliders-horizontal', 'sort-asc': null,
  'sort-desc': null, station: 'warehouse', submit: 'send-horizontal', template: 'layout-template',
  'three-dots': 'ellipsis', trash: 'trash-2', vendor: 'handshake', 'x-circle': 'circle-x',
};

const topIcons = `arrow-left bell camera check-circle close flame inbox info layers link logout moon plug plus refresh
  scale server settings setup-configurations sort-asc sort-desc station sun three-dots trash truck`;
const uiIcons = `alert-circle alert-triangle apps balance boxes building calendar camera check-circle chevron-down
  chevron-left chevron-right chevrons-left chevrons-right clock close columns console copy database download eye
  file filter flame history image inbox info key layers link lock log-in log-out mail menu notes pen plug plus
  print rack recall receipt refresh scale search send server settings setup-configurations sort-asc sort-desc
  store submit tag three-dots trash truck upload user users vendor wrench x-circle`;
const flowIcons = `balance boxes calendar calendar-clock chart-line check-circle chevron-down clock close copy drag
  equipment flame flask history info layers levels notes package package-open pen play plus refresh rotate-left
  scale search send tag template three-dots trash user-check`;

const words = (text) => text.trim().split(/\s+/);

function copyIcons(names, folder, ending) {
  mkdirSync(join(root, folder), { recursive: true });
  for (const name of words(names)) {
    const source = name in drawing ? drawing[name] : name;
    if (source === null) continue; // one of the console's own drawings
    copyFileSync(join(lucide, `${source}.svg`), join(root, folder, `${name}${ending}`));
  }
}

copyIcons(topIcons, 'ui/assets/icons', '.svg');
copyIcons(uiIcons, 'ui/assets/ui-icons', '-icons-ui.svg');
copyIcons(flowIcons, 'ui/flow/static/icons', '.svg');

const fonts = [
  ['@fontsource/kalam/files/kalam-latin-400-normal.woff2', 'kalam-400.woff2'],
  ['@fontsource/kalam/files/kalam-latin-700-normal.woff2', 'kalam-700.woff2'],
  ['@fontsource-variable/sora/files/sora-latin-wght-normal.woff2', 'sora.woff2'],
  ['@fontsource-variable/work-sans/files/work-sans-latin-wght-normal.woff2', 'work-sans.woff2'],
];
for (const folder of ['ui/assets/fonts', 'ui/flow/static/fonts']) {
  mkdirSync(join(root, folder), { recursive: true });
  for (const [source, name] of fonts) {
    if (folder.startsWith('ui/flow') && name.startsWith('kalam')) continue;
    copyFileSync(join(modules, source), join(root, folder, name));
  }
}

const licences = [
  ['lucide-static', 'lucide-static.LICENSE.txt'],
  ['@fontsource/kalam', 'fontsource-kalam.LICENSE.txt'],
  ['@fontsource-variable/sora', 'fontsource-sora.LICENSE.txt'],
  ['@fontsource-variable/work-sans', 'fontsource-work-sans.LICENSE.txt'],
];
for (const [pkg, name] of licences) {
  const { version } = JSON.parse(readFileSync(join(modules, pkg, 'package.json'), 'utf8'));
  const text = readFileSync(join(modules, pkg, 'LICENSE'), 'utf8');
  mkdirSync(join(root, 'licenses'), { recursive: true });
  copyFileSync(join(modules, pkg, 'LICENSE'), join(root, 'licenses', name));
  if (!text.length) throw new Error(`${pkg}@${version} has an empty licence`);
}
