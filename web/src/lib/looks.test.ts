import { describe, expect, it } from 'vitest';
import { dreamDeck, dreamHash, dreamLine, dreamLines } from './dreams';
import { bubbleFill, drawnMood, lookFor, looksFor, pesterStage, subagentMood, type LookEntry } from './looks';

const NOW = 1_700_000_000_000;

function entry(over: Omit<Partial<LookEntry>, 'appearance'> & { appearance?: Partial<LookEntry['appearance']> } = {}): LookEntry {
  const { appearance, ...rest } = over;
  return {
    sessionId: 's', state: 'working', bubble: null, bubbleSpeech: false, noticedAtMs: null, doneAtMs: null, hushed: false,
    ...rest,
    appearance: { color: '#D97757', onDone: 'pester', nudgeAfterSec: 6, knockAfterSec: 14, ...appearance },
  };
}

describe('working', () => {
  it.each([
    [1199, 'think'], [1200, 'work'], [null, 'work'], [-5000, 'think'],
  ])('noticed %s ms ago: %s', (ago, mood) => {
    const l = lookFor(entry({ noticedAtMs: ago === null ? null : NOW - ago, bubble: 'Reading x' }), NOW);
    expect(l).toMatchObject({ mood, bubble: 'Reading x', bubbleBackground: '#FAF9F5', motion: '', frameMs: 100 });
  });
});

describe('other states', () => {
  it.each([
    ['needsYou', { mood: 'alert', bubble: 'Allow?', bubbleBackground: '#D97757' }],
    ['leaving', { mood: 'wave', bubble: 'ok, bye', bubbleBackground: '#FAF9F5', motion: 'pebbl-leave' }],
    ['idle', { mood: 'idle', bubble: 'Allow?' }],
    ['gone', { mood: 'idle', bubble: null }],
  ])('%s', (state, want) => expect(lookFor(entry({ state, bubble: 'Allow?' }), NOW)).toMatchObject(want));
});

describe('finished, pestering (6 s and 14 s)', () => {
  it.each([
    [5999, 'hop', 'done! take a look', '', 100],
    [6000, 'nudge', 'psst… still done', 'pebbl-nudge', 80],
    [13999, 'nudge', 'psst… still done', 'pebbl-nudge', 80],
    [14000, 'knock', 'HELLO? review me', 'pebbl-knock', 55],
  ])('%d ms after: %s', (ago, stage, bubble, motion, frameMs) => {
    const l = lookFor(entry({ state: 'done', doneAtMs: NOW - ago }), NOW);
    expect(l).toEqual({ mood: 'alert', bubble, bubbleBackground: '#D97757', motion, stage, frameMs, dream: false, speech: false });
  });

  it('stays at hop while the done time is unknown', () => {
    expect(lookFor(entry({ state: 'done' }), NOW).stage).toBe('hop');
    expect(pesterStage(NOW, NOW, 0, 0)).toBe('knock');
  });

  it('shows a spoken line instead of the stage text, with the stage still moving', () => {
    const l = lookFor(entry({ state: 'done', doneAtMs: NOW - 15000, bubble: 'All done!', bubbleSpeech: true }), NOW);
    expect(l).toMatchObject({ bubble: 'All done!', stage: 'knock', motion: 'pebbl-knock', frameMs: 55, speech: true });
  });

  it('takes any other onDone for pester', () => {
    expect(lookFor(entry({ state: 'done', doneAtMs: NOW, appearance: { onDone: 'dance' } }), NOW).stage).toBe('hop');
  });
});

describe('finished, by onDone', () => {
  const done = (onDone: string, over: Partial<LookEntry> = {}) =>
    lookFor(entry({ state: 'done', doneAtMs: NOW - 1000, appearance: { onDone }, ...over }), NOW);

  it.each([
    ['stop, a spoken line', 'stop', { bubble: 'hi', bubbleSpeech: true }, { mood: 'idle', bubble: 'hi', speech: true }],
    ['stop, a tool line', 'stop', { bubble: 'Read x' }, { mood: 'idle', bubble: null }],
    ['stop, hushed', 'stop', { hushed: true }, { mood: 'idle', dream: false }],
    ['sleep, the alert with a tool line', 'sleep', { bubble: 'Read x' }, { mood: 'alert', bubble: null, bubbleBackground: '#FAF9F5' }],
    ['sleep, the alert with a spoken line', 'sleep', { bubble: 'hi', bubbleSpeech: true }, { mood: 'alert', bubble: 'hi' }],
    ['pester, hushed', 'pester', { hushed: true }, { mood: 'sleep', stage: null, dream: true, bubbleBackground: '#E3E1DB' }],
  ])('%s', (_n, onDone, over, want) => expect(done(onDone, over)).toMatchObject(want));

  it('sleeps after the alert and dreams, a spoken line staying in the dream bubble', () => {
    const e = entry({ state: 'done', doneAtMs: NOW - 6000, bubble: 'hi', bubbleSpeech: true, appearance: { onDone: 'sleep' } });
    expect(lookFor(e, NOW)).toEqual({
      mood: 'sleep', bubble: 'hi', bubbleBackground: '#E3E1DB', motion: '', stage: null, frameMs: 100, dream: true, speech: true,
    });
    const tool = lookFor({ ...e, bubbleSpeech: false, bubble: 'Read x' }, NOW);
    expect(tool.bubble).toBe(dreamLine('s:' + (NOW - 6000), 6000));
    expect(tool.speech).toBe(false);
  });

  it('dreams at once with no done time, asleep for 0 ms', () => {
    const l = lookFor(entry({ state: 'done', appearance: { onDone: 'sleep' } }), NOW);
    expect(l).toMatchObject({ mood: 'sleep', dream: true, bubble: dreamLine('s:', 0) });
  });
});

describe('dream lines', () => {
  const index = (line: string) => dreamLines.indexOf(line);

  it('holds the 54 lines', () => {
    expect(dreamLines).toHaveLength(54);
    expect(new Set(dreamLines).size).toBe(54);
    expect(dreamLines[39]).toBe('<shake>50000</shake>-line PR… looks good to me');
  });

  it.each([
    ['x:42', [24, 29, 38, 6]],
    ['abc:', [0, 17, 20, 39]],
  ])('%s in periods 0 to 3', (key, want) => {
    expect([0, 1, 2, 3].map((p) => index(dreamLine(key, p * 120_000)))).toEqual(want);
  });

  it.each([
    [119_999, 0], [-5, 0], [Number.NaN, 0],
  ])('%d ms asleep shows the first line', (elapsed) => expect(dreamLine('x:42', elapsed)).toBe(dreamLines[24]));

  it('never repeats a line across a deck boundary and shows each once per deck', () => {
    for (const key of ['x:42', 'abc:', 'session-7:1700000000000']) {
      const lines = Array.from({ length: 54 * 3 + 1 }, (_, p) => dreamLine(key, p * 120_000));
      for (let i = 1; i < lines.length; i++) expect(lines[i]).not.toBe(lines[i - 1]);
      expect(new Set(lines.slice(1, 55)).size).toBe(54);
      expect(new Set(lines.slice(55, 109)).size).toBe(54);
    }
  });

  it('moves a deck\'s first line to the end when it equals the previous line', () => {
    const plain = dreamDeck('k', null);
    const moved = dreamDeck('k', plain[0]);
    expect(moved).toEqual([...plain.slice(1), plain[0]]);
  });

  it('hashes with the finaliser', () => {
    // FNV-1a of "" is 0x811C9DC5; the finaliser spreads it.
    let h = 0x811c9dc5;
    h ^= h >>> 16; h = Math.imul(h, 0x85ebca6b) >>> 0; h ^= h >>> 13; h = Math.imul(h, 0xc2b2ae35) >>> 0; h ^= h >>> 16;
    expect(dreamHash('')).toBe(h >>> 0);
    expect(dreamHash('x:42') % 54).toBe(24);
  });
});

describe('fills, moods and memoised looks', () => {
  it.each([
    ['#FAF9F5', true, '#2E2D2A'], ['#E3E1DB', true, '#44423E'], ['#faf9f5', true, '#faf9f5'],
    ['#FAF9F5', false, '#FAF9F5'], ['#B5392F', true, '#B5392F'],
  ])('bubbleFill(%s, dark %s)', (c, dark, want) => expect(bubbleFill(c, dark)).toBe(want));

  it('paints a needsYou look in exactly the light fill like any light fill', () => {
    const l = lookFor(entry({ state: 'needsYou', appearance: { color: '#FAF9F5' } }), NOW);
    expect(bubbleFill(l.bubbleBackground, true)).toBe('#2E2D2A');
  });

  it.each([
    [undefined, null, 'idle'], [{ mood: 'sleep' }, 'lifted', 'work'], [{ mood: 'sleep' }, 'hop-move', 'work'],
    [{ mood: 'sleep' }, 'hop-wake', 'idle'], [{ mood: 'alert' }, null, 'alert'],
  ] as const)('drawnMood(%j, %s)', (look, phase, want) => expect(drawnMood(look as never, phase)).toBe(want));

  it('gives subagents sleep when done', () => {
    expect([subagentMood('done'), subagentMood('running')]).toEqual(['sleep', 'work']);
  });

  it('keeps a look object while nothing in it changes', () => {
    const e = entry({ state: 'done', doneAtMs: NOW });
    const first = looksFor([e], NOW);
    const same = looksFor([e], NOW + 250, first);
    expect(same.get('s')).toBe(first.get('s'));
    const later = looksFor([e], NOW + 6000, same);
    expect(later.get('s')).not.toBe(first.get('s'));
    expect(later.get('s')?.stage).toBe('nudge');
  });
});
