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

// A file still running after 25 minutes has stalled (the longest take a few): it is stopped and
// named as failed, and the other files still run and report.
const FILE_LIMIT_MS = 25 * 60 * 1000;
const stream = run({ files, concurrency, timeout: FILE_LIMIT_MS });
// A failing test fails the run, as with `node --test`; one marked todo does not.
stream.on('test:fail', (event) => {
  if (!event.todo) process.exitCode = 1;
});
// The time each file's tests took, longest first, once all have reported: what to look at when the
// run grows.
const seconds = new Map();
const note = (event) => {
  if (event.nesting !== 0 || !event.file || !event.details) return;
  const name = event.file.slice(here.length + 1);
  seconds.set(name, (seconds.get(name) || 0) + event.details.duration_ms / 1000);
};
stream.on('test:pass', note);
stream.on('test:fail', note);
const report = stream.compose(spec);
report.pipe(process.stdout, { end: false });
report.on('end', () => {
  const lines = [...seconds].sort((a, b) => b[1] - a[1]).map(([name, s]) => `${String(Math.round(s)).padStart(6)} s  ${name}`);
  process.stdout.write(`\nTime in each file's tests:\n${lines.join('\n')}\n`);
});
