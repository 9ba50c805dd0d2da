// The list select: a trigger button showing the chosen entry and a list opened on the page body.
// In dialogs an entry labelled "Other" or "Others" turns it into a free-text input.
import { closeUnderLayer, closeWithPage, pageRect, portal } from './page.js';
import { placeBox } from './place.js';

const ENTRY_PX = 36;
const LIST_MAX_PX = 220;
const FREE_TEXT_MAX = 60;

let openList = null;

// True while a list of any select is open on the page.
export function selectListOpen() {
  return !!openList;
}

function isOther(option) {
  return !!option && String(option.value ?? '') !== '' && /^others?$/i.test(String(option.label ?? '').trim());
}

function normalise(options) {
  return (Array.isArray(options) ? options : []).map((option) =>
    option && typeof option === 'object'
      ? { value: String(option.value ?? ''), label: String(option.label ?? option.value ?? ''), disabled: option.disabled === true }
      : { value: String(option ?? ''), label: String(option ?? ''), disabled: false });
}

// A board's view moving under an open list (a wheel turn, a drag, a zoom, a fit): `close` runs at
// its first move. The board draws its view as the transform of its viewport element, so a new
// transform is a move; the answer stops watching.
function closeWhenBoardMoves(anchor, close) {
  const viewport = anchor.closest('.react-flow__viewport');
  if (!viewport || typeof MutationObserver !== 'function') return () => {};
  const at = viewport.style.transform;
  const watch = new MutationObserver(() => {
    if (viewport.style.transform !== at) close();
  });
  watch.observe(viewport, { attributes: true, attributeFilter: ['style'] });
  return () => watch.disconnect();
}

// Opens a list of `options` at `anchor`. `onChoose(option)` runs on a choice; the list closes on
// Escape, Tab, a press outside, a window resize and, with `closeOnScroll`, any scroll outside it:
// a scrolled box, a wheel turn (as the canvas's menus close) and the board moving under it.
function showList({ anchor, options, value, onChoose, onClose, closeOnScroll }) {
  if (openList) openList.close();
  const list = portal('ul', 'rf-select-list');
  list.setAttribute('role', 'listbox');
  let active = Math.max(0, options.findIndex((option) => option.value === value));
  const items = options.map((option, index) => {
    const item = document.createElement('li');
    item.className = 'rf-select-option';
    item.setAttribute('role', 'option');
    item.textContent = option.label;
    if (option.value === value) {
      item.classList.add('is-chosen');
      item.setAttribute('aria-selected', 'true');
    }
    if (option.disabled) {
      item.classList.add('is-disabled');
      item.setAttribute('aria-disabled', 'true');
    }
    item.addEventListener('pointerdown', (event) => event.preventDefault());
    item.addEventListener('click', () => choose(index));
    list.appendChild(item);
    return item;
  });
  const r = pageRect(anchor);
  const height = Math.min(LIST_MAX_PX, ENTRY_PX * options.length + 10);
  // As wide as the trigger: on a board zoomed out its box on the screen shrinks, its own width not.
  list.style.width = `${Math.max(r.width, anchor.offsetWidth)}px`;
  const { upward } = placeBox(list, { below: r.bottom, above: r.top, left: r.left, limit: height });
  if (upward) list.classList.add('is-upward');

  const highlight = () => {
    items.forEach((item, index) => item.classList.toggle('is-active', index === active));
    if (items[active]) items[active].scrollIntoView({ block: 'nearest' });
  };
  highlight();

  const outside = (event) => {
    if (!list.contains(event.target) && !anchor.contains(event.target)) close();
  };
  const scrolled = (event) => {
    if (!list.contains(event.target)) close();
  };
  // A wheel turn over the list scrolls the list; anywhere else it scrolls or pans something else.
  const wheeled = (event) => {
    if (!list.contains(event.target)) close();
  };
  document.addEventListener('pointerdown', outside, true);
  window.addEventListener('resize', close);
  const unhear = closeWithPage(close);
  const unheed = closeUnderLayer(close);
  const unwatch = closeOnScroll ? closeWhenBoardMoves(anchor, close) : () => {};
  if (closeOnScroll) window.addEventListener('wheel', wheeled, { capture: true, passive: true });
  // A scroll that the opening press itself caused (the trigger focused into view) is dispatched
  // with the next frame, before its callbacks: the list hears scrolls only from then on.
  if (closeOnScroll) {
    requestAnimationFrame(() => {
      if (openList === handle) document.addEventListener('scroll', scrolled, true);
    });
  }

  function close() {
    if (openList !== handle) return;
    openList = null;
    document.removeEventListener('pointerdown', outside, true);
    window.removeEventListener('resize', close);
    unhear();
    unheed();
    unwatch();
    window.removeEventListener('wheel', wheeled, { capture: true });
    document.removeEventListener('scroll', scrolled, true);
    list.remove();
    if (onClose) onClose();
  }
  function choose(index) {
    const option = options[index];
    if (option && option.disabled) return;
    close();
    if (option) onChoose(option);
  }
  const handle = {
    close,
    // Keys while the list is open; true when the key was used.
    key(event) {
      if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
        const step = event.key === 'ArrowDown' ? 1 : -1;
        // Round the list to the next entry that can be chosen.
        for (let tries = 0; tries < items.length; tries += 1) {
          active = (active + step + items.length) % items.length;
          if (!options[active].disabled) break;
        }
        highlight();
        return true;
      }
      if (event.key === 'Enter' || event.key === ' ') {
        choose(active);
        return true;
      }
      if (event.key === 'Escape') {
        close();
        return true;
      }
      if (event.key === 'Tab') close();
      return false;
    },
  };
  openList = handle;
  return handle;
}

// Makes a list select. `label` names the field (the free-text placeholder); `freeText` allows
// typing for an "Other" entry; `inCanvas` closes the list on scrolls too. Returns the element,
// the hidden value input and a few operations.
export function createListSelect({ options = [], value = '', placeholder = '', label = '', freeText = false, inCanvas = false, onChange } = {}) {
  let entries = normalise(options);
  const root = document.createElement('div');
  root.className = 'rf-select';
  const hidden = document.createElement('input');
  hidden.type = 'hidden';
  hidden.value = value === null || value === undefined ? '' : String(value);
  const trigger = document.createElement('button');
  trigger.type = 'button';
  trigger.className = 'rf-select-trigger';
  trigger.setAttribute('aria-haspopup', 'listbox');
  const shown = document.createElement('span');
  shown.className = 'rf-select-label';
  const arrow = document.createElement('span');
  arrow.className = 'rf-select-arrow';
  arrow.setAttribute('aria-hidden', 'true');
  trigger.append(shown, arrow);
  const text = document.createElement('input');
  text.type = 'text';
  text.className = 'rf-select-text';
  text.maxLength = FREE_TEXT_MAX;
  text.placeholder = `Type the ${String(label).toLowerCase()}`;
  text.hidden = true;
  root.append(hidden, trigger, text);
  let list = null;

  const changed = () => {
    hidden.dispatchEvent(new Event('change', { bubbles: true }));
    if (onChange) onChange(hidden.value);
  };
  const draw = () => {
    const chosen = entries.find((option) => option.value === hidden.value);
    const empty = !chosen || (chosen.value === '' && entries[0] === chosen);
    shown.textContent = empty ? placeholder || 'Choose' : chosen.label;
    trigger.classList.toggle('is-empty', empty);
  };
  const typing = (on) => {
    text.hidden = !on;
    trigger.hidden = on;
  };
  const open = () => {
    trigger.setAttribute('aria-expanded', 'true');
    list = showList({
      anchor: trigger,
      options: entries,
      value: hidden.value,
      closeOnScroll: inCanvas,
      onClose: () => {
        list = null;
        trigger.setAttribute('aria-expanded', 'false');
      },
      onChoose: (option) => {
        if (freeText && isOther(option)) {
          hidden.value = '';
          text.value = '';
          typing(true);
          text.focus();
        } else {
          hidden.value = option.value;
          draw();
          trigger.focus();
        }
        changed();
      },
    });
  };
  trigger.addEventListener('click', () => (list ? list.close() : open()));
  // On the board a press would scroll the board's frame to bring the focused trigger into view (the
  // board then scrolls back), which the open list would take for a scroll: focus it in place.
  if (inCanvas) {
    trigger.addEventListener('mousedown', (event) => {
      if (event.button !== 0) return;
      event.preventDefault();
      trigger.focus({ preventScroll: true });
    });
  }
  trigger.addEventListener('keydown', (event) => {
    if (list) {
      if (list.key(event)) {
        event.preventDefault();
        event.stopPropagation();
      }
      return;
    }
    if (['ArrowDown', 'ArrowUp', 'Enter', ' '].includes(event.key)) {
      event.preventDefault();
      open();
    }
  });
  text.addEventListener('input', () => {
    hidden.value = text.value;
    changed();
  });
  text.addEventListener('blur', () => {
    if (text.value.trim() !== '') return;
    hidden.value = '';
    typing(false);
    draw();
    changed();
  });
  draw();

  return {
    element: root,
    hidden,
    trigger,
    get value() {
      return hidden.value;
    },
    // A new list of entries; the choice is cleared.
    setOptions(next) {
      if (list) list.close();
      entries = normalise(next);
      hidden.value = '';
      text.value = '';
      typing(false);
      draw();
      changed();
    },
    focus() {
      (text.hidden ? trigger : text).focus();
    },
    close() {
      if (list) list.close();
    },
  };
}
