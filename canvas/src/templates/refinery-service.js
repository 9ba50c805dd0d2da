// The server's refinery service as a server page calls it itself (the template builder, and the lot
// board on a page with no host): JSON, same-origin, with the page's CSRF token; an answer without
// `success` fails with its `error`, else its `message`.
import { segment, ServiceError } from '../service.js';

export const REFINERY_ROOT = '/api/v1/production/refinery';
export const REFINERY_FAILED = "Dravenley couldn't do that. Try again.";

function csrfToken() {
  const meta = document.querySelector('meta[name="csrf-token"]');
  return (meta && meta.getAttribute('content')) || '';
}

export async function refineryRequest(method, path, body) {
  const options = { method, credentials: 'same-origin', headers: { Accept: 'application/json', 'X-CSRFToken': csrfToken() } };
  if (body !== undefined && body !== null) {
    options.headers['Content-Type'] = 'application/json';
    options.body = JSON.stringify(body);
  }
  let response;
  try {
    response = await fetch(REFINERY_ROOT + path, options);
  } catch {
    throw new ServiceError(REFINERY_FAILED, 0);
  }
  let answer = {};
  try {
    answer = await response.json();
  } catch {
    answer = {};
  }
  if (!answer || typeof answer !== 'object' || !answer.success) {
    throw new ServiceError((answer && (answer.error || answer.message)) || REFINERY_FAILED, response.status);
  }
  return answer;
}

export const refineryTemplates = {
  read: (id) => refineryRequest('GET', `/templates/${segment(id)}`),
  save: (template, id) => (id === undefined || id === null || id === ''
    ? refineryRequest('POST', '/templates', template)
    : refineryRequest('PUT', `/templates/${segment(id)}`, template)),
};
