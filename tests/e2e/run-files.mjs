// Runs every *.test.mjs of this folder through node's test runner, `concurrency` files at once
// (the first argument), reporting as `node --test --test-reporter=spec` does. Unlike `node --test`,
// which starts the files in the order of their names, this starts the ones that take longest first,
// so the run does not end with one of them going on alone.
import { readdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { run } from 'node:test';
import { spec } from 'node:test/reporters';
import { fileURLToPath } from 'node:url';

const LONGEST = ['sweep-office', 'sweep-gate', 'canvas-refinery', 'canvas-editor', 'prep-live', 'operators', 'shell', 'home'];

const here = dirname(fileURLToPath(import.meta.url));
const concurrency = Number(process.argv[2]);
if (!Number.isInteger(concurrency) || concurrency < 1) {
  process.stderr.write(`run-files.mjs: the number of files at once must be a whole number above 0, not "${process.argv[2]}"\n`);
  process.exit(2);
}
const names = readdirSync(here).filter((name) => name.endsWith('.test.mjs')).map((name) => name.slice(0, -'.test.mjs'.length)).sort();
const rank = (name) => (LONGEST.includes(name) ? LONGEST.indexOf(name) : LONGEST.length);
const files = names.sort((a, b) => rank(a) - rank(b)).map((name) => join(here, `${name}.test.mjs`));

const stream = run({ files, concurrency });
// A failing test fails the run, as with `node --test`; one marked todo does not.
stream.on('test:fail', (event) => {
  if (!event.todo) process.exitCode = 1;
});
stream.compose(spec).pipe(process.stdout);
