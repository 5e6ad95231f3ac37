import { render } from 'svelte/server';
import { describe, expect, it } from 'vitest';
import Pebbler from './Pebbler.svelte';
import SubagentPebbler from './SubagentPebbler.svelte';
import { runsPath, sleepMarkSize, spriteHeight, spritePaths, spriteRects } from './draw';
import { spriteMoods } from './format';

describe('sizes', () => {
  it.each([[54, 52], [72, 70], [90, 87], [36, 35]])('spriteHeight(%d) is %d', (w, h) => expect(spriteHeight(w)).toBe(h));
  it.each([[54, 11], [36, 10], [20, 10], [90, 18]])('sleep marks at width %d are %d px', (w, px) =>
    expect(sleepMarkSize(w)).toBe(px));
});

describe('spriteRects', () => {
  it('keys runs by row and column and colours them', () => {
    const rects = spriteRects({ character: 'shiba', seed: '', facing: 1, color: '#D97757', mood: 'idle' });
    expect(rects).toHaveLength(209);
    expect(rects[0]).toEqual({ x: 9, y: 2, width: 1, pixel: 'o', key: '2:9', fill: '#6d3c2c' });
    expect(new Set(rects.map((r) => r.key)).size).toBe(209);
  });
  it('draws the first frame of a fresh playback when none is given', () => {
    const a = spriteRects({ character: 'bee', seed: 'k', facing: 1, color: '#5E9E96', mood: 'sleep' });
    const b = spriteRects({ character: 'bee', seed: 'k', facing: 1, color: '#5E9E96', mood: 'sleep',
      playback: { animation: 0, position: 0, loop: 0 } });
    expect(a).toEqual(b);
    expect(a.length).toBeGreaterThan(0);
  });
  it('mirrors a walk that faces left', () => {
    const playback = { animation: 0, position: 0, loop: 0 };
    const right = spriteRects({ character: 'shiba', seed: '', facing: 1, color: '#D97757', mood: 'work', playback });
    const left = spriteRects({ character: 'shiba', seed: '', facing: -1, color: '#D97757', mood: 'work', playback });
    expect(left[0]).toMatchObject({ x: 9, y: 2 });
    expect(left.map((r) => r.x + r.width).sort()).toEqual(right.map((r) => 32 - r.x).sort());
  });
});

// The cells a path of unit-high rectangles covers.
function cellsOf(d: string): string[] {
  const cells: string[] = [];
  for (const [, x, y, w] of d.matchAll(/M(\d+) (\d+)h(\d+)v1h-\d+z/g)) {
    for (let i = 0; i < Number(w); i++) cells.push(`${Number(x) + i},${y}`);
  }
  return cells.sort();
}

describe('spritePaths', () => {
  it('cover exactly the cells of the rects, each in its colour, for every character and mood', () => {
    for (const character of ['crab', 'bee', 'dumbo', 'shiba']) {
      for (const mood of ['work', 'sleep', 'idle', 'alert']) {
        for (const facing of [1, -1]) {
          const opts = { character, seed: 'k', facing, color: '#9A86C6', mood };
          const rects = spriteRects(opts);
          for (const p of spritePaths(opts)) {
            const want = rects.filter((r) => r.fill === p.fill).flatMap((r) => cellsOf(runsPath([r])));
            expect(cellsOf(p.d)).toEqual(want.sort());
          }
          expect(spritePaths(opts).flatMap((p) => cellsOf(p.d)).length).toBe(rects.reduce((n, r) => n + r.width, 0));
        }
      }
    }
  });
  it('are made once per frame and colour', () => {
    const opts = { character: 'crab', seed: 'k', facing: 1, color: '#D97757', mood: 'work' };
    expect(spritePaths(opts)).toBe(spritePaths({ ...opts }));
  });
});

describe('Pebbler', () => {
  it('draws a sleeping pebbler with its marks', () => {
    const { body } = render(Pebbler, { props: { width: 54, color: '#D97757', mood: 'sleep', character: 'dumbo', seed: 's' } });
    expect(body).toContain('class="pebbler pebbler-sleep"');
    expect(body).toMatch(/style="width: 54px; height: 52px;?"/);
    expect(body).toMatch(/<svg shape-rendering="crispEdges" aria-hidden="true" viewBox="0 0 32 31" width="54" height="52">/);
    expect(body).toMatch(/<span class="pebbler-z" style="font-size: 11px; right: -2px; top: -4px;?">z<\/span>/);
    expect(body).toMatch(/<span class="pebbler-z" style="font-size: 11px; right: -14px; top: -12px;?">Z<\/span>/);
  });
  it('draws no marks awake and one path per colour', () => {
    const { body } = render(Pebbler, { props: { width: 72, color: '#D97757', mood: 'idle', character: 'shiba' } });
    expect(body).not.toContain('pebbler-z');
    const paths = spritePaths({ character: 'shiba', seed: '', facing: 1, color: '#D97757', mood: 'idle' });
    expect(body.match(/<path /g)).toHaveLength(paths.length);
    expect(new Set(paths.map((p) => p.fill)).size).toBe(paths.length);
    expect(body).toContain('<path d="M9 2h1v1h-1z');
  });
  it('wraps a subagent, asleep when done', () => {
    const done = render(SubagentPebbler, { props: { width: 36, color: '#7C9BC9', character: 'bee', subagentState: 'done' } }).body;
    expect(done).toContain('class="subagent subagent-done"');
    expect(done).toMatch(/style="width: 36px; height: 35px; opacity: 0.65;?"/);
    expect(done).toContain('pebbler-sleep');
    const run = render(SubagentPebbler, { props: { width: 36, color: '#7C9BC9', character: 'bee', subagentState: 'running' } }).body;
    expect(run).toContain('subagent-run');
    expect(run).toContain('pebbler-work');
  });
  it('draws a character it does not know as the crab', () => {
    const { body } = render(Pebbler, { props: { width: 54, color: '#D97757', mood: 'idle', character: '__proto__' } });
    const crab = render(Pebbler, { props: { width: 54, color: '#D97757', mood: 'idle', character: 'crab' } }).body;
    expect(body).toBe(crab);
    expect(spriteMoods('__proto__')).toBe(spriteMoods('crab'));
  });
});
