// Where the overlay's idle effects stand at a given moment: the sleeping
// pebbler's breathing, its z marks, the moving glyphs of a bubble and the
// dream cloud's trail. Same periods, amplitudes and per-glyph phases as the
// keyframes they replace, but stepped in whole pixels so that a low-rate page
// clock shows them as pixel art moves and writes only when a pixel changes.

export type GlyphMotion = 'wave' | 'shake' | 'bounce' | 'tremble';

export type IdleMotion =
  /** The sprite's height shrinks by up to 7 % and back, from its bottom edge. */
  | { kind: 'breathe'; height: number }
  /** A sleep mark rises, grows and fades; the second one starts later. */
  | { kind: 'z'; delayMs: number; size: number }
  /** One glyph of a bubble's text; `index` sets its phase. */
  | { kind: 'glyph'; motion: GlyphMotion; index: number }
  /** The alarm colour's flicker of one glyph. */
  | { kind: 'flicker'; index: number }
  /** The context figure of a nearly full session. */
  | { kind: 'tokens' }
  /** The dream cloud's little circles. */
  | { kind: 'trail' };

/** Inline style values; an empty one leaves the stylesheet's. */
export interface Pose {
  transform: string;
  opacity: string;
  color: string;
}

export const restPose: Pose = Object.freeze({ transform: '', opacity: '', color: '' });

// CSS timing functions, solved for y at x.
function cubicBezier(x1: number, y1: number, x2: number, y2: number): (x: number) => number {
  const at = (a: number, b: number, t: number) => 3 * a * t * (1 - t) * (1 - t) + 3 * b * t * t * (1 - t) + t * t * t;
  return (x) => {
    if (x <= 0) return 0;
    if (x >= 1) return 1;
    let lo = 0;
    let hi = 1;
    for (let i = 0; i < 40; i++) {
      const mid = (lo + hi) / 2;
      if (at(x1, x2, mid) < x) lo = mid;
      else hi = mid;
    }
    return at(y1, y2, (lo + hi) / 2);
  };
}

const easeInOut = cubicBezier(0.42, 0, 0.58, 1);
const easeOut = cubicBezier(0, 0, 0.58, 1);
const linear = (x: number) => x;

type Stop = readonly [offset: number, ...values: number[]];

// Interpolates keyframe stops at progress p (0..1), the timing applied per segment.
function sample(stops: readonly Stop[], p: number, timing: (x: number) => number): number[] {
  let k = 0;
  while (k < stops.length - 2 && p >= stops[k + 1][0]) k++;
  const [a, b] = [stops[k], stops[k + 1]];
  const span = b[0] - a[0];
  const e = timing(span > 0 ? (p - a[0]) / span : 0);
  return a.slice(1).map((v, i) => v + (b[i + 1] - v) * e);
}

// Progress through a looping animation `elapsed` ms after it started, with
// the CSS delay (negative = begun that long ago); null before it begins.
function progress(elapsed: number, period: number, delay: number): number | null {
  const t = elapsed - delay;
  if (t < 0) return null;
  return (t % period) / period;
}

const px = (v: number) => {
  const r = Math.round(v);
  return r === 0 ? 0 : r;
};

function translate(x: number, y: number): string {
  return x === 0 && y === 0 ? 'translate(0px, 0px)' : `translate(${x}px, ${y}px)`;
}

const glyphs: Record<GlyphMotion, { period: number; step: number; timing: (x: number) => number; stops: Stop[] }> = {
  wave: { period: 2000, step: 140, timing: easeInOut, stops: [[0, 0, 0], [0.5, 0, -2], [1, 0, 0]] },
  shake: {
    period: 280,
    step: 71,
    timing: linear,
    stops: [[0, 0, 0], [0.25, 0.6, -0.4], [0.5, -0.5, 0.5], [0.75, 0.4, 0.6], [1, 0, 0]],
  },
  bounce: { period: 1400, step: 60, timing: easeInOut, stops: [[0, 0, 0], [0.25, 0, -2.5], [0.5, 0, 0], [1, 0, 0]] },
  tremble: {
    period: 170,
    step: 43,
    timing: linear,
    stops: [[0, 0, 0, 0], [0.25, 1.2, -0.8, 4], [0.5, -1, 0.6, -3], [0.75, 0.8, 1, 2], [1, 0, 0, 0]],
  },
};

const tokenStops: Stop[] = [[0, 0, 0], [0.25, 0.7, -0.5], [0.5, -0.6, 0.5], [0.75, 0.5, 0.6], [1, 0, 0]];

/** The pose of a motion `elapsed` ms after its element appeared. */
export function poseAt(m: IdleMotion, elapsed: number): Pose {
  switch (m.kind) {
    case 'breathe': {
      const p = progress(elapsed, 2600, 0)!;
      const [scale] = sample([[0, 1], [0.5, 0.93], [1, 1]], p, easeInOut);
      const shrink = px((1 - scale) * m.height);
      return { ...restPose, transform: shrink === 0 ? 'scaleY(1)' : `scaleY(${(m.height - shrink) / m.height})` };
    }
    case 'z': {
      const p = progress(elapsed, 2400, m.delayMs);
      if (p === null) return restPose;
      const e = easeOut(p);
      const [opacity] = sample([[0, 0], [0.3, 1], [1, 0]], p, easeOut);
      // The mark's size in whole pixels.
      const scale = Math.max(1, Math.round(m.size * (0.7 + 0.4 * e))) / m.size;
      return {
        ...restPose,
        transform: `${translate(px(10 * e), px(-22 * e))} scale(${+scale.toFixed(4)})`,
        opacity: String(+opacity.toFixed(2)),
      };
    }
    case 'glyph': {
      const g = glyphs[m.motion];
      const p = progress(elapsed, g.period, -g.step * m.index)!;
      const [x, y, turn] = sample(g.stops, p, g.timing);
      const moved = translate(px(x), px(y));
      return { ...restPose, transform: turn === undefined ? moved : `${moved} rotate(${px(turn)}deg)` };
    }
    case 'flicker': {
      const p = progress(elapsed, 2200, -310 * m.index)!;
      return { ...restPose, color: p >= 0.44 && p < 0.48 ? '#ffb347' : '#ffd84d' };
    }
    case 'tokens': {
      const p = progress(elapsed, 280, 0)!;
      const [x, y] = sample(tokenStops, p, linear);
      return { ...restPose, transform: translate(px(x), px(y)) };
    }
    case 'trail': {
      const p = progress(elapsed, 2600, 0)!;
      const [y] = sample([[0, 0], [0.5, -1], [1, 0]], p, easeInOut);
      return { ...restPose, transform: `translateY(${px(y)}px)` };
    }
  }
}

export function samePose(a: Pose, b: Pose): boolean {
  return a.transform === b.transform && a.opacity === b.opacity && a.color === b.color;
}
