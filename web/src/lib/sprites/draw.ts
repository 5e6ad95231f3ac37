// What the Pebbler component draws, worked out without the DOM.
import { pixelColors, pixelRuns, type Run } from './format';
import { faceFrame, frameOf, startPlayback, type PlaybackState } from './playback';

export function spriteHeight(width: number): number {
  return Math.floor((width * 31) / 32 + 0.5);
}

export function sleepMarkSize(width: number): number {
  return Math.max(10, Math.floor(width * 0.2 + 0.5));
}

export interface SpriteRect extends Run {
  key: string;
  fill: string;
}

const runCache = new WeakMap<readonly string[], Run[]>();

/** The keyed rectangles of the frame shown; runs are cut once per frame. */
export function spriteRects(opts: {
  character: string;
  seed: string;
  facing: number;
  color: string;
  mood: string;
  playback?: PlaybackState | null;
}): SpriteRect[] {
  const state = opts.playback ?? startPlayback(opts.mood, opts.seed, opts.character);
  const frame = faceFrame(frameOf(opts.mood, state, opts.character), opts.mood, opts.facing, opts.character);
  let runs = runCache.get(frame);
  if (!runs) {
    runs = pixelRuns(frame);
    runCache.set(frame, runs);
  }
  const colors = pixelColors(opts.color);
  return runs.map((r) => ({ ...r, key: `${r.y}:${r.x}`, fill: colors[r.pixel] }));
}
