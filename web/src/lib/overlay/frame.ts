// The overlay page's bookkeeping around the shelf: when the frame loop is awake, the hit boxes and shelf height reported to the
// app (both throttled), and the bench line.
import { chipHeadroom, spriteHeight, type ShelfLayout } from './layout';
import type { FrameSlot } from './motion';
import { roundHalfUp } from '../bubbles/textLayout';

/** About 30 frames a second on a 60 Hz display, where frames come every 16.7 ms. */
export const frameGapMs = 1000 / 30 - 4;

export function takesFrame(last: number | null, ts: number): boolean {
  return last === null || ts < last || ts - last >= frameGapMs;
}

export interface AwakeInput {
  layout: ShelfLayout;
  looks: ReadonlyMap<string, { mood: string }>;
  hops: number;
  dragLifted: boolean;
  settling: boolean;
  unsettledSprites: boolean;
  isAnimated: (mood: string, character: string) => boolean;
}

export interface Awake {
  animating: boolean;
  description: string;
}

export function awakeState(a: AwakeInput): Awake {
  let walking = a.hops + (a.dragLifted ? 1 : 0);
  let animated = 0;
  let anyAnimatedMood = false;
  for (const slot of a.layout.slots) {
    const character = slot.pebbler.appearance.character;
    const moodAnimated = a.isAnimated(a.looks.get(slot.pebbler.sessionId)?.mood ?? 'idle', character);
    anyAnimatedMood ||= moodAnimated;
    if (slot.lane.range > 0) walking += 1;
    else if (moodAnimated && a.unsettledSprites) animated += 1;
    for (const sub of slot.subagents) {
      const subAnimated = a.isAnimated(sub.subagent.state === 'done' ? 'sleep' : 'work', character);
      anyAnimatedMood ||= subAnimated;
      if (sub.speed > 0) walking += 1;
      else if (subAnimated && a.unsettledSprites) animated += 1;
    }
  }
  const parts: string[] = [];
  if (walking > 0) parts.push(`${walking} walking`);
  if (animated > 0) parts.push(`${animated} animating`);
  if (a.settling) parts.push('settling');
  const animating = a.settling || a.hops > 0 || a.dragLifted || walking > 0 || (a.unsettledSprites && anyAnimatedMood);
  return { animating, description: parts.length > 0 ? parts.join(', ') : 'nothing' };
}

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface PlacedBox {
  left: number;
  /** The drawn (sprung) bottom edge, measured upwards. */
  bottom: number;
  restingBottom: number;
  width: number;
  height: number;
  clickable: boolean;
}

const rect = (x: number, y: number, width: number, height: number): Rect =>
  ({ x: roundHalfUp(x), y: roundHalfUp(y), width: roundHalfUp(width), height: roundHalfUp(height) });

export function modelHitBoxes(p: {
  holding: boolean;
  shelfWidth: number;
  viewportHeight: number;
  frames: readonly FrameSlot[];
  bubbles: readonly PlacedBox[];
}): Rect[] {
  if (p.holding) return [rect(0, 0, p.shelfWidth, p.viewportHeight)];
  const out: Rect[] = [];
  for (const f of p.frames) {
    if (f.look && f.slot.pebbler.state !== 'leaving') {
      const h = spriteHeight(f.pebblerWidth);
      out.push(rect(f.slot.left + f.pebblerAt, p.viewportHeight - h, f.pebblerWidth, h));
    }
  }
  for (const f of p.frames) {
    if (!f.slot.pebbler.appearance.bubblesOnHover) continue;
    f.slot.subagents.forEach((sub, i) => {
      out.push(rect(f.slot.left + f.subagentsAt[i], p.viewportHeight - sub.height, sub.width, sub.height));
    });
  }
  for (const b of p.bubbles) {
    if (b.clickable) out.push(rect(b.left, p.viewportHeight - b.bottom - b.height, b.width, b.height));
  }
  return out;
}

export function rectsMatch(listed: readonly Rect[], measured: readonly Rect[]): boolean {
  if (listed.length !== measured.length) return false;
  const near = (a: Rect, b: Rect) =>
    Math.abs(a.x - b.x) <= 6 && Math.abs(a.y - b.y) <= 6 && Math.abs(a.width - b.width) <= 6 && Math.abs(a.height - b.height) <= 6;
  return listed.every((r) => measured.some((m) => near(r, m)));
}

export function shelfExtent(room: number, frames: readonly FrameSlot[], bubbles: readonly PlacedBox[]): number {
  let top = 116;
  for (const f of frames) {
    if (f.look) top = Math.max(top, spriteHeight(f.pebblerWidth) + chipHeadroom(f.slot.pebbler));
    for (const sub of f.slot.subagents) top = Math.max(top, sub.height);
  }
  for (const b of bubbles) top = Math.max(top, Math.max(b.bottom, b.restingBottom) + b.height);
  return Math.min(room, Math.ceil(top + 24));
}

export interface Timers {
  now(): number;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export const browserTimers: Timers = {
  now: () => performance.now(),
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
};

/** Sends hit boxes at most every 250 ms (at once while holding), and only when they changed. */
export class HitBoxReporter {
  private pending: Rect[] | null = null;
  private timer: unknown = null;
  private lastFlush = 0;
  private lastSent = '';

  constructor(
    private timers: Timers,
    private send: (rects: Rect[]) => Promise<unknown>,
    private onFlush?: (rects: Rect[], holding: boolean, changed: boolean) => void,
  ) {}

  report(rects: Rect[], holding: boolean): void {
    this.pending = rects;
    if (holding) return this.flush(true);
    if (this.timer !== null) return;
    const since = this.timers.now() - this.lastFlush;
    const wait = since < 0 || since >= 250 ? 0 : 250 - since;
    if (wait === 0) this.flush(false);
    else this.timer = this.timers.setTimeout(() => this.flush(false), wait);
  }

  private flush(holding: boolean): void {
    this.cancel();
    const rects = this.pending;
    if (rects === null) return;
    this.pending = null;
    this.lastFlush = this.timers.now();
    const text = JSON.stringify(rects);
    const changed = text !== this.lastSent;
    this.onFlush?.(rects, holding, changed);
    if (!changed) return;
    this.lastSent = text;
    this.send(rects).catch(() => {
      if (this.lastSent === text) this.lastSent = '';
    });
  }

  cancel(): void {
    if (this.timer !== null) this.timers.clearTimeout(this.timer);
    this.timer = null;
  }
}

/** Grows the window at once and shrinks it only once the lower height has been wanted for 1500 ms. */
export class ExtentReporter {
  static readonly shrinkAfterMs = 1500;
  private reported: { height: number; atMs: number } | null = null;
  private wanted = 0;
  private timer: unknown = null;

  constructor(private timers: Timers, private send: (height: number) => Promise<unknown>) {}

  report(height: number): void {
    this.wanted = height;
    this.evaluate();
  }

  private evaluate(): void {
    this.cancel();
    const now = this.timers.now();
    const r = this.reported;
    const next = r === null || this.wanted >= r.height || now - r.atMs >= ExtentReporter.shrinkAfterMs
      ? { height: this.wanted, atMs: now }
      : r;
    if (r === null || next.height !== r.height) this.send(next.height).catch(() => {});
    this.reported = next;
    if (this.wanted < next.height) {
      this.timer = this.timers.setTimeout(() => this.evaluate(), ExtentReporter.shrinkAfterMs - (now - next.atMs));
    }
  }

  cancel(): void {
    if (this.timer !== null) this.timers.clearTimeout(this.timer);
    this.timer = null;
  }
}

export interface BenchCounters {
  frames: number;
  awakeMs: number;
  awake: boolean;
  atMs: number;
  hitBoxes: number;
  hitBoxesChanged: number;
  hitBoxMismatches: number;
}

export function freshCounters(t: number, awake = false): BenchCounters {
  return { frames: 0, awakeMs: 0, awake, atMs: t, hitBoxes: 0, hitBoxesChanged: 0, hitBoxMismatches: 0 };
}

const one = (n: number) => n.toFixed(1);

export function benchLine(c: BenchCounters, elapsed: number, description: string): string {
  const fps = c.awakeMs > 0 ? (c.frames * 1000) / c.awakeMs : 0;
  const perSecond = (n: number) => (elapsed > 0 ? (n * 1000) / elapsed : 0);
  const duty = elapsed > 0 ? roundHalfUp((Math.min(c.awakeMs, elapsed) / elapsed) * 100) : 0;
  const parts = [
    `shelf ${one(fps)}fps duty ${duty}%`,
    `awake ${description}`,
    `hitboxes ${one(perSecond(c.hitBoxes))}/s (${one(perSecond(c.hitBoxesChanged))} changed)`,
  ];
  if (c.hitBoxMismatches > 0) parts.push(`hitbox mismatch ${c.hitBoxMismatches}`);
  return `[bench] ${parts.join(' · ')}`;
}

/** Frame-rate counters, reported at most every 5 s and only on a frame or on falling asleep. */
export class Bench {
  static readonly periodMs = 5000;
  counters: BenchCounters;
  private periodStart: number;
  private description = 'nothing';

  constructor(t: number, private report: (line: string) => void) {
    this.periodStart = t;
    this.counters = freshCounters(t);
  }

  private share(t: number): number {
    return this.counters.awake ? Math.max(0, t - this.counters.atMs) : 0;
  }

  awake(t: number, description: string): void {
    this.description = description;
    this.counters.awakeMs += this.share(t);
    this.counters.awake = true;
    this.counters.atMs = t;
  }

  frame(t: number): void {
    this.counters.frames += 1;
    this.counters.awakeMs += this.share(t);
    this.counters.atMs = t;
    this.due(t);
  }

  asleep(t: number): void {
    this.counters.awakeMs += this.share(t);
    this.counters.awake = false;
    this.counters.atMs = t;
    this.due(t);
  }

  private due(t: number): void {
    if (t - this.periodStart < Bench.periodMs) return;
    const line = benchLine(this.counters, t - this.periodStart, this.description);
    this.periodStart = t;
    this.counters = freshCounters(t, this.counters.awake);
    this.report(line);
  }
}
