// Short synthesised tones for a session that needs the user, finishes, or
// reaches the knock stage. Built as WAV data in code; no sound file ships.

export type Cue = 'attention' | 'done' | 'knock';

export const chimeTones: Readonly<Record<Cue, readonly number[]>> = {
  attention: [880, 660],
  done: [660, 880],
  knock: [440, 440, 440],
};

const RATE = 22050;
const SLOT = Math.floor(RATE * 0.12 + 0.5); // 2646 samples
const TONE = Math.floor(RATE * 0.1 + 0.5); // 2205 samples
const PEAK = 0.25;
const ATTACK = 0.005;

export interface ChimeEntry {
  sessionId: string;
  state: string;
  stage: string | null;
  sound: boolean;
}

export type ChimeMemory = ReadonlyMap<string, { state: string; stage: string | null }>;

export function chimeCues(memory: ChimeMemory, entries: ReadonlyArray<ChimeEntry>): { cues: Cue[]; memory: ChimeMemory } {
  const next = new Map<string, { state: string; stage: string | null }>();
  const cues = new Set<Cue>();
  for (const e of entries) {
    next.set(e.sessionId, { state: e.state, stage: e.stage ?? null });
    const was = memory.get(e.sessionId);
    if (!was || e.sound !== true) continue;
    if (e.state === 'needsYou' && was.state !== 'needsYou') cues.add('attention');
    if (e.state === 'done' && was.state !== 'done') cues.add('done');
    if (e.stage === 'knock' && was.stage !== 'knock') cues.add('knock');
  }
  return { cues: [...cues], memory: next };
}

/** The WAV bytes of the tones, one per slot, each followed by a short silence. */
export function chimeBytes(frequencies: readonly number[]): Uint8Array {
  const n = SLOT * frequencies.length;
  const bytes = new Uint8Array(44 + 2 * n);
  const v = new DataView(bytes.buffer);
  const text = (at: number, s: string) => [...s].forEach((c, i) => v.setUint8(at + i, c.charCodeAt(0)));
  text(0, 'RIFF');
  v.setUint32(4, 36 + 2 * n, true);
  text(8, 'WAVE');
  text(12, 'fmt ');
  v.setUint32(16, 16, true);
  v.setUint16(20, 1, true);
  v.setUint16(22, 1, true);
  v.setUint32(24, RATE, true);
  v.setUint32(28, RATE * 2, true);
  v.setUint16(32, 2, true);
  v.setUint16(34, 16, true);
  text(36, 'data');
  v.setUint32(40, 2 * n, true);
  frequencies.forEach((f, j) => {
    for (let s = 0; s < TONE; s++) {
      const t = s / RATE;
      const attack = Math.min(1, t / ATTACK);
      const decay = 1 - t / 0.1;
      const x = Math.sin(2 * Math.PI * f * t) * PEAK * attack * decay;
      v.setInt16(44 + 2 * (SLOT * j + s), Math.floor(x * 32767 + 0.5), true);
    }
  });
  return bytes;
}

function base64(bytes: Uint8Array): string {
  let bin = '';
  for (let i = 0; i < bytes.length; i += 0x8000) bin += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(bin);
}

export function chimeWav(frequencies: readonly number[]): string {
  return 'data:audio/wav;base64,' + base64(chimeBytes(frequencies));
}

interface Player {
  currentTime: number;
  play(): Promise<void> | void;
}

const cache = new Map<Cue, Player>();
let makePlayer: (src: string) => Player = (src) => new Audio(src);

/** Tests swap the audio element maker. */
export function setChimePlayer(make: (src: string) => Player): void {
  makePlayer = make;
  cache.clear();
}

/** Plays a cue from the start; a refusal or a missing audio sink is only logged. */
export function playChime(cue: Cue): void {
  try {
    let el = cache.get(cue);
    if (!el) {
      el = makePlayer(chimeWav(chimeTones[cue]));
      cache.set(cue, el);
    }
    el.currentTime = 0;
    const started = el.play();
    if (started && typeof started.catch === 'function') {
      started.catch((err: unknown) => console.error('[pebblers] chime failed', err));
    }
  } catch (err) {
    console.error('[pebblers] chime unavailable', err);
  }
}
