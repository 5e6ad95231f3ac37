// The page's one clock for idle effects. An endless CSS animation keeps the
// compositor drawing the whole strip at the screen's rate, which on software
// GL is most of a core for a pebbler that only sleeps; this clock ticks four
// times a second, only while an effect is shown, and writes a style only
// when its whole-pixel value changed, all in one batch. Each tick that moves
// a pixel costs one composited frame of the strip, so the rate is the cost:
// at eight a second three sleeping pebblers cost as much as a page redrawing
// the same scene on canvases at that rate, at four half as much.
import { poseAt, restPose, samePose, type IdleMotion, type Pose } from './motions';

export const TICK_MS = 250;

interface Shown {
  motion: IdleMotion;
  start: number;
  pose: Pose;
}

export interface ClockTimers {
  now(): number;
  every(ms: number, fn: () => void): () => void;
  reducedMotion(onChange: (reduced: boolean) => void): boolean;
}

const browser: ClockTimers = {
  now: () => performance.now(),
  every(ms, fn) {
    const id = setInterval(fn, ms);
    return () => clearInterval(id);
  },
  reducedMotion(onChange) {
    const query = typeof matchMedia === 'function' ? matchMedia('(prefers-reduced-motion: reduce)') : null;
    query?.addEventListener?.('change', () => onChange(query.matches));
    return query?.matches === true;
  },
};

/** An element the clock moves: HTML, or the sprite's SVG. */
type Moved = HTMLElement | SVGElement;

function write(el: Moved, from: Pose, to: Pose): void {
  if (from.transform !== to.transform) el.style.transform = to.transform;
  if (from.opacity !== to.opacity) el.style.opacity = to.opacity;
  if (from.color !== to.color) el.style.color = to.color;
}

export class PageClock {
  private shown = new Map<Moved, Shown>();
  private stopTimer: (() => void) | null = null;
  private reduced: boolean;
  ticks = 0;

  constructor(private timers: ClockTimers = browser) {
    this.reduced = timers.reducedMotion((reduced) => {
      this.reduced = reduced;
      if (reduced) this.rest();
      this.schedule();
    });
  }

  /** Starts an effect on an element; under reduced motion it stays at rest. */
  add(el: Moved, motion: IdleMotion): void {
    const old = this.shown.get(el);
    this.shown.set(el, { motion, start: old?.start ?? this.timers.now(), pose: old?.pose ?? restPose });
    if (!this.reduced) this.tick();
    this.schedule();
  }

  /** Ends an element's effect and puts it back at rest. */
  remove(el: Moved): void {
    const s = this.shown.get(el);
    if (!s) return;
    this.shown.delete(el);
    write(el, s.pose, restPose);
    this.schedule();
  }

  /** Brings every shown effect to now: first all poses, then all writes. */
  tick(): void {
    this.ticks += 1;
    const now = this.timers.now();
    const changes: Array<[Moved, Shown, Pose]> = [];
    for (const [el, s] of this.shown) {
      const pose = poseAt(s.motion, now - s.start);
      if (!samePose(pose, s.pose)) changes.push([el, s, pose]);
    }
    for (const [el, s, pose] of changes) {
      write(el, s.pose, pose);
      s.pose = pose;
    }
  }

  private rest(): void {
    for (const [el, s] of this.shown) {
      write(el, s.pose, restPose);
      s.pose = restPose;
    }
  }

  private schedule(): void {
    const wanted = this.shown.size > 0 && !this.reduced;
    if (wanted && !this.stopTimer) this.stopTimer = this.timers.every(TICK_MS, () => this.tick());
    if (!wanted && this.stopTimer) {
      this.stopTimer();
      this.stopTimer = null;
    }
  }
}

let pageClock: PageClock | null = null;

/** The page's clock, made on first use. */
export function idleClock(): PageClock {
  pageClock ??= new PageClock();
  return pageClock;
}

/** Svelte action, attached with `{@attach fromAction(idle, () => motion)}`; a null motion leaves the element still. */
export function idle(el: Moved, motion: IdleMotion | null) {
  const clock = idleClock();
  let current = motion;
  if (current) clock.add(el, current);
  return {
    update(next: IdleMotion | null) {
      if (JSON.stringify(next) === JSON.stringify(current)) return;
      current = next;
      if (next) clock.add(el, next);
      else clock.remove(el);
    },
    destroy() {
      clock.remove(el);
    },
  };
}
