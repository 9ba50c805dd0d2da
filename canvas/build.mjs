// Bundles the lot canvas application into flow-canvas.js and flow-canvas.css.
//   node build.mjs            writes them into ui/vendor/flow-canvas/ (the committed copies)
//   node build.mjs --out DIR  writes them into DIR (the rebuild test compares the two)
// The output depends only on the sources and the locked esbuild: no times, no absolute paths.
// Every style rule, React Flow's too, is kept inside the canvas's own roots (scope-css.mjs).
import { build } from 'esbuild';
import { readFile } from 'node:fs/promises';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { scopeCss } from './scope-css.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const outAt = process.argv.indexOf('--out');
const outdir = outAt > 0 ? resolve(process.argv[outAt + 1]) : join(here, '..', 'ui', 'vendor', 'flow-canvas');

const scopedStyles = {
  name: 'scoped-styles',
  setup(bundler) {
    bundler.onLoad({ filter: /\.css$/ }, async (args) => ({
      contents: scopeCss(await readFile(args.path, 'utf8')),
      loader: 'css',
      resolveDir: dirname(args.path),
    }));
  },
};

await build({
  absWorkingDir: here,
  entryPoints: { 'flow-canvas': 'src/index.js' },
  outdir,
  bundle: true,
  format: 'iife',
  platform: 'browser',
  target: ['chrome120', 'safari16'],
  minify: true,
  legalComments: 'eof',
  charset: 'utf8',
  sourcemap: false,
  jsx: 'automatic',
  define: { 'process.env.NODE_ENV': '"production"' },
  // The fonts are served beside the bundle under /flow/static/.
  external: ['/flow/static/*'],
  plugins: [scopedStyles],
  logLevel: 'warning',
});
