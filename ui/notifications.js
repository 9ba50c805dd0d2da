// The bell: the operator's notifications from the server, refreshed every ten seconds. Titles and
// messages come from the server and are shown as text only.
const kit = window.Dravenley;
const REFRESH_MS = 10000;
const TONE = '/assets/audio/notification-tone.mp3';

function badgeText(count) {
  return count > 99 ? '99+' : String(count);
}

function when(seconds) {
  const date = new Date(Number(seconds) * 1000);
  return Number.isFinite(date.getTime()) ? date.toLocaleString() : '';
}

// Draws the entries into the drop-down's body.
export function drawNotifications(body, entries) {
  kit.clear(body);
  if (!entries.length) {
    body.appendChild(kit.el('p', { class: 'bell-empty muted' }, 'No notifications.'));
    return;
  }
  for (const entry of entries) {
    body.appendChild(
      kit.el('div', { class: entry.is_read ? 'bell-entry' : 'bell-entry is-unread' },
        kit.el('div', { class: 'bell-entry-title' }, entry.title),
        kit.el('div', { class: 'bell-entry-message' }, entry.message),
        kit.el('div', { class: 'bell-entry-time muted' }, when(entry.created_at))));
  }
}

export function startBell(button, badge, dropdown, body, invoke) {
  let unread = null;
  let tone = null;

  async function refresh() {
    let answer;
    try {
      answer = await invoke('notifications_list');
    } catch {
      answer = { unread: 0, entries: [] };  // a list that fails to load shows as empty
    }
    const count = Number(answer.unread) || 0;
    if (unread !== null && count > unread) {
      tone = tone || new Audio(TONE);
      tone.play().catch(() => {});
    }
    unread = count;
    badge.hidden = count === 0;
    kit.setText(badge, badgeText(count));
    drawNotifications(body, Array.isArray(answer.entries) ? answer.entries : []);
  }

  button.addEventListener('click', () => {
    dropdown.hidden = !dropdown.hidden;
    if (!dropdown.hidden && unread) invoke('notifications_read').catch(() => {});
  });
  refresh();
  setInterval(refresh, REFRESH_MS);
  return refresh;
}
