// Draws the front end's icons from the pinned Lucide package and copies the fonts out of theirs into
// ui/, and their licences into licenses/. Run after `npm ci` in this folder: node copy.mjs
// The console's own drawings (the logo, sort-asc, sort-desc, columns, console) are kept by hand.
import { copyFileSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const root = join(here, '..', '..');
const modules = join(here, 'node_modules');
const lucide = join(modules, 'lucide');
const lucideVersion = JSON.parse(readFileSync(join(lucide, 'package.json'), 'utf8')).version;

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

// Every drawing's module under the names it is exported as, its other names included:
// export { default as Trash, default as Trash2 } from './icons/trash.mjs';
const exportList = readFileSync(join(lucide, 'dist', 'esm', 'lucide.mjs'), 'utf8');
const moduleOf = new Map();
for (const [, exported, file] of exportList.matchAll(/export \{([^}]*)\} from '\.\/icons\/([\w-]+)\.mjs'/g)) {
  for (const [, name] of exported.matchAll(/default as (\w+)/g)) moduleOf.set(name, file);
}
const pascal = (name) => name.split('-').map((part) => part[0].toUpperCase() + part.slice(1)).join('');

const escape = (value) => String(value).replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;');

// One Lucide drawing as an SVG file: 24 x 24, stroke 2, round caps and joins, opening with the set's
// name, version and licence. The package gives each drawing as a list of [element, attributes].
async function svgFile(source) {
  const file = moduleOf.get(pascal(source));
  if (!file) throw new Error(`lucide ${lucideVersion} has no drawing named ${source}`);
  const nodes = (await import(pathToFileURL(join(lucide, 'dist', 'esm', 'icons', `${file}.mjs`)).href)).default;
  const body = nodes.map(([element, attributes]) => {
    const text = Object.entries(attributes).map(([key, value]) => `${key}="${escape(value)}"`).join(' ');
    return `  <${element} ${text} />`;
  });
  return [
    `<!-- @license lucide v${lucideVersion} - ISC -->`,
    '<svg',
    `  class="lucide lucide-${source}"`,
    '  xmlns="http://www.w3.org/2000/svg"',
    '  width="24"',
    '  height="24"',
    '  viewBox="0 0 24 24"',
    '  fill="none"',
    '  stroke="currentColor"',
    '  stroke-width="2"',
    '  stroke-linecap="round"',
    '  stroke-linejoin="round"',
    '>',
    ...body,
    '</svg>',
    '',
  ].join('\n');
}

async function drawIcons(names, folder, ending) {
  mkdirSync(join(root, folder), { recursive: true });
  for (const name of words(names)) {
    const source = name in drawing ? drawing[name] : name;
    if (source === null) continue; // one of the console's own drawings
    writeFileSync(join(root, folder, `${name}${ending}`), await svgFile(source));
  }
}

await drawIcons(topIcons, 'ui/assets/icons', '.svg');
await drawIcons(uiIcons, 'ui/assets/ui-icons', '-icons-ui.svg');
await drawIcons(flowIcons, 'ui/flow/static/icons', '.svg');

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
  ['lucide', 'lucide.LICENSE.txt'],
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
