// The list select inside the canvas itself (a card's field): no free text, and the list also
// closes on any scroll outside it. `onChange(value)` gets the chosen value.
import { useEffect, useRef } from 'react';
import { createListSelect } from './list-select.js';

export function CanvasSelect({ options, value, placeholder, onChange, disabled = false, id = '' }) {
  const slot = useRef(null);
  const select = useRef(null);
  const changed = useRef(onChange);
  changed.current = onChange;
  const optionsKey = JSON.stringify(options || []);

  useEffect(() => {
    const made = createListSelect({
      options: JSON.parse(optionsKey), value, placeholder, inCanvas: true, onChange: (next) => changed.current && changed.current(next),
    });
    made.element.classList.add('nodrag', 'nowheel');
    if (id) made.trigger.id = id;
    slot.current.replaceChildren(made.element);
    select.current = made;
    return () => {
      made.close();
      made.element.remove();
    };
    // A new value from outside rebuilds the select, as a new list does.
  }, [optionsKey, value, placeholder, id]);

  useEffect(() => {
    if (select.current) select.current.trigger.disabled = disabled;
  }, [disabled, optionsKey, value, placeholder]);

  return <div className="rf-canvas-select" ref={slot} />;
}
