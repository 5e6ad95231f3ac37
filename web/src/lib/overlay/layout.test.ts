import { describe, expect, it } from 'vitest';
import { chipHeadroom, layoutShelf, spriteHeight, stepSize, subagentPace, subagentSize, walkingLane } from './layout';
import { entry, subagent } from '../testing/entries';
import type { Family, Size } from './types';

const many = (n: number, size: Size) => Array.from({ length: n }, (_, i) => entry(`s${i}`, { appearance: { size } }));

describe('layoutShelf', () => {
  it('1000 px with 20 M entries shows 16 stepped to S', () => {
    const l = layoutShelf(many(20, 'M'), 1000);
    expect(l.slots.length).toBe(16);
    expect(l.slots.every((s) => s.size === 'S' && s.width === 56 && s.pebblerWidth === 54)).toBe(true);
    expect(l.slots.map((s) => s.left)).toEqual(Array.from({ length: 16 }, (_, i) => 928 - 56 * i));
    expect(l.slots[15].left).toBe(88);
    expect(l.hiddenPebblers).toBe(4);
    expect(l.chipLeft).toBe(24);
  });

  it('1920 px with one working L entry', () => {
    const [s] = layoutShelf([entry('a', { appearance: { size: 'L' } })], 1920).slots;
    expect([s.left, s.width, s.left + s.width]).toEqual([16, 1888, 1904]);
    expect(s.ground).toEqual({ from: 0, to: 1888 });
    expect(s.lane.range).toBe(1798);
    expect(s.lane.periodMs).toBeCloseTo((2 * 1798 * 1000) / 26);
  });

  it('600 px with L, M and S: 189 px slots, no steps', () => {
    const l = layoutShelf([entry('a', { appearance: { size: 'L' } }), entry('b', { appearance: { size: 'M' } }), entry('c', { appearance: { size: 'S' } })], 600);
    expect(l.slots.map((s) => [s.left, s.width, s.size])).toEqual([[395, 189, 'L'], [206, 189, 'M'], [17, 189, 'S']]);
    expect(l.slots.map((s) => s.ground)).toEqual([{ from: -378, to: 189 }, { from: -189, to: 378 }, { from: 0, to: 567 }]);
    expect(l.hiddenPebblers).toBe(0);
    expect(l.chipLeft).toBeNull();
  });

  it('300 px with three L entries steps once to M', () => {
    const l = layoutShelf(many(3, 'L'), 300);
    expect(l.slots.map((s) => [s.width, s.size, s.pebblerWidth])).toEqual([[89, 'M', 72], [89, 'M', 72], [89, 'M', 72]]);
  });

  it('shows one entry at S even when it does not fit', () => {
    const l = layoutShelf(many(3, 'L'), 60);
    expect(l.slots.length).toBe(1);
    expect(l.slots[0].size).toBe('S');
    expect(l.slots[0].width).toBe(Math.floor((60 - 32 - 64) / 1));
    expect(l.hiddenPebblers).toBe(2);
  });

  it('leaves gone entries out and keeps leaving ones', () => {
    const l = layoutShelf([entry('a', { state: 'gone' }), entry('b', { state: 'leaving' }), entry('c', { state: 'gone' })], 800);
    expect(l.slots.map((s) => s.pebbler.sessionId)).toEqual(['b']);
    expect(l.slots[0].lane.range).toBe(0);
    expect(layoutShelf([entry('a', { state: 'gone' })], 800)).toEqual({ slots: [], hiddenPebblers: 0, chipLeft: null });
  });

  it.each([[100, 24], [1000, 200], [0, 24]])('ground %i gives a %i px leash', (ground, leash) => {
    const [s] = layoutShelf([entry('a', { subagents: [subagent('t')] })], ground + 32).slots;
    expect(s.leash).toBe(leash);
    expect(layoutShelf([entry('a')], ground + 32).slots[0].leash).toBe(0);
  });

  it('homes differ between sessions and stay put for one', () => {
    const a = layoutShelf([entry('a', { state: 'idle' }), entry('b', { state: 'idle' })], 1000);
    const b = layoutShelf([entry('a', { state: 'idle' }), entry('b', { state: 'idle' })], 1000);
    expect(a.slots[0].home).not.toBe(a.slots[1].home);
    expect(a.slots.map((s) => s.home)).toEqual(b.slots.map((s) => s.home));
    for (const s of a.slots) expect(s.home).toBeGreaterThanOrEqual(0), expect(s.home).toBeLessThanOrEqual(s.width - s.pebblerWidth);
  });

  it('builds subagents with size, speed, spawn and heading', () => {
    const [s] = layoutShelf([entry('a', { subagents: [subagent('t1', { family: 'haiku' }), subagent('t2', { state: 'done' })] })], 800).slots;
    expect(s.subagents.map((x) => [x.width, x.height])).toEqual([[36, 35], [54, 52]]);
    expect(s.subagents[0].speed).toBeCloseTo(26 * subagentPace('haiku', 't1'));
    expect(s.subagents[1].speed).toBe(0);
    for (const x of s.subagents) {
      expect(x.spawn).toBeGreaterThanOrEqual(-1);
      expect(x.spawn).toBeLessThan(1);
      expect([-1, 1]).toContain(x.heading);
    }
  });
});

describe('sizes', () => {
  it.each([[54, 52], [72, 70], [90, 87], [36, 35]])('spriteHeight(%i) = %i', (w, h) => expect(spriteHeight(w)).toBe(h));

  it.each<[Size, number, Size]>([['L', 1, 'M'], ['M', 1, 'S'], ['S', 1, 'S'], ['L', 2, 'S'], ['L', 0, 'L']])('stepSize(%s, %i) = %s', (s, n, out) => {
    expect(stepSize(s, n)).toBe(out);
  });

  const table: Array<[Size, string[]]> = [
    ['S', ['27x26', '41x40', '54x52', '68x66', '41x40']],
    ['M', ['36x35', '54x52', '72x70', '90x87', '54x52']],
    ['L', ['45x44', '68x66', '90x87', '113x109', '68x66']],
  ];
  it.each(table)('subagent sizes for %s', (size, cells) => {
    const fams: Family[] = ['haiku', 'sonnet', 'opus', 'fable'];
    const got = fams.map((f) => subagentSize(f, true, size)).concat([subagentSize('fable', false, size)]);
    expect(got.map((b) => `${b.width}x${b.height}`)).toEqual(cells);
  });

  it('paces stay within 0.25 of the family base', () => {
    for (const [f, base] of [['haiku', 3], ['sonnet', 2.5], ['opus', 2], ['fable', 1.5]] as const) {
      for (const id of ['a', 'b', 'toolu_01', 'x'.repeat(40)]) expect(Math.abs(subagentPace(f, id) - base)).toBeLessThanOrEqual(0.25);
    }
  });

  it('lanes', () => {
    expect(walkingLane(-5, 'a')).toMatchObject({ range: 0, periodMs: 1600 });
    expect(walkingLane(26, 'a').periodMs).toBe(2000);
    const l = walkingLane(100, 'a');
    expect(l.phaseMs).toBeGreaterThanOrEqual(0);
    expect(l.phaseMs).toBeLessThan(l.periodMs);
    expect(chipHeadroom({ hiddenSubagents: 2 })).toBe(26);
    expect(chipHeadroom({ hiddenSubagents: 0 })).toBe(0);
  });
});
