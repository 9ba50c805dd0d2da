// The refinery service of the page's own server, for a page that gives the canvas no host: the
// lot, the options, the steps, signing and the batch's QR, all under /api/v1/production/refinery.
// It answers the same calls as the console's host, and adds signing a card and sending it back.
import { formDialog } from '../shared/dialogs.js';
import { toast } from '../shared/toast.js';
import { REFINERY_FAILED, REFINERY_ROOT, refineryRequest } from '../templates/refinery-service.js';

export { REFINERY_FAILED };
export const PRINT_ON_TRACE_PAGE = "Open the batch's trace page to print its label.";
export const SENT_BACK = 'Sent back to the team.';
export const SIGNED = 'Signed.';

const part = (value) => encodeURIComponent(String(value ?? ''));

function withoutWeighed(body) {
  const rest = { ...(body || {}) };
  delete rest.__weighed;
  return rest;
}

export function serverHost() {
  const lot = async (code) => {
    const answer = await refineryRequest('GET', `/batches/${part(code)}`);
    return answer.lot || answer.batch || null;
  };
  const card = (code, id, what) => `/batches/${part(code)}/cards/${part(id)}/${what}`;
  return {
    lot,
    options: async () => (await refineryRequest('GET', '/options')).options || {},
    act: async (code, path, body = {}) => {
      const answer = await refineryRequest('POST', `/batches/${part(code)}${path}`, withoutWeighed(body));
      return answer.lot || answer.batch || lot(code);
    },
    requestSigning: (code, id, label) => refineryRequest('POST', card(code, id, 'signing'), { label }),
    signCard: (code, id) => refineryRequest('POST', card(code, id, 'sign'), {}),
    rejectCard: (code, id, reason) => refineryRequest('POST', card(code, id, 'reject'), { reason }),
    qrImage: async (text, code) => `${REFINERY_ROOT}/trace/${part(code || text)}/qr`,
    printLabel: async (label) => {
      const preview = window.openPrintPreview;
      if (typeof preview !== 'function') throw new Error(PRINT_ON_TRACE_PAGE);
      preview(`${REFINERY_ROOT}/trace/${part(label.code)}/label?no-print=1`, `QR Label ${label.code}`, { width: 640, height: 420 });
    },
  };
}

// A signer's entry of a card's menu: sign the card, or send it back with what needs correcting.
export async function signEntry(entry, { host, lot, node, takeLot }) {
  try {
    if (entry.action === 'reject') {
      const values = await formDialog({
        title: 'Send Card Back', message: 'The team corrects the card and sends it for signing again.', confirmLabel: 'Send Back',
        fields: [{ key: 'reason', label: 'What needs to be corrected', placeholder: 'Say what is wrong', required: true }],
      });
      if (!values) return;
      await host.rejectCard(lot.code, node.id, values.reason);
      toast(SENT_BACK, 'success');
    } else {
      await host.signCard(lot.code, node.id);
      toast(SIGNED, 'success');
    }
    takeLot(await host.lot(lot.code));
  } catch (failure) {
    toast(failure && failure.message ? failure.message : String(failure), 'error');
  }
}
