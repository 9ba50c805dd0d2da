// Printing slips and tickets, the one way every screen prints, and the weight words the weighing
// screens share.
import { invoke } from '../core/bridge.js';
import { toast } from '../core/messages.js';

function errorText(failure) {
  return String(failure && failure.message !== undefined ? failure.message : failure);
}

// Sends one slip to the ticket printer. `auto` prints only when the console prints by itself (the
// back end then answers null without a printer); a failure after a save says the save stands.
export async function printSlip(kind, clientRef, auto, context) {
  let printer;
  try {
    printer = await invoke('print_slip', { kind, clientRef, auto: !!auto, context: context === undefined ? null : context });
  } catch (failure) {
    toast(auto ? `Saved, but the slip did not print: ${errorText(failure)}` : errorText(failure), 'error');
    return false;
  }
  if (printer && !auto) toast(`Sent to ${printer}.`, 'success');
  return true;
}

// A weight rounded to a milligram: only the floating-point noise below it goes.
export function fineKg(value) {
  return Math.round(Number(value) * 1e6) / 1e6;
}

// A weight in kilograms in the locale (whole kilograms for a weighbridge, grams for a fine
// balance), then " kg"; "-" when there is none.
export function kg(value) {
  if (value === null || value === undefined || value === '') return '-';
  const number = Number(value);
  if (!Number.isFinite(number)) return '-';
  return `${fineKg(number).toLocaleString(undefined, { maximumFractionDigits: 6 })} kg`;
}

// The invoice-weight rule: the text of input `id` without commas, trimmed; empty is no problem,
// anything else must be a finite number above zero.
export function invoiceWeightProblem(id) {
  const field = document.getElementById(id);
  const text = String(field ? field.value : '').replace(/,/g, '').trim();
  if (text === '') return '';
  const number = Number(text);
  return Number.isFinite(number) && number > 0 ? '' : 'Enter the invoice weight as a number above zero.';
}
