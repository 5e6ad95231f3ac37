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

// Per frame, per colour: the keyed rectangles, made once. Frames are
// constants, and a page shows only a few colours.
const rectCache = new WeakMap<readonly string[], Map<string, readonly SpriteRect[]>>();

function rectsOf(frame: readonly string[], color: string): readonly SpriteRect[] {
  let byColor = rectCache.get(frame);
  if (!byColor) {
    byColor = new Map();
    rectCache.set(frame, byColor);
  }
  let rects = byColor.get(color);
  if (!rects) {
    const colors = pixelColors(color);
    rects = Object.freeze(
      pixelRuns(frame).map(({ x, y, width, pixel }) => Object.freeze({ x, y, width, pixel, key: y + ':' + x, fill: colors[pixel] })),
    );
    byColor.set(color, rects);
  }
  return rects;
}

export interface SpritePath {
  fill: string;
  d: string;
}

/** One path of unit-high rectangles covering the runs, as the rects would. */
export function runsPath(runs: readonly Run[]): string {
  return runs.map((r) => `M${r.x} ${r.y}h${r.width}v1h${-r.width}z`).join('');
}

// A frame is drawn as one path per colour, not a rect per run: a handful of
// elements for the page to diff and paint when the frame changes.
const pathCache = new WeakMap<readonly SpriteRect[], readonly SpritePath[]>();

function pathsOf(rects: readonly SpriteRect[]): readonly SpritePath[] {
  let paths = pathCache.get(rects);
  if (!paths) {
    const byFill = new Map<string, SpriteRect[]>();
    for (const r of rects) {
      const list = byFill.get(r.fill);
      if (list) list.push(r);
      else byFill.set(r.fill, [r]);
    }
    paths = Object.freeze([...byFill].map(([fill, runs]) => Object.freeze({ fill, d: runsPath(runs) })));
    pathCache.set(rects, paths);
  }
  return paths;
}

/** The frame shown, one path per colour (its first run's order). */
export function spritePaths(opts: Parameters<typeof spriteRects>[0]): readonly SpritePath[] {
  return pathsOf(spriteRects(opts));
}

/** The keyed rectangles of the frame shown. */
export function spriteRects(opts: {
  character: string;
  seed: string;
  facing: number;
  color: string;
  mood: string;
  playback?: PlaybackState | null;
}): readonly SpriteRect[] {
  const state = opts.playback ?? startPlayback(opts.mood, opts.seed, opts.character);
  const frame = faceFrame(frameOf(opts.mood, state, opts.character), opts.mood, opts.facing, opts.character);
  return rectsOf(frame, opts.color);
}
