// The board editor's pieces around the board: the host's action buttons in the toolbar and the card
// shown in place of a board whose flow could not be read.
import { useEffect, useRef } from 'react';

// A DOM element the host made (its action buttons) shown at the end of the toolbar.
export function HostActions({ element }) {
  const slot = useRef(null);
  useEffect(() => {
    const box = slot.current;
    if (!box || !element) return undefined;
    box.appendChild(element);
    return () => {
      if (element.parentNode === box) box.removeChild(element);
    };
  }, [element]);
  return <div className="rf-toolbar-host" ref={slot} />;
}

// What a kind shows in place of the board when its flow could not be read.
export function ErrorCard({ message }) {
  return (
    <div className="rf-error-card" role="alert">
      <div className="rf-error-title">Couldn't open this canvas</div>
      <div className="rf-error-text">{message}</div>
    </div>
  );
}
