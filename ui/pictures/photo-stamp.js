// The stamp every evidence photo carries before it is stored: a band of labelled facts (company,
// what the photo is, where it came from, when, which console, where the console stands) drawn into
// its bottom, on a copy scaled so the longer side is at most 1600 pixels, answered as a JPEG.
import { shell } from '../core/shell.js';

const LONGEST_SIDE = 1600;
const SMALLEST_SIZE = 9;
const FONT_FAMILY = '"Work Sans", Arial, sans-serif';
const BAND_SHARE = 0.24;
const ELLIPSIS = '…';

// Decodes a picture from a URL or data URL; rejects when it cannot be decoded.
export function loadImage(src) {
  return new Promise((resolve, reject) => {
    const image = new Image();
    image.onload = () => resolve(image);
    image.onerror = () => reject(new Error('The image could not be read.'));
    image.src = src;
  });
}

// The shot's time: two-digit day, short month, year, two-digit hour, minute and second, and the
// short time-zone name, in the page's locale.
export function stampDate(when = new Date()) {
  return when.toLocaleString(undefined, {
    day: '2-digit', month: 'short', year: 'numeric', hour: '2-digit', minute: '2-digit', second: '2-digit',
    timeZoneName: 'short',
  });
}

function siteOf(device) {
  const site = device && device.site;
  return site && typeof site === 'object' ? site : null;
}

// Where the console stands: "{address} ({latitude}, {longitude})" from the site the server gives it.
export function siteText(device = shell.consoleDevice) {
  const site = siteOf(device);
  if (!site) return 'Not set in Dravenley';
  const address = String(site.address || site.name || '').trim();
  const lat = Number(site.latitude);
  const lng = Number(site.longitude);
  const where = Number.isFinite(lat) && Number.isFinite(lng) && site.latitude !== null && site.longitude !== null
    ? `(${lat.toFixed(6)}, ${lng.toFixed(6)})` : '';
  const text = [address, where].filter(Boolean).join(' ');
  return text || 'Not set in Dravenley';
}

function organizationOf(device) {
  return (device && (device.organization_name || device.organization)) || '';
}

// How big the text may be on a canvas of `width` by `height` for `lines`: the largest size from
// max(12, 2% of the shorter side) down that fits, never below 9.
export function stampSize(width, height, lineCount, measure) {
  let size = Math.max(12, Math.round(Math.min(width, height) * 0.02));
  const fits = (s) => {
    const { label, value } = measure(s);
    return label + s + value + 1.8 * s <= width && 1.8 * s + 1.38 * s * lineCount <= BAND_SHARE * height;
  };
  while (size > SMALLEST_SIZE && !fits(size)) size -= 1;
  return size;
}

function widest(context, texts) {
  return texts.reduce((most, text) => Math.max(most, context.measureText(text).width), 0);
}

function cut(context, text, room) {
  if (context.measureText(text).width <= room) return text;
  let kept = text;
  while (kept.length > 1 && context.measureText(kept + ELLIPSIS).width > room) kept = kept.slice(0, -1);
  return kept + ELLIPSIS;
}

// Draws `lines` ([label, value] pairs) into the bottom of `image`, scaled down to at most 1600
// pixels on its longer side, and answers a JPEG data URL.
export function stampLines(image, lines) {
  const width = image.naturalWidth || image.width;
  const height = image.naturalHeight || image.height;
  const scale = Math.min(1, LONGEST_SIDE / Math.max(width, height));
  const canvas = document.createElement('canvas');
  canvas.width = Math.round(width * scale);
  canvas.height = Math.round(height * scale);
  const context = canvas.getContext('2d');
  context.drawImage(image, 0, 0, canvas.width, canvas.height);

  const labels = lines.map(([label]) => String(label));
  const values = lines.map(([, value]) => String(value ?? ''));
  const measure = (s) => {
    context.font = `600 ${s}px ${FONT_FAMILY}`;
    const label = widest(context, labels);
    context.font = `500 ${s}px ${FONT_FAMILY}`;
    return { label, value: widest(context, values) };
  };
  const size = stampSize(canvas.width, canvas.height, lines.length, measure);
  const lineHeight = Math.round(size * 1.38);
  const margin = Math.round(size * 0.9);
  const band = margin * 2 + lineHeight * lines.length;
  const top = canvas.height - band;
  const { label: labelWidth, value: valueWidth } = measure(size);
  const labelColumn = labelWidth + size;
  const room = canvas.width - 2 * margin - labelColumn;
  const valueColumn = Math.min(room, valueWidth);

  const half = Math.round(margin / 2);
  context.shadowColor = 'transparent';
  context.shadowBlur = 0;
  context.fillStyle = 'rgba(17, 24, 39, 0.86)';
  const panel = [half, top + half, Math.min(canvas.width - 2 * half, labelColumn + valueColumn + margin), band - 2 * half];
  context.beginPath();
  if (typeof context.roundRect === 'function') context.roundRect(...panel, Math.round(size * 0.5));
  else context.rect(...panel);
  context.fill();

  context.textBaseline = 'top';
  context.lineJoin = 'round';
  context.lineWidth = Math.max(2, Math.round(size * 0.14));
  context.strokeStyle = 'rgba(17, 24, 39, 0.55)';
  context.shadowColor = 'rgba(0, 0, 0, 0.6)';
  context.shadowBlur = Math.round(size * 0.35);
  lines.forEach((_, index) => {
    const y = top + margin + index * lineHeight;
    context.font = `600 ${size}px ${FONT_FAMILY}`;
    context.fillStyle = 'rgba(209, 213, 219, 0.95)';
    context.strokeText(labels[index], margin, y);
    context.fillText(labels[index], margin, y);
    context.font = `500 ${size}px ${FONT_FAMILY}`;
    const value = cut(context, values[index], room);
    context.fillStyle = 'rgba(243, 244, 246, 0.98)';
    context.strokeText(value, margin + labelColumn, y);
    context.fillText(value, margin + labelColumn, y);
  });
  return canvas.toDataURL('image/jpeg', 0.85);
}

// The evidence stamp of a vehicle photo: six lines.
export function stampPhoto(image, label, source, when = stampDate()) {
  const device = shell.consoleDevice || {};
  return stampLines(image, [
    ['Company Name', organizationOf(device)],
    ['Photo', label],
    ['Source', source],
    ['Date', when],
    ['Console', device.name || ''],
    ['Location', siteText(device)],
  ]);
}
