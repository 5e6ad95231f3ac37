// The overlay's sprite playbacks: one registry for the page, advanced with the
// frame records, and the runs of each subagent's frame for the leash masks.
import { subagentMood } from '../looks';
import { runsPath } from '../sprites/draw';
import { pixelRuns, type Frame, type Run } from '../sprites/format';
import { faceFrame, frameOf, isAnimated, isSettled, makePlaybackRegistry, type PlaybackState } from '../sprites/playback';
import type { FrameSlot } from './motion';

const runCache = new WeakMap<Frame, Run[]>();
const pathCache = new WeakMap<Run[], string>();

export class SpriteBook {
  private book = makePlaybackRegistry();
  private anyUnsettled = true;

  /** Brings every shown sprite to its frame counter and forgets the ones no longer shown. */
  draw(frames: readonly FrameSlot[], clock: number): void {
    const shown = new Set<string>();
    const counter = Math.floor(clock / 100);
    for (const f of frames) {
      const character = f.slot.pebbler.appearance.character;
      shown.add(f.slot.pebbler.sessionId);
      this.book.playbackFor(f.slot.pebbler.sessionId, f.mood, f.frame, character);
      for (const sub of f.slot.subagents) {
        shown.add(sub.subagent.toolUseId);
        this.book.playbackFor(sub.subagent.toolUseId, subagentMood(sub.subagent.state), counter, character);
      }
    }
    for (const k of [...this.book.registry.keys()]) if (!shown.has(k)) this.book.registry.delete(k);
    this.anyUnsettled = [...this.book.registry.values()].some((e) => !isSettled(e.mood, e.state, e.character));
  }

  playbackOf(key: string): PlaybackState | undefined {
    return this.book.registry.get(key)?.state;
  }

  unsettled(): boolean {
    return this.anyUnsettled;
  }

  animated(mood: string, character: string): boolean {
    return isAnimated(mood, character);
  }

  /** The runs of a sprite's current frame as drawn, facing applied. */
  runsOf(key: string, facing: number, character: string): Run[] {
    const e = this.book.registry.get(key);
    if (!e) return [];
    const frame = faceFrame(frameOf(e.mood, e.state, character), e.mood, facing, character);
    let runs = runCache.get(frame);
    if (!runs) {
      runs = pixelRuns(frame);
      runCache.set(frame, runs);
    }
    return runs;
  }

  /** The same runs as one path, for a leash mask. */
  pathOf(key: string, facing: number, character: string): string {
    const runs = this.runsOf(key, facing, character);
    let d = pathCache.get(runs);
    if (d === undefined) {
      d = runsPath(runs);
      pathCache.set(runs, d);
    }
    return d;
  }
}
