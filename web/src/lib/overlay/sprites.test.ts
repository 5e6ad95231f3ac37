import { describe, expect, it } from 'vitest';
import { SpriteBook } from './sprites';
import { layoutShelf } from './layout';
import { MotionEngine } from './motion';
import { entry, subagent } from '../testing/entries';
import type { Look } from './types';

const look = (mood: string): Look => ({ mood, bubble: null, bubbleBackground: '#FAF9F5', motion: '', stage: null, frameMs: 100, dream: false, speech: false });

function frames(moods: Record<string, string>, clock: number, subs = false) {
  const entries = Object.keys(moods).map((id) => entry(id, { state: 'idle', subagents: subs ? [subagent(`${id}-t`, { state: 'done' })] : [] }));
  return new MotionEngine().frame({
    layout: layoutShelf(entries, 1000), looks: new Map(Object.entries(moods).map(([id, m]) => [id, look(m)])),
    clock, hovered: null, hops: new Map(), drag: null, reduced: false,
  });
}

describe('SpriteBook', () => {
  it('counts unsettled until a sleep has played out; looping moods never settle', () => {
    const book = new SpriteBook();
    expect(book.unsettled()).toBe(true);
    book.draw(frames({ a: 'idle' }, 0), 0);
    expect(book.unsettled()).toBe(true);
    expect(book.animated('idle', 'crab')).toBe(false);
    book.draw(frames({ a: 'sleep' }, 0), 0);
    expect(book.unsettled()).toBe(true);
    book.draw(frames({ a: 'sleep' }, 100_000), 100_000);
    expect(book.unsettled()).toBe(false);
    book.draw(frames({ a: 'work' }, 100_000), 100_000);
    expect(book.unsettled()).toBe(true);
  });

  it('forgets sprites no longer shown and gives the runs of a subagent frame', () => {
    const book = new SpriteBook();
    book.draw(frames({ a: 'idle', b: 'idle' }, 0, true), 0);
    expect(book.playbackOf('b')).toBeDefined();
    const runs = book.runsOf('a-t', 1, 'crab');
    expect(runs.length).toBeGreaterThan(0);
    expect(runs.every((r) => r.y >= 0 && r.y < 31 && r.x >= 0 && r.x + r.width <= 32)).toBe(true);
    book.draw(frames({ a: 'idle' }, 0), 0);
    expect(book.playbackOf('b')).toBeUndefined();
    expect(book.runsOf('a-t', 1, 'crab')).toEqual([]);
  });
});
