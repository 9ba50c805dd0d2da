import { registerPlain } from './plain.jsx';

export function register(context) {
  registerPlain('board', 'flow-board-root', context);
}
