// Mounting the canvas into the host's element; everything shown is built from text nodes.
export function mountCanvas(root) {
  const frame = document.createElement('div');
  frame.className = 'flow-canvas';
  root.replaceChildren(frame);
  return {
    unmount() {
      frame.remove();
    },
  };
}
