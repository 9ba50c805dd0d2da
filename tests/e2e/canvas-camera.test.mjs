// A photo field of the lot canvas takes its photo from the console's camera window: the canvas host
// hands the window to the canvas when it loads it. With the synthetic camera, the shot comes back
// stamped with the field's label; a window closed without one leaves the field empty and says
// nothing. The canvas's form dialog is bundled by the test from the canvas sources.
import assert from 'node:assert/strict';
import { before, test } from 'node:test';
import { fakeEvents } from './backend-fake.mjs';
import { bundleCanvasFixture } from './canvas-fixture.mjs';
import { consoleAndBrowser, openPage, shootThemes } from './harness.mjs';

const started = consoleAndBrowser({ env: { DRAVENLEY_CAMERAS: 'synthetic:Bench Camera' } });
let pieces = null;

before(async () => {
  pieces = await bundleCanvasFixture('canvas-shared.js');
});

// The console's page with the canvas host's globals set (as when the Refinery loads the canvas)
// and a form dialog with one photo field open; the dialog's answer lands in window.formAnswer.
async function openPhotoForm() {
  const { page, errors } = await openPage(started.browser.context, started.console.url);
  await page.addStyleTag({ url: '/vendor/flow-canvas/flow-canvas.css' });
  await page.addScriptTag({ content: pieces.script });
  await page.evaluate(async () => {
    const host = await import('/refinery/canvas-host.js');
    await host.rfLoadCanvas();
    window.formAnswer = 'open';
    window.canvasPieces.formDialog({
      title: 'Open the Seal', message: 'The seal of the drum, cut.', confirmLabel: 'Save',
      fields: [{ key: 'seal', label: 'Seal Photo', type: 'photo', required: true }],
    }).then((values) => (window.formAnswer = values));
  });
  await page.waitForSelector('.rf-dialog--form .rf-photo-take');
  return { page, errors };
}

async function untilLive(page) {
  await page.click('.rf-dialog--form .rf-photo-take');
  await page.waitForSelector('#vehicle-camera.is-open');
  await page.waitForFunction(() => !document.getElementById('cam-live').hidden);
}

test('a photo field\'s shot comes from the camera window, stamped with the field\'s label', async () => {
  const { page, errors } = await openPhotoForm();
  await untilLive(page);
  assert.deepEqual(await page.evaluate(async () => {
    const { camera } = await import('/pictures/camera-window.js');
    return [camera.shotLabel, typeof camera.onShot, document.getElementById('cam-slot-row').hidden];
  }), ['Seal Photo', 'function', true]);
  // The camera window stands over the canvas's dialog.
  assert.equal(await page.evaluate(() => {
    const box = document.getElementById('cam-capture').getBoundingClientRect();
    return document.elementFromPoint(box.x + box.width / 2, box.y + box.height / 2).id;
  }), 'cam-capture');
  await shootThemes(page, 'canvas-camera', 'live');
  await page.click('#cam-capture');
  await page.waitForSelector('#cam-use:not([hidden])');
  await page.click('#cam-use');
  await page.waitForSelector('#vehicle-camera', { state: 'hidden' });
  await page.waitForFunction(() => document.querySelector('.rf-photo-take').textContent === 'Retake Photo');
  const preview = await page.evaluate(() => {
    const img = document.querySelector('.rf-photo-preview');
    return [img.hidden, img.src.slice(0, 23), img.naturalWidth > 0];
  });
  assert.deepEqual(preview, [false, 'data:image/jpeg;base64,', true]);
  await shootThemes(page, 'canvas-camera', 'taken');
  await page.click('.rf-dialog button[type=submit]');
  await page.waitForFunction(() => window.formAnswer !== 'open');
  assert.match(await page.evaluate(() => window.formAnswer.seal), /^data:image\/jpeg;base64,/);

  // A double click on Use Photo for a vehicle's photo card stores the photo once.
  await page.evaluate(async () => {
    const { openCamera } = await import('/pictures/camera-window.js');
    await openCamera('vehicle-form-images', 'others');
  });
  await page.waitForFunction(() => !document.getElementById('cam-live').hidden);
  await page.click('#cam-capture');
  await page.waitForSelector('#cam-use:not([hidden])');
  await page.dblclick('#cam-use');
  await page.waitForSelector('#vehicle-camera', { state: 'hidden' });
  assert.deepEqual(await page.evaluate(async () => {
    const { savedPhotos } = await import('/vehicle/photo-card.js');
    return savedPhotos('vehicle-form-images').map((photo) => photo.slot);
  }), ['others']);
  assert.deepEqual(errors, []);
  await page.close();
});

test('a camera window closed without a photo leaves the field empty, without a message', async () => {
  const { page, errors } = await openPhotoForm();
  for (const close of [() => page.click('#vehicle-camera [data-window-close]'), () => page.keyboard.press('Escape')]) {
    await untilLive(page);
    await close();
    await page.waitForSelector('#vehicle-camera', { state: 'hidden' });
    assert.deepEqual(await page.evaluate(() => [document.querySelector('.rf-photo-take').textContent,
      document.querySelector('.rf-photo-preview').hidden, !!document.querySelector('.rf-dialog--form'),
      document.querySelectorAll('.rf-toast').length]), ['Take Photo', true, true, 0]);
  }
  // Closed while it still looks for cameras, the field is told at once too.
  const answer = await page.evaluate(async () => {
    const host = await import('/refinery/canvas-host.js');
    const { closeCamera } = await import('/pictures/camera-window.js');
    const taking = host.rfTakePhoto({ key: 'seal', label: 'Seal Photo' });
    closeCamera();
    return taking;
  });
  assert.equal(answer, null);
  await page.click('.rf-dialog button[type=submit]');
  assert.equal(await page.textContent('.rf-dialog-error'), 'Take Seal Photo.');

  // A camera that fails before its start is even answered: the error stands and no frame is asked
  // for, since the answer comes to a preview that the error already stopped.
  const events = await fakeEvents(page);
  let release;
  const held = new Promise((resolve) => (release = resolve));
  await page.route(/\/invoke\/start_camera/, async (route) => {
    await held;
    await route.continue();
  });
  await page.reload();
  await page.waitForFunction(() => document.documentElement.dataset.ready === 'true');
  const frames = [];
  page.on('request', (request) => {
    if (request.url().includes('/camera/frame')) frames.push(request.url());
  });
  await page.evaluate(async () => {
    const { takeHookedPhoto } = await import('/pictures/camera-window.js');
    window.hooked = takeHookedPhoto('Seal Photo');
  });
  await page.waitForFunction(() => document.getElementById('cam-status').textContent === 'Starting the camera…');
  const failure = 'Bench Camera could not be opened. Check it isn\'t open in another app.';
  events.send('camera-error', failure);
  await page.waitForFunction((text) => document.getElementById('cam-status').textContent === text, failure);
  const answered = page.waitForEvent('requestfinished', (request) => request.url().includes('/invoke/start_camera'));
  release();
  await answered;
  // Another command's round trip: the start's answer has been taken in by then.
  await page.evaluate(() => window.__DRAVENLEY__.core.invoke('list_cameras', {}));
  assert.deepEqual(await page.evaluate(async () => {
    const { camera } = await import('/pictures/camera-window.js');
    return [camera.live, document.getElementById('cam-status').textContent, document.getElementById('cam-live').hidden];
  }), [false, failure, true]);
  assert.deepEqual(frames, []);
  await shootThemes(page, 'canvas-camera', 'start-failed');
  await page.keyboard.press('Escape');
  await page.waitForSelector('#vehicle-camera', { state: 'hidden' });
  assert.equal(await page.evaluate(() => window.hooked), null);
  assert.deepEqual(errors, []);
  await page.close();
});
