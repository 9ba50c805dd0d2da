// The refinery template builder of the server's pages: opened by `refinery-template:open`, or at
// start by the address's "template" query on a page that carries the refinery kinds.
import { answerRefineryTemplateOpen } from '../templates/open.jsx';
import { whenLoaded } from './roots.js';

export function register({ ensureStyles }) {
  whenLoaded(() => answerRefineryTemplateOpen(ensureStyles));
}
