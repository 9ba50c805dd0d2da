// Pins a page-level element (a toast stack, a dialog's backdrop) over the visual viewport, which
// can differ from the layout viewport under the page's zoom or a soft keyboard.
let locks = 0;

export function fitToViewport(element, { lock = false } = {}) {
  const viewport = window.visualViewport;
  if (!viewport || !element) return () => {};
  const place = () => {
    element.style.setProperty('--rf-fit-left', `${viewport.offsetLeft}px`);
    element.style.setProperty('--rf-fit-top', `${viewport.offsetTop}px`);
    element.style.setProperty('--rf-fit-width', `${viewport.width}px`);
    element.style.setProperty('--rf-fit-height', `${viewport.height}px`);
  };
  place();
  viewport.addEventListener('resize', place);
  viewport.addEventListener('scroll', place);
  if (lock) {
    locks += 1;
    if (locks === 1) document.documentElement.classList.add('rf-scroll-locked');
  }
  let stopped = false;
  return () => {
    if (stopped) return;
    stopped = true;
    viewport.removeEventListener('resize', place);
    viewport.removeEventListener('scroll', place);
    if (lock) {
      locks -= 1;
      if (locks === 0) document.documentElement.classList.remove('rf-scroll-locked');
    }
  };
}
