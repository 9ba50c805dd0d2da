// The operator dialogs: a one-field text dialog, the reason dialog of guarded changes and the
// six-box PIN dialog. Each is the kit's confirmation modal with "Cancel" and one action; the action
// closes the modal itself and hands the fields over, so the modal's own required-field checks do
// not run. Each dialog resolves once: with its value, or with null when it is cancelled or closed.
const kit = window.Dravenley;

export const PIN_LENGTH = 6;
const FIRST_FOCUS_MS = 80;

function modalRoot() {
  return document.getElementById('commonModal');
}

// Shows a modal and resolves with what `finish` is given, or null once the modal closes some other
// way (Cancel, Escape, the close button, another modal taking its place).
function ask({ title, message, inputs, action, onAction, drawn, look = '' }) {
  return new Promise((resolve) => {
    let settled = false;
    const root = modalRoot();
    let watcher = null;
    const finish = (value) => {
      if (settled) return;
      settled = true;
      if (watcher) watcher.disconnect();
      resolve(value);
    };
    kit.showModal({
      type: `info ${look}`.trim(),
      title,
      message,
      inputs,
      buttons: ['cancel', {
        text: action,
        onClick: (fields) => onAction(fields, (value) => {
          finish(value);
          kit.closeModal();
        }),
      }],
    });
    // Watched only after this modal is drawn, so the one it replaced does not end it.
    watcher = new MutationObserver(() => {
      if (root.hidden) finish(null);
    });
    watcher.observe(root, { attributes: true, attributeFilter: ['hidden'] });
    if (drawn) drawn(root, (value) => {
      finish(value);
      kit.closeModal();
    });
  });
}

// A modal with one required text field: the trimmed text, or null when cancelled or left empty.
export async function askText(title, message, label, placeholder, submit = 'Continue') {
  const text = await ask({
    title,
    message: kit.escapeHtml(message),
    inputs: [{ id: 'ask-text', label, placeholder, required: true }],
    action: submit,
    onAction: (fields, done) => done(String(fields['ask-text'] || '').trim()),
  });
  return text ? text : null;
}

// The reason of a change: the trimmed text (which may be empty), or null when cancelled.
export function askReason(sentence) {
  return ask({
    title: 'Reason for the Change',
    message: kit.escapeHtml(`${sentence} The reason goes into the audit log.`),
    inputs: [{ id: 'hw-reason', label: 'Reason', placeholder: 'e.g. Indicator replaced' }],
    action: 'Continue',
    onAction: (fields, done) => done(String(fields['hw-reason'] || '').trim()),
  });
}

function pinRowHtml() {
  const box = '<input class="pin-box" type="text" inputmode="numeric" pattern="[0-9]*" autocomplete="off" '
    + 'autocorrect="off" autocapitalize="off" spellcheck="false" placeholder=" " aria-label="PIN digit">';
  return `<div class="pin-row">${box.repeat(PIN_LENGTH)}</div>`;
}

// How the six boxes behave; `complete` is called with the digits once all six hold one.
function wirePinBoxes(row, complete) {
  const boxes = [...row.querySelectorAll('.pin-box')];
  const firstEmpty = () => boxes.find((box) => box.value === '');
  const digits = () => boxes.map((box) => box.value).join('');
  const checkFull = () => {
    if (boxes.every((box) => /^[0-9]$/.test(box.value))) complete(digits());
  };

  row.addEventListener('mousedown', (event) => {
    if (event.target.classList.contains('pin-box')) return;
    event.preventDefault();
    (firstEmpty() || boxes[boxes.length - 1]).focus();
  });
  boxes.forEach((box, index) => {
    box.addEventListener('focus', () => {
      const empty = firstEmpty();
      if (box.value === '' && empty && boxes.indexOf(empty) < index) empty.focus();
    });
    box.addEventListener('input', (event) => {
      // The digit typed is the last one of what was put in, wherever the caret stood; a letter
      // typed into a full box leaves its digit and the focus where they are.
      const put = typeof event.data === 'string' ? event.data.replace(/[^0-9]/g, '') : null;
      box.value = put ? put.slice(-1) : box.value.replace(/[^0-9]/g, '').slice(-1);
      if (put !== '' && box.value !== '' && index < boxes.length - 1) boxes[index + 1].focus();
      checkFull();
    });
    box.addEventListener('keydown', (event) => {
      if (event.key !== 'Backspace' || box.value !== '' || index === 0) return;
      event.preventDefault();
      boxes[index - 1].value = '';
      boxes[index - 1].focus();
    });
    box.addEventListener('paste', (event) => {
      event.preventDefault();
      const pasted = (event.clipboardData ? event.clipboardData.getData('text') : '').replace(/[^0-9]/g, '');
      if (pasted === '') return;
      const taken = pasted.slice(0, PIN_LENGTH);
      boxes.forEach((target, at) => {
        target.value = at < taken.length ? taken[at] : '';
      });
      boxes[Math.min(taken.length, boxes.length - 1)].focus();
      checkFull();
    });
  });
  // Not when a box already has the focus: the person may be typing.
  setTimeout(() => {
    if (boxes[0].isConnected && !boxes.includes(document.activeElement)) boxes[0].focus();
  }, FIRST_FOCUS_MS);
  return digits;
}

// The PIN dialog: the six digits as text, or null when cancelled. Completes by itself once all six
// boxes hold a digit.
export function askPin(title, message, action) {
  let digits = () => '';
  return ask({
    title,
    message: `<p class="pin-note">${kit.escapeHtml(message)}</p>${pinRowHtml()}`,
    action,
    look: 'pin-card',
    onAction: (fields, done) => {
      const pin = digits();
      if (!/^[0-9]{6}$/.test(pin)) {
        kit.showToast('Enter all 6 digits of the PIN.', 'error');
        return;
      }
      done(pin);
    },
    drawn: (root, done) => {
      digits = wirePinBoxes(root.querySelector('.pin-row'), done);
    },
  });
}
