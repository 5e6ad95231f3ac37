import { describe, expect, it } from 'vitest';
import { poseAt, restPose, type IdleMotion } from './motions';

const all: IdleMotion[] = [
  { kind: 'breathe', height: 52 },
  { kind: 'z', delayMs: 0, size: 11 },
  { kind: 'z', delayMs: 1200, size: 11 },
  { kind: 'glyph', motion: 'wave', index: 3 },
  { kind: 'glyph', motion: 'shake', index: 5 },
  { kind: 'glyph', motion: 'bounce', index: 1 },
  { kind: 'glyph', motion: 'tremble', index: 2 },
  { kind: 'tokens' },
  { kind: 'trail' },
];

const numbers = (transform: string, unit: string) =>
  [...transform.matchAll(new RegExp(`(-?[\\d.]+)${unit}`, 'g'))].map((m) => Number(m[1]));

describe('idle motions', () => {
  it('move only in whole pixels, at every moment', () => {
    for (const m of all) {
      for (let t = 0; t < 6000; t += 13) {
        const pose = poseAt(m, t);
        for (const v of numbers(pose.transform, 'px')) expect(Number.isInteger(v), `${m.kind} at ${t}: ${pose.transform}`).toBe(true);
      }
    }
  });

  it('repeat with the periods of the keyframes they replace', () => {
    const periods: Array<[IdleMotion, number]> = [
      [all[0], 2600], [all[1], 2400], [all[3], 2000], [all[4], 280], [all[5], 1400], [all[6], 170], [all[8], 2600],
    ];
    for (const [m, period] of periods) {
      for (const t of [1300, 1777, 2400, 5000]) expect(poseAt(m, t + period), `${m.kind}`).toEqual(poseAt(m, t));
    }
  });

  it('keep each glyph its phase: glyph i is glyph 0 that much later', () => {
    const steps = { wave: 140, shake: 71, bounce: 60, tremble: 43 } as const;
    for (const [motion, step] of Object.entries(steps) as Array<[keyof typeof steps, number]>) {
      for (const t of [0, 90, 400, 1234]) {
        expect(poseAt({ kind: 'glyph', motion, index: 4 }, t)).toEqual(poseAt({ kind: 'glyph', motion, index: 0 }, t + 4 * step));
      }
    }
  });

  it('reach the keyframes\' amplitudes', () => {
    // Wave: up 2 px half way; breathing: 7 % of 52 px, in whole pixels (4).
    expect(poseAt({ kind: 'glyph', motion: 'wave', index: 0 }, 1000).transform).toBe('translate(0px, -2px)');
    expect(poseAt({ kind: 'glyph', motion: 'wave', index: 0 }, 0).transform).toBe('translate(0px, 0px)');
    expect(poseAt({ kind: 'breathe', height: 52 }, 1300).transform).toBe(`scaleY(${48 / 52})`);
    expect(poseAt({ kind: 'breathe', height: 52 }, 0).transform).toBe('scaleY(1)');
    expect(poseAt({ kind: 'trail' }, 1300).transform).toBe('translateY(-1px)');
    expect(poseAt({ kind: 'glyph', motion: 'bounce', index: 0 }, 350).transform).toBe('translate(0px, -2px)');
    // The mark ends 10 px right and 22 px up, grown to 1.1 (12 of 11 px), faded out.
    const end = poseAt({ kind: 'z', delayMs: 0, size: 11 }, 2399.9);
    expect(end.transform).toBe(`translate(10px, -22px) scale(${+(12 / 11).toFixed(4)})`);
    expect(Number(end.opacity)).toBeLessThan(0.01);
    expect(poseAt({ kind: 'z', delayMs: 0, size: 11 }, 720).opacity).toBe('1');
  });

  it('show the second sleep mark at rest until its delay has passed, as CSS did', () => {
    expect(poseAt({ kind: 'z', delayMs: 1200, size: 11 }, 1199)).toEqual(restPose);
    expect(poseAt({ kind: 'z', delayMs: 1200, size: 11 }, 1200).opacity).toBe('0');
  });

  it('flicker the alarm colour for 4 % of its period', () => {
    const colours = new Set<string>();
    let warm = 0;
    for (let t = 0; t < 2200; t += 1) {
      const c = poseAt({ kind: 'flicker', index: 0 }, t).color;
      colours.add(c);
      if (c === '#ffb347') warm += 1;
    }
    expect([...colours].sort()).toEqual(['#ffb347', '#ffd84d']);
    expect(warm).toBe(88);
  });
});
