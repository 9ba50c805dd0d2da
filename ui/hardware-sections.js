// What the Hardware & Legal page shows of people and the log each time it opens (the shell runs it
// then): the operators and the rules, About / Legal with the tamper warning, and the audit log from
// its newest entry.
import { fillAbout } from './about.js';
import { loadAudit } from './audit.js';
import { fillOperators } from './people-sections.js';

export async function openPeopleAndLog() {
  await fillOperators();
  await fillAbout();
  await loadAudit(true);
}
