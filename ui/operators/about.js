// The Hardware & Legal page's About / Legal section: the software, its legal-metrology module and
// checksum, the cryptography library, how data and keys are kept, and the organization this console
// is connected to, as label-over-value tiles.
import { invoke } from '../core/bridge.js';
import { checkTamper } from './audit.js';
import { hardwareCard } from './people-sections.js';

const kit = window.Dravenley;

// The last About / Legal answer; other sections of the page read it too.
export const about = { facts: null };

function text(value) {
  return value === null || value === undefined || value === '' ? '—' : String(value);
}

// [label, value, { wide, code }] for each tile of a group.
export function aboutGroups(facts) {
  const app = facts.app || {};
  const openssl = facts.openssl || {};
  const binding = facts.binding || {};
  const stage = String(app.stage || '').trim();
  const options = Array.isArray(openssl.build_options) ? openssl.build_options.join(', ') : text(openssl.build_options);
  return [
    ['Software', [
      ['Console', `v${app.version}${stage ? ` · ${stage}` : ''}`],
      ['Serial Module', `v${facts.serial_module_version}`],
      ['OpenSSL', text(openssl.version)],
      ['Saved Data', text(facts.database)],
      ['Key Store', facts.keystore === 'os' ? 'System key store' : 'Private key file'],
      ['Key Protection', text(facts.key_protection), { wide: true }],
      ['OpenSSL Build', options, { wide: true }],
      ['Serial Module Checksum', text(facts.serial_module_checksum), { wide: true, code: true }],
      ['OpenSSL Config Folder', text(openssl.config_dir), { wide: true, code: true }],
    ]],
    ['Connected To', [
      ['Organization', text(binding.organization)],
      ['Console', text(binding.console)],
      ['Console ID', text(binding.console_id)],
    ]],
  ];
}

function tile(label, value, { wide = false, code = false } = {}) {
  return kit.el('div', { class: `about-tile${wide ? ' is-wide' : ''}`, title: value },
    kit.el('div', { class: 'about-label' }, label),
    kit.el(code ? 'code' : 'div', { class: 'about-value' }, value));
}

export function drawAbout(facts) {
  const card = hardwareCard('hw-about', 'About / Legal');
  if (!card) return;
  for (const old of card.querySelectorAll('.about-body')) old.remove();
  const body = kit.el('div', { class: 'about-body' });
  if (facts.storage_problem) {
    body.appendChild(kit.el('p', { class: 'about-alert', role: 'alert' }, String(facts.storage_problem)));
  }
  for (const [group, tiles] of aboutGroups(facts)) {
    body.append(kit.el('h3', { class: 'about-group' }, group),
      kit.el('div', { class: 'about-tiles' }, ...tiles.map(([label, value, look]) => tile(label, value, look))));
  }
  card.appendChild(body);
}

// Asks for the facts and fills the section; a failure leaves it as it was, or under its title and
// empty when it was never filled, so the section keeps its place on the page (the page tells the
// failure with its own loads). The same answer drives the tamper warning, which a failure leaves
// saying the log could not be checked.
export async function fillAbout() {
  let facts = null;
  try {
    facts = await invoke('about_legal');
  } catch {
    facts = null;
  }
  if (facts && typeof facts === 'object') {
    about.facts = facts;
    drawAbout(facts);
  } else {
    hardwareCard('hw-about', 'About / Legal');
  }
  await checkTamper(facts);
  return facts;
}
