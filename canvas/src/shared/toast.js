// Short messages: through the host's FLOW_NOTIFY when it has one, else a stack of the canvas's own.
import { notifier } from '../host.js';
import { fitToViewport } from './fit.js';

export const TOAST_SECONDS = { success: 3.5, info: 4, warning: 8, error: 6 };
const OTHER_SECONDS = 4;

let stack = null;

function toastStack() {
  if (stack && stack.isConnected) return stack;
  stack = document.createElement('div');
  stack.className = 'rf-portal rf-toasts';
  stack.setAttribute('role', 'status');
  stack.setAttribute('aria-live', 'polite');
  document.body.appendChild(stack);
  fitToViewport(stack);
  return stack;
}

export function toast(message, type = 'info') {
  if (!message) return;
  const notify = notifier();
  if (notify) {
    notify(String(message), type);
    return;
  }
  const box = document.createElement('div');
  box.className = `rf-toast rf-toast--${type}`;
  const text = document.createElement('span');
  text.className = 'rf-toast-text';
  text.textContent = String(message);
  const close = document.createElement('button');
  close.type = 'button';
  close.className = 'rf-toast-close';
  close.setAttribute('aria-label', 'Dismiss');
  close.textContent = '×';
  box.append(text, close);
  toastStack().appendChild(box);
  const seconds = TOAST_SECONDS[type] ?? OTHER_SECONDS;
  const timer = setTimeout(() => box.remove(), seconds * 1000);
  close.addEventListener('click', () => {
    clearTimeout(timer);
    box.remove();
  });
}
