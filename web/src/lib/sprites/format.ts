// Sprite frames: 31 rows of 32 one-letter pixel codes, coloured per pebbler.
import { darken, lighten } from '../colors';
import { art } from './art';

export type Frame = readonly string[];
export type Animation = readonly Frame[];
export type Mood = 'work' | 'think' | 'alert' | 'idle' | 'wave' | 'sleep';
export type MoodTable = Readonly<Record<Mood, readonly Animation[]>>;

export const FRAME_WIDTH = 32;
export const FRAME_HEIGHT = 31;
export const defaultCharacter = 'crab';
export const moods: readonly Mood[] = ['work', 'think', 'alert', 'idle', 'wave', 'sleep'];

/** The drawn animations per character and mood, split into rows once at load. */
export const spriteTable: ReadonlyMap<string, Partial<Record<Mood, Animation[]>>> = new Map(
  Object.entries(art).map(([name, drawn]) => [
    name,
    Object.fromEntries(
      Object.entries(drawn).map(([mood, anims]) => [mood, anims.map((a) => a.map((text) => Object.freeze(text.split(','))))]),
    ),
  ]),
);

/** Loop tails per character: none of the art has one, so a play-once mood holds its last frame. */
export const loopTails: ReadonlyMap<string, ReadonlyMap<string, Animation>> = new Map();

export const characterList: readonly string[] = [
  defaultCharacter,
  ...[...spriteTable.keys()].filter((k) => k !== defaultCharacter).sort(),
];

/** A name the table holds exactly (its own entry), else the default; "__proto__" is a crab. */
export function normalizeCharacter(name?: string | null): string {
  return typeof name === 'string' && spriteTable.has(name) ? name : defaultCharacter;
}

/** The frame with columns [from, to) moved up `rows` rows; what comes in from below is empty. */
export function liftBand(frame: Frame, [from, to]: readonly [number, number], rows: number): Frame {
  return frame.map((row, y) => {
    const src = y + rows < frame.length ? frame[y + rows] : '.'.repeat(row.length);
    return row.slice(0, from) + src.slice(from, to) + row.slice(to);
  });
}

const leftBand = [0, 8] as const;
const rightBand = [24, 32] as const;

function buildMoods(name: string): MoodTable {
  const drawn = spriteTable.get(name) ?? {};
  const work = drawn.work as Animation[];
  const w = work[0][0];
  return Object.freeze({
    work,
    think: drawn.think ?? work,
    alert: drawn.alert ?? [[liftBand(liftBand(w, leftBand, 2), rightBand, 2)]],
    idle: drawn.idle ?? [[w]],
    wave: drawn.wave ?? [[liftBand(w, rightBand, 5)]],
    sleep: drawn.sleep ?? [[w]],
  });
}

const moodTables = new Map(characterList.map((name) => [name, buildMoods(name)]));

export function spriteMoods(character?: string | null): MoodTable {
  return moodTables.get(normalizeCharacter(character)) as MoodTable;
}

/** Whether the character draws the mood itself (rather than deriving it from its first frame). */
export function drawsMood(character: string | null | undefined, mood: string): boolean {
  const drawn = spriteTable.get(normalizeCharacter(character)) ?? {};
  return Object.prototype.hasOwnProperty.call(drawn, mood);
}

export interface Run {
  x: number;
  y: number;
  width: number;
  pixel: string;
}

export function pixelRuns(frame: Frame): Run[] {
  const runs: Run[] = [];
  frame.forEach((row, y) => {
    let x = 0;
    while (x < row.length) {
      const pixel = row[x];
      let end = x + 1;
      while (end < row.length && row[end] === pixel) end++;
      if (pixel !== '.') runs.push({ x, y, width: end - x, pixel });
      x = end;
    }
  });
  return runs;
}

export type PixelColors = Readonly<Record<string, string>>;

export function pixelColors(color: string): PixelColors {
  const lower: Record<string, string> = {
    o: darken(color, 0.5),
    b: color,
    l: lighten(color, 0.3),
    d: darken(color, 0.83),
    w: '#FAF9F5',
    p: '#141413',
  };
  const table: Record<string, string> = { ...lower };
  for (const [code, c] of Object.entries(lower)) table[code.toUpperCase()] = c + '66';
  table.B = darken(color, 1) + '66';
  return Object.freeze(table);
}
