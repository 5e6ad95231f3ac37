// What a session's pebbler does and says, from its entry and the wall clock.
import { dreamLine } from './dreams';

export const lightFill = '#FAF9F5';
export const dreamFill = '#E3E1DB';
export const dangerFill = '#B5392F';

export interface Look {
  mood: string;
  bubble: string | null;
  bubbleBackground: string;
  motion: string;
  stage: PesterStage | null;
  frameMs: number;
  dream: boolean;
  speech: boolean;
}

export type PesterStage = 'hop' | 'nudge' | 'knock';

/** The entry fields a look is made from. */
export interface LookEntry {
  sessionId: string;
  state: string;
  bubble: string | null;
  bubbleSpeech: boolean;
  noticedAtMs: number | null;
  doneAtMs: number | null;
  hushed: boolean;
  appearance: { color: string; onDone: string; nudgeAfterSec: number; knockAfterSec: number };
}

const stages: Record<PesterStage, { text: string; frameMs: number; motion: string }> = {
  hop: { text: 'done! take a look', frameMs: Math.floor(100 * 1 + 0.5), motion: '' },
  nudge: { text: 'psst… still done', frameMs: Math.floor(100 * 0.8 + 0.5), motion: 'pebbl-nudge' },
  knock: { text: 'HELLO? review me', frameMs: Math.floor(100 * 0.55 + 0.5), motion: 'pebbl-knock' },
};

const THINK_MS = 1200;

function look(mood: string, bubble: string | null, over: Partial<Look> = {}): Look {
  return { mood, bubble, bubbleBackground: lightFill, motion: '', stage: null, frameMs: 100, dream: false, speech: false, ...over };
}

export function pesterStage(doneAtMs: number, now: number, nudgeAfterSec: number, knockAfterSec: number): PesterStage {
  const elapsed = now - doneAtMs;
  if (elapsed < nudgeAfterSec * 1000) return 'hop';
  if (elapsed < knockAfterSec * 1000) return 'nudge';
  return 'knock';
}

export function dreamLook(entry: LookEntry, now: number): Look {
  const said = entry.bubbleSpeech ? entry.bubble : null;
  const elapsed = entry.doneAtMs === null ? 0 : now - entry.doneAtMs;
  const key = entry.sessionId + ':' + (entry.doneAtMs === null ? '' : String(entry.doneAtMs));
  return look('sleep', said ?? dreamLine(key, elapsed), { bubbleBackground: dreamFill, dream: true });
}

function doneLook(entry: LookEntry, now: number): Look {
  const a = entry.appearance;
  const said = entry.bubbleSpeech ? entry.bubble : null;
  if (a.onDone === 'stop') return look('idle', said);
  if (entry.hushed) return dreamLook(entry, now);
  if (a.onDone === 'sleep') {
    if (entry.doneAtMs !== null && now - entry.doneAtMs < a.nudgeAfterSec * 1000) return look('alert', said);
    return dreamLook(entry, now);
  }
  const stage = pesterStage(entry.doneAtMs ?? now, now, a.nudgeAfterSec, a.knockAfterSec);
  const s = stages[stage];
  return look('alert', said ?? s.text, { bubbleBackground: a.color, motion: s.motion, frameMs: s.frameMs, stage });
}

function baseLook(entry: LookEntry, now: number): Look {
  switch (entry.state) {
    case 'working': {
      const thinking = entry.noticedAtMs !== null && now - entry.noticedAtMs < THINK_MS;
      return look(thinking ? 'think' : 'work', entry.bubble);
    }
    case 'needsYou':
      return look('alert', entry.bubble, { bubbleBackground: entry.appearance.color });
    case 'done':
      return doneLook(entry, now);
    case 'leaving':
      return look('wave', 'ok, bye', { motion: 'pebbl-leave' });
    case 'gone':
      return look('idle', null);
    default:
      return look('idle', entry.bubble);
  }
}

export function lookFor(entry: LookEntry, now: number): Look {
  const l = baseLook(entry, now);
  l.speech = entry.bubbleSpeech === true && l.bubble !== null && l.bubble === entry.bubble;
  return l;
}

/** The fill as painted: the two light fills darken under a dark colour scheme. */
export function bubbleFill(color: string, dark: boolean): string {
  if (!dark) return color;
  if (color === lightFill) return '#2E2D2A';
  if (color === dreamFill) return '#44423E';
  return color;
}

/** Keeps the previous look object when nothing in it changed, so nothing redraws. */
export function sameLook(a: Look | undefined, b: Look): boolean {
  return (
    !!a && a.mood === b.mood && a.bubble === b.bubble && a.bubbleBackground === b.bubbleBackground &&
    a.motion === b.motion && a.stage === b.stage && a.frameMs === b.frameMs && a.dream === b.dream && a.speech === b.speech
  );
}

/** The looks map, reusing unchanged looks from the previous map. */
export function looksFor(entries: ReadonlyArray<LookEntry>, now: number, previous?: ReadonlyMap<string, Look>): Map<string, Look> {
  const out = new Map<string, Look>();
  for (const e of entries) {
    const l = lookFor(e, now);
    const old = previous?.get(e.sessionId);
    out.set(e.sessionId, old && sameLook(old, l) ? old : l);
  }
  return out;
}

/** The sprite mood of a subagent: asleep once done. */
export function subagentMood(state: string): 'sleep' | 'work' {
  return state === 'done' ? 'sleep' : 'work';
}

/** The mood finally drawn: held or hopping pebblers walk, a waking one stands. */
export function drawnMood(look: Look | undefined, phase: 'lifted' | 'hop-move' | 'hop-wake' | null = null): string {
  if (phase === 'lifted' || phase === 'hop-move') return 'work';
  if (phase === 'hop-wake') return 'idle';
  return look?.mood ?? 'idle';
}
