// The start of a lot canvas's toolbar on a page without a host: the canvas's name (renamed in
// place when the flow allows it) and, when it differs, the name of the template it was made from.
import { useRef, useState } from 'react';

export function CanvasName({ flow, fallback, writable, onRename, setFlow }) {
  const name = (flow && flow.name) || fallback || '';
  const [draft, setDraft] = useState(null);
  const dropped = useRef(false);
  const templateName = flow && flow.template && flow.template.name ? String(flow.template.name) : '';
  const keep = () => {
    if (dropped.current) {
      dropped.current = false;
      setDraft(null);
      return;
    }
    const next = (draft ?? '').trim();
    setDraft(null);
    if (!next || next === name) return;
    setFlow((current) => current && { ...current, name: next });
    onRename(next);
  };
  const renamable = writable && !!flow && !!flow.can_rename;
  return (
    <span className="rr-canvas-name">
      {renamable ? (
        <input className="rf-input rr-name-input" aria-label="Canvas name" title="Canvas name" placeholder="Name this canvas" maxLength={120}
          value={draft ?? name} onChange={(event) => setDraft(event.currentTarget.value)} onBlur={keep}
          onKeyDown={(event) => {
            if (event.key === 'Enter') event.currentTarget.blur();
            if (event.key === 'Escape') {
              dropped.current = true;
              event.currentTarget.blur();
            }
          }} />
      ) : <span className="rr-name-text">{name}</span>}
      {templateName && templateName !== name ? <span className="rr-template-chip">{`Made from the template “${templateName}”`}</span> : null}
    </span>
  );
}
