// The outline of a dream bubble: a ring of small outward arcs round the box.
const f1 = (n: number) => n.toFixed(1);

function pointAt(d: number, w: number, h: number): [number, number] {
  const top = w - 6;
  const side = h - 6;
  if (d <= top) return [3 + d, 3];
  d -= top;
  if (d <= side) return [w - 3, 3 + d];
  d -= side;
  if (d <= top) return [w - 3 - d, h - 3];
  d -= top;
  return [3, h - 3 - d];
}

export function cloudPath(w: number, h: number): string {
  const c = 2 * ((w - 6) + (h - 6));
  const n = Math.max(8, Math.floor(c / 22 + 0.5));
  const points = Array.from({ length: n }, (_, k) => pointAt((c / n) * (k + 0.5), w, h));
  const arcs = points.map(([x, y], k) => {
    const [px, py] = points[(k + n - 1) % n];
    const r = Math.hypot(x - px, y - py) * (0.56 + 0.14 * (((3 * k) % 5) / 4));
    return `A${f1(r)} ${f1(r)} 0 0 1 ${f1(x)} ${f1(y)}`;
  });
  const [lx, ly] = points[n - 1];
  return `M${f1(lx)} ${f1(ly)} ${arcs.join(' ')} Z`;
}
