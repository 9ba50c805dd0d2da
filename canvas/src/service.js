// The canvas service client: every request of the canvas, through the host's transport when the
// page has one (the console), else straight to the service under /flow/api/v1.
import { transport } from './host.js';

export const API_ROOT = '/flow/api/v1';
export const UNAVAILABLE = 'The canvas service is unavailable right now.';
export const UNREACHABLE = "Can't reach the canvas service. Check your connection and try again.";
export const SESSION_EXPIRED = 'Your session has expired. Log in again to keep working.';
export const BAD_ID = "That id can't be used in a canvas address.";

export class ServiceError extends Error {
  constructor(message, status) {
    super(message);
    this.name = 'ServiceError';
    this.status = status;
  }
}

// One path segment: the id encoded whole, so a slash or a space stays inside it; "." and ".."
// (which a URL would resolve away) and an empty id are refused.
export function segment(id) {
  const text = id === null || id === undefined ? '' : String(id);
  if (text === '' || text === '.' || text === '..') throw new ServiceError(BAD_ID, 400);
  return encodeURIComponent(text);
}

function versionNumber(value) {
  return String(Math.trunc(Number(value)) || 0);
}

async function throughTransport(send, method, path, body) {
  let answer;
  try {
    answer = await (method === 'GET' ? send(method, path) : send(method, path, body));
  } catch (failure) {
    const text = failure instanceof Error ? failure.message : failure === null || failure === undefined ? '' : String(failure);
    const status = failure && typeof failure === 'object' && Number.isFinite(failure.status) ? failure.status : 0;
    throw new ServiceError(text || UNAVAILABLE, status);
  }
  if (!answer || typeof answer !== 'object' || answer.success === false) {
    throw new ServiceError((answer && answer.message) || UNAVAILABLE, (answer && answer.status) || 400);
  }
  return answer;
}

async function throughFetch(method, path, body) {
  const options = { method, credentials: 'same-origin' };
  if (body !== undefined && body !== null) {
    options.headers = { 'Content-Type': 'application/json' };
    options.body = JSON.stringify(body);
  }
  let response;
  try {
    response = await fetch(API_ROOT + path, options);
  } catch {
    throw new ServiceError(UNREACHABLE, 0);
  }
  let answer = {};
  try {
    answer = await response.json();
  } catch {
    answer = {};
  }
  if (!answer || typeof answer !== 'object') answer = {};
  if (!response.ok || answer.success === false) {
    const message = response.status === 401 ? SESSION_EXPIRED : answer.message || UNAVAILABLE;
    throw new ServiceError(message, response.status);
  }
  return answer;
}

// Sends one request; resolves with the answer object or rejects with a ServiceError whose
// message is the sentence to show.
export function request(method, path, body) {
  const send = transport();
  return send ? throughTransport(send, method, path, body) : throughFetch(method, path, body);
}

const flow = (id) => `/flows/${segment(id)}`;

// The requests of the canvas, one function each. Each resolves with the service's answer.
export const api = {
  ensureFlow: async (id, kind) => request('PUT', flow(id), { name: id, kind }),
  readFlow: async (id) => request('GET', flow(id)),
  sendChanges: async (id, version, ops) => request('POST', `${flow(id)}/events`, { version, ops }),
  setStatus: async (id, version, status) => request('PUT', `${flow(id)}/status`, { version, status }),
  versions: async (id) => request('GET', `${flow(id)}/versions`),
  flowAt: async (id, seq, since) =>
    request('GET', `${flow(id)}/at/${versionNumber(seq)}${since === undefined || since === null ? '' : `?since=${versionNumber(since)}`}`),
  restore: async (id, version, seq) => request('POST', `${flow(id)}/restore`, { version, seq }),
  nameVersion: async (id, seq, name) => request('PUT', `${flow(id)}/versions/${versionNumber(seq)}/name`, { name }),
  readTemplate: async (id) => request('GET', `/templates/${segment(id)}`),
  saveTemplate: async (template, id) =>
    id === undefined || id === null || id === '' ? request('POST', '/templates', template) : request('PUT', `/templates/${segment(id)}`, template),
  readCardTypes: async (kind) => request('GET', `/card-types/${segment(kind)}`),
  saveCardTypes: async (kind, types) => request('PUT', `/card-types/${segment(kind)}`, { types }),
};
