import { registerPlain } from './plain.jsx';

export function register(context) {
  registerPlain('example', 'flow-example-root', context);
}
