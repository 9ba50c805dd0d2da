// A vehicle entry as large as the screen lets an operator make it, saved through the loopback bridge:
// five full-size photos (1200 x 760, drawn as noise so the JPEGs are as big as real ones) and a
// 5 MB PDF. The bridge takes the command's body although it is many times the small limit of other
// commands, and the entry reaches Dravenley with every photo and the document.
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { after, before, test } from 'node:test';
import { connectAndSignIn, invokeIn, noticeSays, openPage, shootThemes, startBrowser, startConsole, startTestServer } from './harness.mjs';

const SEED = new URL('./fixtures/gate-organization.json', import.meta.url).pathname;
const OPERATOR_PIN = '112233';
const ENTRIES_PATH = '/api/v1/native/vehicle-entries';
const DOCUMENT_BYTES = 5 * 1000 * 1000;

const started = { server: null, console: null, browser: null };
before(async () => {
  started.server = await startTestServer({ seed: SEED });
  started.console = await startConsole();
  started.browser = await startBrowser();
});
after(async () => {
  await started.browser?.close();
  await started.console?.stop();
  await started.server?.stop();
});

const call = invokeIn;

function choose(page, id, value) {
  return page.evaluate(([i, v]) => {
    const select = document.getElementById(i);
    select.value = v;
    select.dispatchEvent(new Event('change', { bubbles: true }));
  }, [id, value]);
}

// Adds to the photo card's slot a JPEG of `width` by `height` of random colours (noise is what makes
// a camera's JPEG large), through the card's own handling of a picked file. Answers the file's size.
async function addNoisePhoto(page, card, slot, width, height) {
  const size = await page.evaluate(async ([c, s, w, h]) => {
    const canvas = document.createElement('canvas');
    canvas.width = w;
    canvas.height = h;
    const context = canvas.getContext('2d');
    const image = context.createImageData(w, h);
    for (let i = 0; i < image.data.length; i += 4) {
      image.data[i] = Math.random() * 256;
      image.data[i + 1] = Math.random() * 256;
      image.data[i + 2] = Math.random() * 256;
      image.data[i + 3] = 255;
    }
    context.putImageData(image, 0, 0);
    const blob = await new Promise((resolve) => canvas.toBlob(resolve, 'image/jpeg', 0.92));
    const { addFiles } = await import('/vehicle/photo-card.js');
    await addFiles(c, s, [new File([blob], `${s}.jpg`, { type: 'image/jpeg' })]);
    return blob.size;
  }, [card, slot, width, height]);
  await page.waitForSelector(`#${card} .vi-tile[data-slot="${slot}"] img.vi-photo`);
  return size;
}

test('an entry with five full-size photos and a 5 MB document is saved through the bridge and uploaded whole', async () => {
  const { page, errors } = await openPage(started.browser.context, started.console.url);
  await connectAndSignIn(page, started.server.url, OPERATOR_PIN);
  await page.dblclick('.tool-tile[data-tool="vehicle"]');
  await page.waitForFunction(() => !document.getElementById('vehicle-view').hidden
    && !document.getElementById('btn-new-vehicle-entry').hidden && document.querySelector('#vehicle-body tr'));
  await page.click('#btn-new-vehicle-entry');
  await page.waitForSelector('#vehicle-form-container:not([hidden])');

  await page.fill('#transport_name', 'Coastline Logistics');
  await page.fill('#vehicle_number', 'KA 01 AB 4242');
  await choose(page, 'load_status', 'empty');
  await choose(page, 'vehicle_sealed', '0');
  for (const slot of ['front', 'back', 'side', 'bed_level', 'chassis']) {
    assert.ok(await addNoisePhoto(page, 'vehicle-form-images', slot, 1200, 760) > 100 * 1024);
  }
  const sent = await page.evaluate(() => [...document.querySelectorAll('#vehicle-form-images img.vi-photo')]
    .reduce((sum, image) => sum + image.src.length, 0));
  // Far beyond the small limit the other commands keep.
  assert.ok(sent > 256 * 1024, `the photos as sent: ${sent} bytes`);

  const pdf = Buffer.concat([Buffer.from('%PDF-1.7\n'), randomBytes(DOCUMENT_BYTES - 9)]);
  await page.click('#vehicle-form-attachments-btn');
  await page.setInputFiles('#vehicle-form-attachments-file', [{ name: 'weighbill.pdf', mimeType: 'application/pdf', buffer: pdf }]);
  await page.waitForFunction(() => document.querySelectorAll('#vehicle-form-attachments-list .att-item').length === 1);
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#vehicle-form-attachments-list .att-item')]
    .map((li) => [...li.children].map((node) => node.textContent).join('|'))), ['PDF|weighbill.pdf|4.8 MB|×']);
  await shootThemes(page, 'vehicle-entry-large', '1-form');
  await page.click('#vehicle-form-attachments-btn');

  await page.click('#btn-save-vehicle-entry');
  await noticeSays(page, 'Vehicle entry saved. It uploads to Dravenley by itself.');
  await page.waitForSelector('#vehicle-view-container:not([hidden])');
  await page.waitForFunction(() => document.querySelectorAll('#vehicle-view-images img.vi-photo').length === 5);
  await shootThemes(page, 'vehicle-entry-large', '2-record');

  const [entry] = await call(page, 'vehicle_entries');
  assert.deepEqual(entry.photos.map((photo) => photo.slot), ['front', 'back', 'side', 'bed_level', 'chassis']);
  assert.deepEqual(entry.documents.map((doc) => [doc.name, doc.size]), [['weighbill.pdf', DOCUMENT_BYTES]]);

  // Uploaded whole: five photos and the document as parts of the entry's form.
  await page.click('#vehicle-view-container .rd-close');
  await page.waitForFunction(() => document.querySelector('#vehicle-body tr td:nth-child(6)').textContent.trim() === 'Uploaded');
  await shootThemes(page, 'vehicle-entry-large', '3-uploaded');
  const requests = await (await fetch(`${started.server.url}/_test/requests`)).json();
  const upload = requests.filter((request) => request.path === ENTRIES_PATH).at(-1);
  const files = upload.parts.filter((part) => part.filename);
  const photos = files.filter((part) => part.content_type === 'image/jpeg');
  assert.equal(photos.length, 5);
  assert.ok(photos.every((part) => part.size > 100 * 1024), `photo parts: ${photos.map((part) => part.size)}`);
  assert.deepEqual(files.filter((part) => part.name === 'vehicle_documents').map((part) => [part.filename, part.size]),
    [['weighbill.pdf', DOCUMENT_BYTES]]);
  assert.deepEqual(errors, []);
  await page.close();
});
