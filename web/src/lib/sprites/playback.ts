// Which frame a sprite shows: a seeded animation choice, looping and
// play-once moods, naps, and a per-page registry of playbacks.
import { hashUnit } from '../hash';
import { drawsMood, loopTails, normalizeCharacter, spriteMoods, type Animation, type Frame, type Mood } from './format';

export interface PlaybackState {
  animation: number;
  position: number;
  loop: number;
}

export const MAX_STEPS = 600;
const playOnce = (mood: string) => mood === 'sleep';

function animationsOf(mood: string, character?: string): readonly Animation[] {
  const table = spriteMoods(character);
  return (Object.prototype.hasOwnProperty.call(table, mood) ? table[mood as Mood] : table.idle) ?? table.idle;
}

/** A mood whose animations are the work list itself. */
export function isWalkLike(mood: string, character?: string): boolean {
  return animationsOf(mood, character) === spriteMoods(character).work;
}

function tailOf(mood: string, animation: number, character?: string): Animation | undefined {
  return loopTails.get(normalizeCharacter(character))?.get(`${mood}:${animation}`);
}

export function pickAnimation(mood: string, loop: number, seed: string, character = 'crab', naps = 0): number {
  const n = animationsOf(mood, character).length;
  if (n <= 1) return 0;
  if (mood === 'sleep') return (Math.floor(hashUnit(seed + ':sleep') * n) + naps) % n;
  if (isWalkLike(mood, character)) return Math.floor(hashUnit('walk:' + naps + ':' + seed) * n) % n;
  return Math.floor(hashUnit(seed + ':' + mood + ':' + loop) * n) % n;
}

export function startPlayback(mood: string, seed: string, character = 'crab', naps = 0): PlaybackState {
  return { animation: pickAnimation(mood, 0, seed, character, naps), position: 0, loop: 0 };
}

export function advancePlayback(mood: string, seed: string, state: PlaybackState, steps: number, character = 'crab'): PlaybackState {
  const count = Math.min(MAX_STEPS, Math.max(0, Math.floor(steps) || 0));
  let { animation, position, loop } = state;
  const anims = animationsOf(mood, character);
  if (playOnce(mood)) {
    const len = (anims[animation] ?? anims[0]).length;
    const tail = tailOf(mood, animation, character);
    for (let i = 0; i < count; i++) {
      const limit = loop === 0 ? len : (tail?.length ?? len);
      position += 1;
      if (position >= limit) {
        if (loop === 0 && tail) {
          loop = 1;
          position = 0;
        } else if (loop === 0) {
          position = limit - 1;
          break;
        } else position = 0;
      }
    }
    return { animation, position, loop };
  }
  const walkLike = isWalkLike(mood, character);
  for (let i = 0; i < count; i++) {
    position += 1;
    if (position >= (anims[animation] ?? anims[0]).length) {
      loop += 1;
      if (!walkLike) animation = pickAnimation(mood, loop, seed, character);
      position = 0;
    }
  }
  return { animation, position, loop };
}

export function frameOf(mood: string, state: PlaybackState, character = 'crab'): Frame {
  const anims = animationsOf(mood, character);
  let anim = anims[state.animation] ?? anims[0];
  if (state.loop > 0 && playOnce(mood)) anim = tailOf(mood, state.animation, character) ?? anim;
  return anim[Math.max(0, Math.min(state.position, anim.length - 1))];
}

const mirrored = new WeakMap<Frame, Frame>();

/** Side views face right; facing below 0 mirrors work and the derived moods only. */
export function faceFrame(frame: Frame, mood: string, facing: number, character = 'crab'): Frame {
  if (!(facing < 0)) return frame;
  if (mood !== 'work' && drawsMood(character, mood)) return frame;
  let m = mirrored.get(frame);
  if (!m) {
    m = Object.freeze(frame.map((row) => [...row].reverse().join('')));
    mirrored.set(frame, m);
  }
  return m;
}

export function isSettled(mood: string, state: PlaybackState, character = 'crab'): boolean {
  if (!playOnce(mood)) return false;
  if (tailOf(mood, state.animation, character)) return false;
  const anims = animationsOf(mood, character);
  return state.position >= (anims[state.animation] ?? anims[0]).length - 1;
}

export function isAnimated(mood: string, character = 'crab'): boolean {
  return animationsOf(mood, character).some((a) => a.length > 1);
}

export function nextNaps(previous: string | null | undefined, mood: string, naps: number): number {
  return mood === 'sleep' && previous !== 'sleep' ? naps + 1 : naps;
}

export interface RegistryEntry {
  mood: string;
  character: string;
  frame: number;
  state: PlaybackState;
  naps: number;
}

export type PlaybackRegistry = Map<string, RegistryEntry>;

/** One page's playbacks, kept between renders; the key is also the seed. */
export function playbackFor(
  registry: PlaybackRegistry,
  key: string,
  mood: string,
  counter: number,
  character: string,
): PlaybackState {
  const entry = registry.get(key);
  if (!entry || entry.mood !== mood || entry.character !== character) {
    const naps = nextNaps(entry?.mood, mood, entry?.naps ?? 0);
    const state = startPlayback(mood, key, character, naps);
    registry.set(key, { mood, character, frame: counter, state, naps });
    return state;
  }
  if (counter !== entry.frame) {
    entry.state = advancePlayback(mood, key, entry.state, counter - entry.frame, character);
    entry.frame = counter;
  }
  return entry.state;
}

/** A page's own registry and its `playbackFor`. */
export function makePlaybackRegistry() {
  const registry: PlaybackRegistry = new Map();
  return {
    registry,
    playbackFor: (key: string, mood: string, counter: number, character: string) =>
      playbackFor(registry, key, mood, counter, character),
  };
}
