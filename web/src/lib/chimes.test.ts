import { afterEach, describe, expect, it, vi } from 'vitest';
import { chimeBytes, chimeCues, chimeTones, chimeWav, playChime, setChimePlayer, type ChimeEntry, type ChimeMemory } from './chimes';

const e = (sessionId: string, state: string, stage: string | null = null, sound = true): ChimeEntry => ({ sessionId, state, stage, sound });

function run(passes: ChimeEntry[][]): string[][] {
  let memory: ChimeMemory = new Map();
  return passes.map((entries) => {
    const r = chimeCues(memory, entries);
    memory = r.memory;
    return r.cues;
  });
}

describe('chimeCues', () => {
  it.each([
    ['attention once, again only after leaving needsYou',
      [[e('a', 'working')], [e('a', 'needsYou')], [e('a', 'needsYou')], [e('a', 'working')], [e('a', 'needsYou')]],
      [[], ['attention'], [], [], ['attention']]],
    ['done, then knock when the stage turns',
      [[e('a', 'working')], [e('a', 'done', 'hop')], [e('a', 'done', 'nudge')], [e('a', 'done', 'knock')], [e('a', 'done', 'knock')]],
      [[], ['done'], [], ['knock'], []]],
    ['one cue however many sessions give it, in order of first addition',
      [[e('a', 'working'), e('b', 'working'), e('c', 'done', 'nudge')],
        [e('a', 'needsYou'), e('c', 'done', 'knock'), e('b', 'needsYou')]],
      [[], ['attention', 'knock']]],
    ['nothing for a session of the first snapshot', [[e('a', 'needsYou')], [e('a', 'needsYou')]], [[], []]],
    ['a session that leaves and returns is new again',
      [[e('a', 'working')], [], [e('a', 'needsYou')]], [[], [], []]],
    ['sound off is remembered, never chimes',
      [[e('a', 'working', null, false)], [e('a', 'needsYou', null, false)], [e('a', 'needsYou', null, true)]],
      [[], [], []]],
  ])('%s', (_name, passes, want) => expect(run(passes)).toEqual(want));
});

describe('chimeWav', () => {
  it.each([
    ['attention', 10_628], ['done', 10_628], ['knock', 15_920],
  ] as const)('%s is %d bytes', (cue, size) => {
    const bytes = chimeBytes(chimeTones[cue]);
    expect(bytes.length).toBe(size);
    const v = new DataView(bytes.buffer);
    expect(v.getUint32(4, true)).toBe(size - 8);
    expect(v.getUint32(40, true)).toBe(size - 44);
    const tag = (at: number) => String.fromCharCode(...bytes.subarray(at, at + 4));
    expect([tag(0), tag(8), tag(12), tag(36)]).toEqual(['RIFF', 'WAVE', 'fmt ', 'data']);
    expect([v.getUint32(16, true), v.getUint16(20, true), v.getUint16(22, true), v.getUint32(24, true),
      v.getUint32(28, true), v.getUint16(32, true), v.getUint16(34, true)]).toEqual([16, 1, 1, 22050, 44100, 2, 16]);
  });

  it('shapes each tone and leaves the slot\'s tail silent', () => {
    const v = new DataView(chimeBytes([440]).buffer);
    const sample = (s: number) => v.getInt16(44 + 2 * s, true);
    expect(sample(0)).toBe(0);
    // At 5 ms the attack is complete: sin(2π·440·0.005)·0.25·1·0.95.
    const s = 110; // t = 110/22050 ≈ 4.99 ms
    const t = s / 22050;
    expect(sample(s)).toBe(Math.floor(Math.sin(2 * Math.PI * 440 * t) * 0.25 * (t / 0.005) * (1 - t / 0.1) * 32767 + 0.5));
    let peak = 0;
    for (let i = 0; i < 2205; i++) peak = Math.max(peak, Math.abs(sample(i)));
    expect(peak).toBeLessThanOrEqual(Math.ceil(0.25 * 32767));
    expect(peak).toBeGreaterThan(6000);
    for (let i = 2205; i < 2646; i++) expect(sample(i)).toBe(0);
  });

  it('is a base64 data URL of the bytes', () => {
    const url = chimeWav([660, 880]);
    expect(url.startsWith('data:audio/wav;base64,UklGR')).toBe(true);
    expect(atob(url.slice(22)).length).toBe(10_628);
  });
});

describe('playChime', () => {
  afterEach(() => vi.restoreAllMocks());

  it('makes one element per cue, rewinds it, and logs a refused start', async () => {
    const made: { src: string; currentTime: number; play: () => Promise<void> }[] = [];
    setChimePlayer((src) => {
      const el = { src, currentTime: 7, play: vi.fn(() => Promise.reject(new Error('no sink'))) };
      made.push(el);
      return el;
    });
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    playChime('knock');
    made[0].currentTime = 3;
    playChime('knock');
    playChime('done');
    expect(made.map((m) => m.src.length)).toEqual([chimeWav(chimeTones.knock).length, chimeWav(chimeTones.done).length]);
    expect(made[0].currentTime).toBe(0);
    await new Promise((r) => setTimeout(r, 0));
    expect(log).toHaveBeenCalledWith('[pebblers] chime failed', expect.any(Error));
    expect(log).toHaveBeenCalledTimes(3);
  });

  it('logs and never throws when no element can be made', () => {
    setChimePlayer(() => { throw new Error('Audio is not defined'); });
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(() => playChime('attention')).not.toThrow();
    expect(log).toHaveBeenCalledWith('[pebblers] chime unavailable', expect.any(Error));
  });
});
