// The bell: the server's notifications for the operator signed in, refreshed every ten seconds, on a
// change of session and on opening. A rise in the unread count plays the tone once and announces the
// new entries. Titles and messages come from the server and are shown as text only.
import { isConsoleUnreachable } from './core/bridge.js';

const kit = window.Dravenley;
const REFRESH_MS = 10000;
const TONE = '/assets/audio/notification-tone.mp3';

// The icon and tone of an entry by its event.
const LOOKS = {
  witness_requested: { icon: 'pen', tone: 'warning' },
  witnessed: { icon: 'check-circle', tone: 'success' },
  rejected: { icon: 'x-circle', tone: 'danger' },
  lot_sent: { icon: 'flame', tone: 'info' },
};
const OTHER = { icon: 'info', tone: 'info' };

export function badgeText(count) {
  return count > 99 ? '99+' : String(count);
}

function when(seconds) {
  const date = new Date(Number(seconds) * 1000);
  if (!Number.isFinite(date.getTime())) return '';
  return date.toLocaleString(undefined, { day: 'numeric', month: 'short', hour: '2-digit', minute: '2-digit' });
}

function entryNode(entry) {
  const look = LOOKS[entry.event] || OTHER;
  return kit.el('div', { class: `bell-entry tone-${look.tone}${entry.is_read ? '' : ' is-unread'}` },
    kit.el('span', { class: 'bell-entry-icon' }, kit.el('span', { class: `ui-icon ui-icon--${look.icon}`, 'aria-hidden': 'true' })),
    kit.el('div', { class: 'bell-entry-main' },
      kit.el('div', { class: 'bell-entry-title' }, entry.title),
      entry.message ? kit.el('div', { class: 'bell-entry-message' }, entry.message) : null,
      kit.el('div', { class: 'bell-entry-time' },
        kit.el('span', { class: 'ui-icon ui-icon--clock', 'aria-hidden': 'true' }), when(entry.created_at))),
    entry.is_read ? null : kit.el('span', { class: 'bell-entry-dot', 'aria-hidden': 'true' }));
}

// Draws the entries into the drop-down's body.
export function drawNotifications(body, entries) {
  kit.clear(body);
  if (!entries.length) {
    body.appendChild(kit.el('p', { class: 'bell-empty' }, 'No notifications yet.'));
    return;
  }
  for (const entry of entries) body.appendChild(entryNode(entry));
}

// Wires the bell. `parts` holds its elements (button, badge, dropdown, body, area) and `invoke`.
export function startBell({ button, badge, dropdown, body, area, invoke }) {
  let person = null;
  let unread = null;
  let tone = null;
  let opened = false;

  function showCount(count) {
    unread = count;
    badge.hidden = count === 0;
    if (count > 0) kit.setText(badge, badgeText(count));
  }

  function play() {
    try {
      tone = tone || new Audio(TONE);
      tone.currentTime = 0;
      const playing = tone.play();
      if (playing && playing.catch) playing.catch(() => {});
    } catch {
      // a refused playback is ignored
    }
  }

  // Entries that came while another dialog was open: that dialog is the person's (a reason being
  // typed, a PIN being entered), and the one modal would replace it. They are announced together
  // once it closes.
  let held = [];
  let watcher = null;

  function announceWhenFree(entries) {
    const modal = document.getElementById('commonModal');
    if (!modal || modal.hidden) {
      announce(entries);
      return;
    }
    held = held.concat(entries);
    if (watcher) return;
    watcher = new MutationObserver(() => {
      if (!modal.hidden) return;
      watcher.disconnect();
      watcher = null;
      const waiting = held;
      held = [];
      if (waiting.length) announce(waiting);
    });
    watcher.observe(modal, { attributes: true, attributeFilter: ['hidden'] });
  }

  function announce(entries) {
    const list = kit.el('div', { class: 'bell-announce' });
    for (const entry of entries) list.appendChild(entryNode(entry));
    kit.showModal({
      title: entries.length === 1 ? 'New Notification' : `${entries.length} New Notifications`,
      message: list.outerHTML,
      buttons: [
        { text: 'Close', action: 'close' },
        // The list opens once this click is over, or the click would close it again on its way up.
        { text: 'View All', onClick: () => { kit.closeModal(); setTimeout(() => { if (!opened) openList(); }); } },
      ],
    });
  }

  // Reads who is signed in and their notifications; the answer, or null when nothing was read.
  async function refresh() {
    let current = null;
    try {
      current = await invoke('operator_current');
    } catch (failure) {
      // A console that cannot be reached said nothing about who is signed in.
      if (isConsoleUnreachable(failure)) return { failed: true };
      current = null;
    }
    const id = current && current.operator_id ? String(current.operator_id) : null;
    button.hidden = id === null;
    if (id !== person) {
      person = id;
      unread = null;
    }
    if (id === null) return null;
    let answer;
    try {
      answer = await invoke('notifications_list');
    } catch {
      return { failed: true };
    }
    answer = answer || {};
    const entries = Array.isArray(answer.entries) ? answer.entries : [];
    const count = Number(answer.unread) || 0;
    if (unread !== null && count > unread) {
      play();
      announceWhenFree(entries.filter((entry) => !entry.is_read).slice(0, count - unread));
    }
    showCount(count);
    return { entries, count };
  }

  function close() {
    opened = false;
    dropdown.hidden = true;
    button.setAttribute('aria-expanded', 'false');
    kit.closeLayer(dropdown, { keepFocus: true });
  }

  async function openList() {
    opened = true;
    dropdown.hidden = false;
    button.setAttribute('aria-expanded', 'true');
    // The open list is a focus layer over the view: Escape closes it alone (Settings stays).
    kit.openLayer(dropdown, { onEscape: close, trap: false, focus: false, isOpen: () => opened });
    kit.clear(body).appendChild(kit.el('p', { class: 'bell-empty' }, 'Loading…'));
    const read = await refresh();
    if (!opened) return;
    if (!read || read.failed) {
      kit.clear(body).appendChild(kit.el('p', { class: 'bell-empty' }, "Dravenley can't be reached."));
      return;
    }
    drawNotifications(body, read.entries);
    if (read.entries.some((entry) => !entry.is_read) || read.count > 0) {
      invoke('notifications_read').catch(() => {});
      showCount(0);
    }
  }

  button.addEventListener('click', () => (opened ? close() : openList()));
  document.addEventListener('click', (event) => {
    if (opened && !area.contains(event.target)) close();
  });
  window.addEventListener('operator-session-changed', () => refresh());
  refresh();
  setInterval(refresh, REFRESH_MS);
  return { refresh, openList };
}
