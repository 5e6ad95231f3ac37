import { describe, expect, it } from 'vitest';
import { hashUnit } from '../hash';
import { spriteMoods } from './format';
import {
  advancePlayback, faceFrame, frameOf, isAnimated, isSettled, makePlaybackRegistry, nextNaps, pickAnimation,
  startPlayback,
} from './playback';

const at = (position: number, animation = 0, loop = 0) => ({ animation, position, loop });

describe('hashUnit values the sprites rely on', () => {
  it.each([['', 0x811c9dc5], ['a', 0xe40c292c]])('%j', (t, h) => expect(hashUnit(t)).toBe(h / 2 ** 32));
});

describe('advancePlayback', () => {
  it.each([
    ['a 7-frame sleep holds its last frame', 'bee', 'sleep', at(0), 10, at(6)],
    ['and stays there', 'bee', 'sleep', at(6), 10, at(6)],
    ['a negative count changes nothing', 'bee', 'work', at(2), -5, at(2)],
    ['a fraction counts whole steps', 'bee', 'work', at(0), 2.7, at(2)],
    ['a walk loops and keeps its animation', 'shiba', 'work', at(1, 1), 3, at(0, 1, 2)],
    ['10,000 steps apply 600', 'bee', 'work', at(0), 10000, at(0, 0, 150)],
    ['one-frame derived moods loop in place', 'bee', 'idle', at(0), 3, at(0, 0, 3)],
  ])('%s', (_n, character, mood, state, steps, want) => {
    expect(advancePlayback(mood, 'seed', state, steps, character)).toEqual(want);
  });

  it('picks the crab alert\'s next animation from seed, mood and pass', () => {
    const s = advancePlayback('alert', 'x', at(9, 0), 1, 'crab');
    expect(s).toEqual(at(0, Math.floor(hashUnit('x:alert:1') * 2) % 2, 1));
    // 600 steps at most: a 10-frame and a 22-frame animation by seeded turns.
    let state = at(0, 0);
    let want = at(0, 0);
    for (let i = 0; i < 600; i++) want = advancePlayback('alert', 'x', want, 1, 'crab');
    state = advancePlayback('alert', 'x', state, 5000, 'crab');
    expect(state).toEqual(want);
  });
});

describe('pickAnimation and startPlayback', () => {
  it.each([
    ['one animation', 'work', 0, 'bee', 0, 0],
    ['sleep walks from the seeded start by naps', 'sleep', 0, 'crab', 1, (Math.floor(hashUnit('k:sleep') * 2) + 1) % 2],
    ['the next nap, the next sleep', 'sleep', 0, 'crab', 2, (Math.floor(hashUnit('k:sleep') * 2) + 2) % 2],
    ['walks hash the nap count, not the pass', 'work', 7, 'shiba', 3, Math.floor(hashUnit('walk:3:k') * 2) % 2],
    ['think is walk-like', 'think', 7, 'shiba', 3, Math.floor(hashUnit('walk:3:k') * 2) % 2],
    ['other moods hash seed, mood and pass', 'alert', 4, 'crab', 0, Math.floor(hashUnit('k:alert:4') * 2) % 2],
  ])('%s', (_n, mood, loop, character, naps, want) => {
    expect(pickAnimation(mood, loop, 'k', character, naps)).toBe(want);
  });
  it('starts at position 0 of the picked animation', () => {
    expect(startPlayback('sleep', 'k', 'shiba', 1)).toEqual(at(0, pickAnimation('sleep', 0, 'k', 'shiba', 1)));
  });
});

describe('settled, animated, naps', () => {
  it.each([
    ['sleep at its last frame', 'sleep', at(6), 'bee', true],
    ['sleep before it', 'sleep', at(5), 'bee', false],
    ['a looping mood never', 'work', at(3), 'bee', false],
    ['an artless name as the crab', 'sleep', at(13), 'nobody-drew-me', true],
  ])('isSettled: %s', (_n, mood, state, character, want) => expect(isSettled(mood, state, character)).toBe(want));

  it.each([
    ['work', 'bee', true], ['think', 'dumbo', true], ['sleep', 'shiba', true], ['alert', 'crab', true],
    ['alert', 'bee', false], ['idle', 'crab', false], ['wave', 'shiba', false],
  ])('isAnimated(%s, %s)', (mood, character, want) => expect(isAnimated(mood, character)).toBe(want));

  it.each([
    [undefined, 'sleep', 0, 1], ['work', 'sleep', 1, 2], ['sleep', 'sleep', 2, 2], ['sleep', 'work', 2, 2],
  ])('nextNaps(%s, %s, %d)', (prev, mood, naps, want) => expect(nextNaps(prev, mood, naps)).toBe(want));
});

describe('faceFrame', () => {
  const table = spriteMoods('crab');
  const mirror = (f: readonly string[]) => f.map((r) => [...r].reverse().join(''));
  it.each([
    ['work', 'crab', true], ['think', 'crab', true], ['idle', 'crab', true], ['wave', 'crab', true],
    ['alert', 'bee', true], ['alert', 'crab', false], ['sleep', 'crab', false], ['sleep', 'shiba', false],
  ])('facing -1 mirrors %s of %s: %s', (mood, character, flips) => {
    const frame = frameOf(mood, at(0), character);
    expect(faceFrame(frame, mood, -1, character)).toEqual(flips ? mirror(frame) : frame);
    expect(faceFrame(frame, mood, 0, character)).toBe(frame);
  });
  it('shows the first animation for an index that does not exist', () => {
    expect(frameOf('work', at(1, 5), 'crab')).toBe(table.work[0][1]);
    expect(frameOf('work', at(99), 'crab')).toBe(table.work[0][1]);
  });
});

describe('playbackFor', () => {
  it('advances by the counter, restarts on a change of mood or character, and counts naps', () => {
    const { registry, playbackFor } = makePlaybackRegistry();
    expect(playbackFor('s1', 'work', 10, 'crab')).toEqual(at(0));
    expect(playbackFor('s1', 'work', 13, 'crab')).toEqual(at(1, 0, 1));
    // A counter that went down advances nothing and becomes the base.
    expect(playbackFor('s1', 'work', 4, 'crab')).toEqual(at(1, 0, 1));
    expect(registry.get('s1')?.frame).toBe(4);
    expect(playbackFor('s1', 'think', 5, 'crab')).toEqual(at(0));
    playbackFor('s1', 'sleep', 6, 'crab');
    expect(registry.get('s1')?.naps).toBe(1);
    playbackFor('s1', 'work', 7, 'crab');
    const second = playbackFor('s1', 'sleep', 8, 'crab');
    expect(registry.get('s1')?.naps).toBe(2);
    expect(second.animation).toBe((Math.floor(hashUnit('s1:sleep') * 2) + 2) % 2);
  });

  it('restarts when one artless name changes to another', () => {
    const { registry, playbackFor } = makePlaybackRegistry();
    playbackFor('k', 'work', 0, 'robot');
    playbackFor('k', 'work', 1, 'robot');
    expect(playbackFor('k', 'work', 2, 'ghost')).toEqual(at(0));
    expect(registry.get('k')?.character).toBe('ghost');
  });
});
