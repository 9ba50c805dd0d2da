// How an arrow is drawn: its tone, and the loop under both cards that a backwards arrow takes.
import { getSmoothStepPath, Position } from '@xyflow/react';

export const CORNER_RADIUS = 10;
const LOOP = { reach: 28, drop: 84, dropPerPass: 16, legPerPass: 6 };

const hasQuantity = (data) => data.quantity !== null && data.quantity !== undefined && data.quantity !== '';
export const passOf = (data = {}) => Math.max(1, Number(data.iteration) || 1);

// "loop" for an arrow that runs backwards or repeats a pass, "empty" without a quantity, else "flow".
export function edgeTone(data = {}, backwards = false) {
  if (backwards || passOf(data) > 1) return 'loop';
  return hasQuantity(data) ? 'flow' : 'empty';
}

// What the arrow's label says: the quantity with its unit, and "pass n" past the first pass.
export function labelParts(data = {}, format) {
  const parts = [];
  if (hasQuantity(data)) parts.push({ part: 'amount', text: format(data.quantity, data.unit || 'kg') });
  if (passOf(data) > 1) parts.push({ part: 'pass', text: `pass ${passOf(data)}` });
  return parts;
}

// A line through `points` whose inner corners are rounded with `radius` (never more than half of
// the shorter leg beside a corner).
export function roundedPath(points, radius = CORNER_RADIUS) {
  let path = `M${points[0].x} ${points[0].y}`;
  for (let i = 1; i < points.length - 1; i += 1) {
    const [a, b, c] = [points[i - 1], points[i], points[i + 1]];
    const r = Math.min(radius, Math.hypot(b.x - a.x, b.y - a.y) / 2, Math.hypot(c.x - b.x, c.y - b.y) / 2);
    const toward = (from, to) => {
      const length = Math.hypot(to.x - from.x, to.y - from.y) || 1;
      return { x: from.x + ((to.x - from.x) / length) * r, y: from.y + ((to.y - from.y) / length) * r };
    };
    const start = toward(b, a);
    const end = toward(b, c);
    path += ` L${start.x} ${start.y} Q${b.x} ${b.y} ${end.x} ${end.y}`;
  }
  const last = points[points.length - 1];
  return `${path} L${last.x} ${last.y}`;
}

// Whether an unbent arrow leaving a right side must loop back to a left side at most 28 px to
// its right (or anywhere to its left).
export function loopsBack({ sourceX, targetX, sourcePosition, targetPosition, bend }) {
  return !bend && sourcePosition === Position.Right && targetPosition === Position.Left && targetX - sourceX <= LOOP.reach;
}

// The loop below both ends: out of the right side, down past the lower end, back and up into the
// left side; every pass after the first goes a little wider and deeper.
export function loopPoints({ sourceX, sourceY, targetX, targetY, pass = 1 }) {
  const extra = Math.max(0, pass - 1);
  const leg = LOOP.reach + LOOP.legPerPass * extra;
  const bottom = Math.max(sourceY, targetY) + LOOP.drop + LOOP.dropPerPass * extra;
  return [
    { x: sourceX, y: sourceY }, { x: sourceX + leg, y: sourceY }, { x: sourceX + leg, y: bottom },
    { x: targetX - leg, y: bottom }, { x: targetX - leg, y: targetY }, { x: targetX, y: targetY },
  ];
}

// A bent line: steps from the source to a middle run through the bent middle point and on to the
// target; the run lies across the main direction between the ends.
export function bentPoints({ sourceX, sourceY, targetX, targetY, bend }) {
  const middle = { x: (sourceX + targetX) / 2 + bend.x, y: (sourceY + targetY) / 2 + bend.y };
  if (Math.abs(targetX - sourceX) >= Math.abs(targetY - sourceY)) {
    const [first, second] = [(sourceX + middle.x) / 2, (middle.x + targetX) / 2];
    return {
      middle,
      points: [{ x: sourceX, y: sourceY }, { x: first, y: sourceY }, { x: first, y: middle.y }, { x: second, y: middle.y },
        { x: second, y: targetY }, { x: targetX, y: targetY }],
    };
  }
  const [first, second] = [(sourceY + middle.y) / 2, (middle.y + targetY) / 2];
  return {
    middle,
    points: [{ x: sourceX, y: sourceY }, { x: sourceX, y: first }, { x: middle.x, y: first }, { x: middle.x, y: second },
      { x: targetX, y: second }, { x: targetX, y: targetY }],
  };
}

// The arrow's path and the middle where its label sits: the loop when it runs back, a stepped line
// through the midpoint moved by the bend when bent, else the plain stepped line.
export function arrowPath({ sourceX, sourceY, targetX, targetY, sourcePosition, targetPosition, bend = null, pass = 1 }) {
  if (loopsBack({ sourceX, targetX, sourcePosition, targetPosition, bend })) {
    const points = loopPoints({ sourceX, sourceY, targetX, targetY, pass });
    return { path: roundedPath(points), labelX: (points[2].x + points[3].x) / 2, labelY: points[2].y };
  }
  if (bend) {
    const { middle, points } = bentPoints({ sourceX, sourceY, targetX, targetY, bend });
    return { path: roundedPath(points), labelX: middle.x, labelY: middle.y };
  }
  const [path, labelX, labelY] = getSmoothStepPath({
    sourceX, sourceY, targetX, targetY, sourcePosition, targetPosition, borderRadius: CORNER_RADIUS,
  });
  return { path, labelX, labelY };
}

// A bend as the arrow keeps it: whole units, or none.
export function bendOf(data = {}) {
  const bend = data.bend;
  if (!bend || !Number.isFinite(Number(bend.x)) || !Number.isFinite(Number(bend.y))) return null;
  return { x: Number(bend.x), y: Number(bend.y) };
}
