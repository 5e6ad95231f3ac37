import { describe, expect, it } from 'vitest';
import {
  bubbleTurn, holdWalk, laneHeading, laneOffset, leashPath, MotionEngine, rephaseLane, roamStep, settleValue, SpringSet,
  stepSpring, turnWalk, walkHeading, type FrameInput,
} from './motion';
import { layoutShelf, walkingLane, type Lane } from './layout';
import { hashUnit } from '../hash';
import { entry, subagent } from '../testing/entries';
import type { Look } from './types';

const lane: Lane = { range: 100, periodMs: 4000, phaseMs: 0 };
const still: Lane = { ...lane, range: 0 };

describe('lanes', () => {
  it.each([[0, 0, 1], [1000, 50, 1], [2000, 100, -1], [3000, 50, -1], [4000, 0, 1]])('at %i ms the offset is %d', (t, x, dir) => {
    expect(laneOffset(lane, t)).toBeCloseTo(x);
    if (t % 2000 !== 0 || t === 0) expect(laneHeading(lane, t)).toBe(dir);
  });

  it('a lane of range 0 stands and keeps the last facing', () => {
    expect(laneOffset(still, 123)).toBe(0);
    expect(laneHeading(still, 123)).toBe(1);
    expect(walkHeading({ spec: still, origin: 0, at: 5 }, 123)).toBeUndefined();
    expect(rephaseLane(still, 5, 10, -1)).toBe(still);
  });

  it.each([[0, 1], [30, 1], [30, -1], [100, -1], [70, -1], [150, 1], [-5, -1]])('rephaseLane puts the walker at %d going %i', (x, dir) => {
    const t = 777;
    const l = rephaseLane(lane, t, x, dir);
    expect(laneOffset(l, t)).toBeCloseTo(Math.min(100, Math.max(0, x)));
    if (x > 0 && x < 100) expect(laneHeading(l, t)).toBe(dir);
    expect(l.range).toBe(100);
    expect(l.periodMs).toBe(4000);
  });

  it('turnWalk turns on the spot', () => {
    const held = { spec: lane, origin: 10, at: 0 };
    const t = 1000;
    const turned = turnWalk(held, -1, t);
    expect(turned.at).toBeCloseTo(60);
    expect(laneOffset(turned.spec, t)).toBeCloseTo(50);
    expect(laneHeading(turned.spec, t + 1)).toBe(-1);
    expect(turnWalk({ spec: still, origin: 0, at: 3 }, -1, t)).toEqual({ spec: still, origin: 0, at: 3 });
  });

  it.each<[string | null | undefined, string | null, boolean]>([
    [undefined, 'a', false], ['a', null, false], ['a', 'a', false], ['a', 'b', true], [null, 'b', true],
  ])('bubbleTurn(%j, %j) turns: %s', (prev, text, turns) => {
    const t = bubbleTurn(prev, text, 's1');
    if (!turns) expect(t).toBeUndefined();
    else expect(t).toBe(hashUnit(`s1:turn:${text}`) < 0.5 ? -1 : 1);
  });
});

describe('holdWalk', () => {
  it('a standing pebbler stays where it was, else at home', () => {
    expect(holdWalk(undefined, still, 0, 0, 40)).toEqual({ held: { spec: still, origin: 0, at: 40 }, offset: 40, jump: 0 });
    expect(holdWalk({ spec: lane, origin: 0, at: 400 }, still, 0, 0, 40).offset).toBe(400);
  });

  it('first seen walking, a pebbler starts at its home', () => {
    const r = holdWalk(undefined, lane, -50, 1234, 20);
    expect(r.offset).toBeCloseTo(70);
    expect(r.held.at).toBeCloseTo(20);
    expect(r.jump).toBe(0);
  });

  it('the same lane keeps its phase; a new one carries on from where it was', () => {
    const first = holdWalk(undefined, lane, 0, 0, 30).held;
    const same = holdWalk(first, lane, 0, 500, 30);
    expect(same.held.spec).toBe(first.spec);
    expect(same.jump).toBe(0);
    const narrower = { ...lane, range: 60, periodMs: 3000 };
    const moved = holdWalk({ ...first, at: 50 }, narrower, 0, 500, 30);
    expect(moved.offset).toBeCloseTo(50);
    expect(moved.jump).toBe(0);
    const outside = holdWalk({ ...first, at: 90 }, narrower, 0, 500, 30);
    expect(outside.offset).toBeCloseTo(60);
    expect(outside.jump).toBeCloseTo(30);
  });
});

describe('roamStep', () => {
  it.each([
    [{ x: 5, heading: 1 as const }, 0, 10, 1000, { x: 15, heading: 1 }],
    [{ x: 5, heading: 1 as const }, 0, 10, 2000, { x: 15, heading: -1 }],
    [{ x: 5, heading: -1 as const }, 0, 10, 1000, { x: 5, heading: 1 }],
    [{ x: 50, heading: 1 as const }, 0, 0, 1000, { x: 20, heading: 1 }],
    [{ x: 5, heading: -1 as const }, 0, 0, 0, { x: 5, heading: -1 }],
  ])('%j speed %i for %i ms', (roam, _lo, speed, ms, out) => {
    expect(roamStep(roam, { lo: 0, hi: 20 }, speed, ms)).toEqual(out);
  });

  it('an empty range keeps the subagent at lo', () => {
    expect(roamStep({ x: 40, heading: -1 }, { lo: 7, hi: 7 }, 50, 1000)).toEqual({ x: 7, heading: -1 });
  });
});

describe('easing', () => {
  it('settles ease out over 300 ms', () => {
    expect(settleValue({ from: 90, target: 72, elapsedMs: 150 }, 300)).toBeCloseTo(74.25);
    expect(settleValue({ from: 90, target: 72, elapsedMs: 300 }, 300)).toBe(72);
    expect(settleValue({ from: 90, target: 72, elapsedMs: -5 }, 300)).toBe(90);
    expect(settleValue({ from: 90, target: 72, elapsedMs: 0 }, 0)).toBe(72);
  });

  it('springs come to rest and jump without a settling time', () => {
    let s = { value: 0, velocity: 0, target: 0 };
    s = stepSpring(s, 100, 0, 1000);
    expect(s).toEqual({ value: 0, velocity: 0, target: 100 });
    let steps = 0;
    while ((s.value !== s.target || s.velocity !== 0) && steps < 200) s = stepSpring(s, 100, 48, 1000), steps++;
    expect(s).toEqual({ value: 100, velocity: 0, target: 100 });
    expect(steps * 48).toBeGreaterThan(700);
    expect(steps * 48).toBeLessThan(2000);
    expect(stepSpring({ value: 3, velocity: 9, target: 0 }, 50, 16, 0)).toEqual({ value: 50, velocity: 0, target: 50 });
  });

  it('a tracked spring starts at rest and steps at most 48 ms', () => {
    const set = new SpringSet();
    expect(set.step('k', 10, 50, 0, 1000)).toBe(10);
    expect(set.moving()).toBe(true);
    const after = set.step('k', 10, 50, 10_000, 1000);
    const direct = stepSpring({ value: 10, velocity: 0, target: 50 }, 50, 48, 1000).value;
    expect(after).toBeCloseTo(direct);
    set.keep(new Set());
    expect(set.moving()).toBe(false);
    expect(set.step('k', 10, 50, 0, 0)).toBe(50);
  });
});

const look = (mood = 'work'): Look => ({ mood, bubble: null, bubbleBackground: '#FAF9F5', motion: '', stage: null, frameMs: 100, dream: false, speech: false });

function run(engine: MotionEngine, over: Partial<FrameInput> & Pick<FrameInput, 'layout'>) {
  const looks = new Map(over.layout.slots.map((s) => [s.pebbler.sessionId, look()]));
  return engine.frame({ looks, clock: 0, hovered: null, hops: new Map(), drag: null, reduced: false, ...over });
}

describe('MotionEngine', () => {
  it('keeps pebblers in place on the screen when the slots narrow, then slides them onto their lanes', () => {
    const e = new MotionEngine();
    const a = entry('a', { state: 'idle' });
    const one = layoutShelf([a], 1000);
    const [f0] = run(e, { layout: one, clock: 0 });
    const screen0 = one.slots[0].left + f0.pebblerAt;
    const two = layoutShelf([a, entry('b', { state: 'idle' })], 1000);
    e.prune(two);
    const [f1] = run(e, { layout: two, clock: 16 });
    expect(two.slots[0].left + f1.pebblerAt).toBeCloseTo(screen0);
    expect(e.settling()).toBe(false);
  });

  it('pulls a walker onto a new lane over 300 ms instead of jumping', () => {
    const e = new MotionEngine();
    const wide = layoutShelf([entry('a', { appearance: { size: 'S' } })], 1000);
    let clock = 0;
    let f = run(e, { layout: wide, clock });
    // walk until the pebbler is far to the left of the shelf
    while (wide.slots[0].left + f[0].pebblerAt > 40 && clock < 120_000) f = run(e, { layout: wide, clock: (clock += 40) });
    const before = wide.slots[0].left + f[0].pebblerAt;
    // twenty entries hide four behind the chip, so the walking ground now starts at 88
    const crowded = layoutShelf([entry('a', { appearance: { size: 'S' } }), ...Array.from({ length: 19 }, (_, i) => entry(`x${i}`, { state: 'idle', appearance: { size: 'S' } }))], 1000);
    e.prune(crowded);
    const slot = crowded.slots[0];
    const g = run(e, { layout: crowded, clock: (clock += 1) });
    expect(slot.left + g[0].pebblerAt).toBeCloseTo(before, 0);
    expect(e.settling()).toBe(true);
    for (let i = 0; i < 10; i++) run(e, { layout: crowded, clock: (clock += 40) });
    const h = run(e, { layout: crowded, clock: (clock += 1) });
    expect(h[0].pebblerAt).toBeGreaterThanOrEqual(slot.ground.from - 0.001);
    expect(h[0].pebblerAt).toBeLessThanOrEqual(slot.ground.to - slot.pebblerWidth + 0.001);
    expect(e.settling()).toBe(false);
  });

  it('narrows L to M over 300 ms with an ease-out cubic; a long pause counts 48 ms', () => {
    const e = new MotionEngine();
    const big = layoutShelf([entry('a', { state: 'idle', appearance: { size: 'L' } })], 1000);
    expect(run(e, { layout: big, clock: 0 })[0].pebblerWidth).toBe(90);
    const mid = layoutShelf([entry('a', { state: 'idle', appearance: { size: 'M' } })], 1000);
    expect(run(e, { layout: mid, clock: 0 })[0].pebblerWidth).toBe(90);
    expect(run(e, { layout: mid, clock: 10_000 })[0].pebblerWidth).toBeCloseTo(90 - 18 * (1 - Math.pow(1 - 48 / 300, 3)));
    let w = 0;
    for (let t = 10_048; t <= 10_300; t += 48) w = run(e, { layout: mid, clock: t })[0].pebblerWidth;
    expect(w).toBeCloseTo(72 + 18 * Math.pow(1 - 288 / 300, 3));
    expect(run(e, { layout: mid, clock: 10_400 })[0].pebblerWidth).toBe(72);
  });

  it('under reduced motion settles land at once and a working pebbler stands at home', () => {
    const e = new MotionEngine();
    const l = layoutShelf([entry('a', { appearance: { size: 'L' } })], 1000);
    const [f] = run(e, { layout: l, clock: 0, reduced: true });
    expect(f.pebblerAt).toBeCloseTo(l.slots[0].home);
    const m = layoutShelf([entry('a', { appearance: { size: 'M' } })], 1000);
    expect(run(e, { layout: m, clock: 0, reduced: true })[0].pebblerWidth).toBe(72);
    expect(e.settling()).toBe(false);
  });

  it('the later of two overlapping walkers hurries 2.5 times', () => {
    const l = layoutShelf([entry('a'), entry('b')], 1000);
    const e = new MotionEngine();
    // force both extents to overlap: same screen place from a prior layout with one slot each at the same spot
    run(e, { layout: l, clock: 0 });
    const ex = (e as unknown as { extents: Map<string, { left: number; width: number; walking: boolean }> }).extents;
    ex.set('a', { left: 500, width: 72, walking: true });
    ex.set('b', { left: 520, width: 72, walking: true });
    run(e, { layout: l, clock: 100 });
    const clocks = (e as unknown as { walkClocks: Map<string, { walkMs: number }> }).walkClocks;
    expect(clocks.get('a')!.walkMs).toBe(100);
    expect(clocks.get('b')!.walkMs).toBe(250);
  });

  it('a new bubble text turns the walker on the spot', () => {
    const l0 = layoutShelf([entry('a', { bubble: 'a' })], 1000);
    const e = new MotionEngine();
    run(e, { layout: l0, clock: 0 });
    const before = run(e, { layout: l0, clock: 500 })[0];
    const l1 = layoutShelf([entry('a', { bubble: 'b' })], 1000);
    const after = run(e, { layout: l1, clock: 500 })[0];
    expect(after.pebblerAt).toBeCloseTo(before.pebblerAt);
    const dir = hashUnit('a:turn:b') < 0.5 ? -1 : 1;
    expect(after.facing).toBe(dir);
    const later = run(e, { layout: l1, clock: 600 })[0];
    expect(Math.sign(later.pebblerAt - after.pebblerAt)).toBe(dir);
  });

  it('hover holds a walker; release walks on from there, first to the right', () => {
    const l = layoutShelf([entry('a')], 1000);
    const e = new MotionEngine();
    run(e, { layout: l, clock: 0 });
    const held = run(e, { layout: l, clock: 100, hovered: 'a' })[0];
    expect(run(e, { layout: l, clock: 900, hovered: 'a' })[0].pebblerAt).toBeCloseTo(held.pebblerAt);
    const r1 = run(e, { layout: l, clock: 901 })[0];
    const r2 = run(e, { layout: l, clock: 1000 })[0];
    expect(r1.pebblerAt).toBeCloseTo(held.pebblerAt, 0);
    expect(r2.pebblerAt).toBeGreaterThan(r1.pebblerAt);
  });

  it('a lifted drag holds the pebbler at the drag and draws it working', () => {
    const l = layoutShelf([entry('a', { state: 'idle' })], 1000);
    const e = new MotionEngine();
    run(e, { layout: l, clock: 0 });
    const drag = { seed: 'a', pointerId: 1, grab: 10, startX: 0, left: 300, lifted: true, heading: -1 as const };
    const f = run(e, { layout: l, clock: 10, drag })[0];
    expect(l.slots[0].left + f.pebblerAt).toBe(300);
    expect(f.mood).toBe('work');
    expect(f.facing).toBe(-1);
    const after = run(e, { layout: l, clock: 20 })[0];
    expect(l.slots[0].left + after.pebblerAt).toBe(300);
  });

  it('subagents roam on their leash and stop while hovered; prune drops them', () => {
    const l = layoutShelf([entry('a', { state: 'idle', subagents: [subagent('t1'), subagent('t2', { state: 'done' })] })], 1000);
    const e = new MotionEngine();
    const f0 = run(e, { layout: l, clock: 0 })[0];
    const f1 = run(e, { layout: l, clock: 500 })[0];
    expect(f1.subagentsAt[0]).not.toBeCloseTo(f0.subagentsAt[0]);
    expect(f1.subagentsAt[1]).toBe(f0.subagentsAt[1]);
    const f2 = run(e, { layout: l, clock: 900, hovered: 't1' })[0];
    const f3 = run(e, { layout: l, clock: 1400, hovered: 't1' })[0];
    expect(f3.subagentsAt[0]).toBe(f2.subagentsAt[0]);
    const y = f3.pebblerAt;
    for (const x of f3.subagentsAt) {
      expect(x).toBeGreaterThanOrEqual(Math.max(l.slots[0].ground.from, y - l.slots[0].leash) - 1e-9);
    }
    const ids = e.prune(layoutShelf([], 1000));
    expect(ids.size).toBe(0);
  });

  it('a click hop wakes a sleeper, moves it, and holds it meanwhile', () => {
    const l = layoutShelf([entry('a', { state: 'done' })], 1000);
    const e = new MotionEngine();
    const hops = new Map([['a', { from: 100, to: 300, startMs: 0, wakeMs: 500, moveMs: 1000 }]]);
    const looks = new Map([['a', look('sleep')]]);
    const wake = e.frame({ layout: l, looks, clock: 100, hovered: null, hops, drag: null, reduced: false })[0];
    expect([wake.mood, wake.pebblerAt]).toEqual(['idle', 100]);
    const mid = e.frame({ layout: l, looks, clock: 1000, hovered: null, hops, drag: null, reduced: false })[0];
    expect(mid.mood).toBe('work');
    expect(mid.pebblerAt).toBeCloseTo(200);
    expect(mid.facing).toBe(1);
    const done = e.frame({ layout: l, looks, clock: 1600, hovered: null, hops, drag: null, reduced: false })[0];
    expect([done.mood, done.pebblerAt]).toEqual(['sleep', 300]);
    hops.clear();
    expect(e.frame({ layout: l, looks, clock: 5000, hovered: null, hops, drag: null, reduced: false })[0].pebblerAt).toBe(300);
  });
});

describe('leashPath', () => {
  it('sags by 2 px plus 16 % of the distance and never below y 138', () => {
    const l = layoutShelf([entry('a', { subagents: [subagent('t')] })], 1000);
    const slot = l.slots[0];
    const fs = { slot, look: undefined, mood: 'work', pebblerAt: 0, pebblerWidth: 72, frame: 0, subagentsAt: [100], subagentsFacing: [1 as const], facing: 1 as const };
    const ax = 100 + slot.subagents[0].width / 2;
    const ay = 140 - slot.subagents[0].height / 2;
    const cy = Math.min(138, Math.max(105, ay) + 2 + Math.abs(36 - ax) * 0.16);
    expect(leashPath(fs)).toBe(`M36.0 105.0 Q${((36 + ax) / 2).toFixed(1)} ${cy.toFixed(1)} ${ax.toFixed(1)} ${ay.toFixed(1)}`);
    const far = leashPath({ ...fs, subagentsAt: [900] });
    expect(Number(far.split(' ')[3])).toBe(138);
  });
});

describe('walkingLane phases', () => {
  it('sessions walk out of step', () => {
    expect(walkingLane(100, 'a').phaseMs).not.toBe(walkingLane(100, 'b').phaseMs);
  });
});
