// Fitting the board's view only once the board is on screen with a size. A board mounted or
// loaded while its panel is hidden (the person left the screen as it opened) has no size: React
// Flow would fit it to nothing, at the least zoom, and keep that. The fit waits instead, and runs
// on the first frame the board shows.
import { getViewportForBounds, useReactFlow, useStoreApi } from '@xyflow/react';
import { createContext, useCallback, useEffect, useRef } from 'react';

// What the editor lends the pieces drawn inside its board: `fit(options)`.
export const BoardFit = createContext(null);

function onScreen(area) {
  if (!area || !area.isConnected) return false;
  const seen = typeof area.checkVisibility === 'function' ? area.checkVisibility() : area.offsetParent !== null;
  return seen && area.clientWidth > 0 && area.clientHeight > 0;
}

// How much of the board's right side (in the board's own pixels) a side panel drawn over it hides.
function hiddenOnTheRight(area) {
  const box = area.getBoundingClientRect();
  const scale = area.offsetWidth > 0 ? box.width / area.offsetWidth : 1;
  let left = box.right;
  for (const panel of area.querySelectorAll(':scope > .rf-panel')) {
    const seen = panel.getBoundingClientRect();
    if (seen.width > 0 && seen.height > 0) left = Math.min(left, seen.left);
  }
  return scale > 0 ? (box.right - left) / scale : 0;
}

// `areaRef`: the element the board fills (`present`: whether it is drawn now). Gives
// `fit(options)`, which fits now when the board is shown and sized, else as soon as it is (the last
// options asked for win).
export function useFitWhenShown(areaRef, present = true) {
  const view = useReactFlow();
  const store = useStoreApi();
  const waiting = useRef(null);
  const live = useRef(true);
  const run = useCallback(() => {
    const { width, height } = store.getState();
    if (!live.current || !waiting.current || !onScreen(areaRef.current) || !(width > 0 && height > 0)) return;
    const options = waiting.current;
    waiting.current = null;
    // With a side panel open, the cards fit into the part of the board left to see, beside it.
    const hidden = hiddenOnTheRight(areaRef.current);
    const cards = store.getState().nodes.filter((node) => !node.hidden);
    if (!(hidden > 0 && hidden < width) || !cards.length) {
      view.fitView(options);
      return;
    }
    const { minZoom, maxZoom } = store.getState();
    const bounds = view.getNodesBounds(cards);
    const fitted = getViewportForBounds(bounds, width - hidden, height, options.minZoom ?? minZoom,
      options.maxZoom ?? maxZoom, options.padding ?? 0.1);
    view.setViewport(fitted, { duration: options.duration });
  }, [view, store, areaRef]);
  useEffect(() => {
    live.current = true;
    const area = areaRef.current;
    if (!area || typeof ResizeObserver !== 'function') return () => {
      live.current = false;
    };
    // The board showing or taking a new size; React Flow measures it in the same round, so the
    // fit runs on the next frame, with the size it found.
    const watcher = new ResizeObserver(() => {
      if (waiting.current) requestAnimationFrame(run);
    });
    watcher.observe(area);
    return () => {
      live.current = false;
      watcher.disconnect();
    };
  }, [areaRef, run, present]);
  return useCallback((options) => {
    waiting.current = options;
    requestAnimationFrame(run);
  }, [run]);
}

// Gives `fitMeasured(nodes, options)`: fits (through `fit`) once the board shows exactly `nodes`
// and React Flow has measured every one of them. Cards drawn afresh (a version holding a type the
// board no longer has) are measured a few frames later; a fit before that would leave them out.
// A new request, or `fitMeasured(null)`, drops the one waiting.
export function useFitWhenMeasured(fit) {
  const store = useStoreApi();
  const pending = useRef(null);
  const drop = useCallback(() => {
    if (pending.current) pending.current();
    pending.current = null;
  }, []);
  useEffect(() => drop, [drop]);
  return useCallback((nodes, options) => {
    drop();
    if (!nodes) return;
    const measured = () => {
      const { nodes: shown, nodeLookup } = store.getState();
      return shown === nodes && nodes.every((node) => {
        const held = nodeLookup.get(node.id);
        return !!held && held.measured && held.measured.width > 0 && held.measured.height > 0;
      });
    };
    if (measured()) {
      fit(options);
      return;
    }
    const stop = store.subscribe(() => {
      if (!measured()) return;
      drop();
      fit(options);
    });
    pending.current = stop;
  }, [store, fit, drop]);
}
