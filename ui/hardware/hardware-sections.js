// What the Hardware & Legal page shows of people and the log each time it opens (the shell runs it
// then): the operators and the rules, About / Legal with the tamper warning, and the audit log from
// its newest entry.
import { fillAbout } from '../operators/about.js';
import { loadAudit } from '../operators/audit.js';
import { guarded } from '../operators/guarded.js';
import { drawSummary, hw, setHardwareHooks } from './hardware.js';
import { askReason } from '../operators/operator-dialogs.js';
import { loadPeople, people } from '../operators/operators.js';
import { fillOperators, onOperatorsDrawn } from '../operators/people-sections.js';

// The Hardware & Legal screen's changes go through the guarded flow, and its summary counts the
// people this module keeps: drawn again each time the Operators section is (a refresh from
// Dravenley, a sign-in, `operators-changed`).
export function plugIntoHardware() {
  onOperatorsDrawn(() => {
    hw.operators = people.operators;
    drawSummary();
  });
  setHardwareHooks({
    guarded,
    askReason,
    loadPeople: async () => {
      await loadPeople();
      hw.operators = people.operators;
    },
    loadSections: openPeopleAndLog,
  });
}

// The Operators and rules sections, About / Legal and the log's first page, side by side; each
// fills what it can, and a failure of the rules is given on for the page to tell (About's is told by
// the page's own About load, the log's by its guarded call).
async function openPeopleAndLog() {
  const [rules] = await Promise.all([fillOperators(), fillAbout(), loadAudit(true)]);
  if (rules) throw rules;
}
