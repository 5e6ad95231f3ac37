// The preview's states, its subagent row and the playback kept per figure.
import { subagentSize } from '../overlay/layout';
import type { Family, Size } from '../overlay/types';
import { advancePlayback, nextNaps, startPlayback, type PlaybackState } from '../sprites/playback';
import type { Appearance } from './types';

export interface PreviewState {
  label: string;
  mood: string;
}

export function doneLook(onDone: string): PreviewState {
  if (onDone === 'pester') return { label: 'Pestering', mood: 'alert' };
  if (onDone === 'stop') return { label: 'Standing still', mood: 'idle' };
  return { label: 'Sleeping', mood: 'sleep' };
}

export function previewStates(onDone: string): PreviewState[] {
  return [doneLook(onDone), { label: 'Working', mood: 'work' }, { label: 'Thinking', mood: 'think' }, { label: 'Asking', mood: 'alert' }];
}

const families: Family[] = ['opus', 'sonnet', 'haiku'];

export function subagentRow(look: Appearance): { widths: { family: Family; width: number }[]; extra: number } {
  const max = Math.max(0, Math.trunc(look.maxVisibleSubagents));
  const size = (['S', 'M', 'L'].includes(look.size) ? look.size : 'M') as Size;
  const widths = families.slice(0, Math.min(max, 3)).map((family) => ({
    family,
    width: Math.floor(0.55 * subagentSize(family, look.sizeByModel, size).width + 0.5),
  }));
  return { widths, extra: Math.max(0, max - 3) };
}

interface CacheEntry {
  mood: string;
  character: string;
  tick: number;
  state: PlaybackState;
  naps: number;
}

/** One playback per seed, started afresh when mood or character change and stepped once per tick. */
export class PreviewPlayback {
  private cache = new Map<string, CacheEntry>();

  stateFor(seed: string, mood: string, character: string, tick: number): PlaybackState {
    const e = this.cache.get(seed);
    if (!e || e.mood !== mood || e.character !== character) {
      // Counted as the overlay counts, so the first sleep plays the variant the overlay will.
      const naps = nextNaps(e?.mood, mood, e?.naps ?? 0);
      const state = startPlayback(mood, seed, character, naps);
      this.cache.set(seed, { mood, character, tick, state, naps });
      return state;
    }
    if (tick !== e.tick) {
      e.state = advancePlayback(mood, seed, e.state, tick - e.tick, character);
      e.tick = tick;
    }
    return e.state;
  }

  naps(seed: string): number {
    return this.cache.get(seed)?.naps ?? 0;
  }
}
