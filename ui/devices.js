// Hardware: the console's devices as Home lists them. A device's name comes from the station's
// settings (typed by a person or imported) and is shown as text only.
const kit = window.Dravenley;

// Draws `rows` (device_list's rows) into `list`; `empty` shows when there are none.
export function drawDevices(list, empty, rows) {
  kit.clear(list);
  for (const row of rows) {
    const config = row.config || {};
    list.appendChild(
      kit.el('li', { class: 'device-row', 'data-id': config.id },
        kit.el('span', { class: 'device-name' }, config.name),
        kit.el('span', { class: 'device-legal muted' }, row.legal_label),
        kit.el('span', { class: 'device-location muted' }, row.location)));
  }
  empty.hidden = rows.length > 0;
}
