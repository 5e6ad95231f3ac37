// The per-frame motion engine: where each pebbler and subagent stands, which
// way it faces and how wide it is drawn. Everything comes from numbers held
// here; nothing reads the document's layout.
import { hashUnit } from '../hash';
import { spriteHeight, type Lane, type ShelfLayout, type Slot } from './layout';
import { clickHopAt, type ClickHop, type Drag } from './pointer';
import { drawnMood } from '../looks';
import type { Look } from './types';

export interface HeldWalk {
  spec: Lane;
  origin: number;
  at: number;
}

export interface WalkResult {
  held: HeldWalk;
  offset: number;
  jump: number;
}

export interface Roam {
  x: number;
  heading: -1 | 1;
}

const theta = (lane: Lane, t: number) => (2 * Math.PI * (t + lane.phaseMs)) / lane.periodMs;

export function laneOffset(lane: Lane, t: number): number {
  return lane.range === 0 ? 0 : (lane.range * (1 - Math.cos(theta(lane, t)))) / 2;
}

export function laneHeading(lane: Lane, t: number): -1 | 1 {
  return lane.range === 0 || Math.sin(theta(lane, t)) >= 0 ? 1 : -1;
}

const clamp = (x: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, x));

export function rephaseLane(lane: Lane, t: number, x: number, dir: number): Lane {
  if (lane.range === 0) return lane;
  const a = Math.acos(clamp(1 - (2 * clamp(x, 0, lane.range)) / lane.range, -1, 1));
  const angle = dir >= 0 ? a : 2 * Math.PI - a;
  return { ...lane, phaseMs: (angle * lane.periodMs) / (2 * Math.PI) - t };
}

export function turnWalk(held: HeldWalk, dir: number, t: number): HeldWalk {
  if (held.spec.range === 0) return held;
  const r = laneOffset(held.spec, t);
  return { spec: rephaseLane(held.spec, t, r, dir), origin: held.origin, at: held.origin + r };
}

export function walkHeading(held: HeldWalk, t: number): -1 | 1 | undefined {
  return held.spec.range === 0 ? undefined : laneHeading(held.spec, t);
}

/** previous is undefined on first sight of the id. */
export function bubbleTurn(previous: string | null | undefined, text: string | null, id: string): -1 | 1 | undefined {
  if (previous === undefined || text === null || text === previous) return undefined;
  return hashUnit(`${id}:turn:${text}`) < 0.5 ? -1 : 1;
}

export function holdWalk(previous: HeldWalk | undefined, lane: Lane, origin: number, h: number, home: number): WalkResult {
  if (lane.range === 0) {
    const at = previous ? previous.at : home;
    return { held: { spec: lane, origin, at }, offset: at - origin, jump: 0 };
  }
  let spec = rephaseLane(lane, h, home - origin, laneHeading(lane, h));
  let differed = false;
  if (previous) {
    if (previous.spec.range === lane.range && previous.spec.periodMs === lane.periodMs && previous.origin === origin) {
      spec = previous.spec;
    } else {
      spec = rephaseLane(lane, h, previous.at - origin, laneHeading(previous.spec, h));
      differed = true;
    }
  }
  const s = laneOffset(spec, h);
  let jump = differed && previous ? previous.at - (origin + s) : 0;
  if (Math.abs(jump) <= 0.000001) jump = 0;
  return { held: { spec, origin, at: origin + s }, offset: s, jump };
}

export function roamStep(roam: Roam, range: { lo: number; hi: number }, speed: number, elapsed: number): Roam {
  const { lo, hi } = range;
  const span = hi - lo;
  const dir = roam.heading >= 0 ? 1 : -1;
  const x = clamp(roam.x, lo, hi);
  if (span <= 0) return { x: lo, heading: dir };
  const d = (Math.max(0, elapsed) * Math.max(0, speed)) / 1000;
  const cycle = 2 * span;
  const u = ((dir === 1 ? x - lo : cycle - (x - lo)) + d) % cycle;
  return u <= span ? { x: lo + u, heading: 1 } : { x: lo + cycle - u, heading: -1 };
}

export interface Settle {
  from: number;
  target: number;
  elapsedMs: number;
}

export const settleMs = 300;
export const springMs = 1000;
export const maxStepMs = 48;

export function settleValue(s: Settle, D: number): number {
  if (D === 0) return s.target;
  const p = Math.min(1, Math.max(0, s.elapsedMs) / D);
  return s.from + (s.target - s.from) * (1 - Math.pow(1 - p, 3));
}

export interface Spring {
  value: number;
  velocity: number;
  target: number;
}

export function stepSpring(spring: Spring, target: number, dt: number, S: number): Spring {
  if (S === 0) return { value: target, velocity: 0, target };
  const t = Math.max(0, dt) / 1000;
  if (t === 0) return { ...spring, target };
  const w = 7.4 / (S / 1000);
  const x0 = spring.value - target;
  const k = spring.velocity + w * x0;
  const e = Math.exp(-w * t);
  const x = (x0 + k * t) * e;
  const v = (spring.velocity - w * k * t) * e;
  if (Math.abs(x) < 0.05 && Math.abs(v) < 1) return { value: target, velocity: 0, target };
  return { value: target + x, velocity: v, target };
}

export function springAtRest(s: Spring): boolean {
  return s.value === s.target && s.velocity === 0;
}

/** Springs by key that start at rest at a given value and count at most 48 ms per step. */
export class SpringSet {
  private springs = new Map<string, { spring: Spring; at: number }>();

  step(key: string, start: number, target: number, clock: number, S: number): number {
    const e = this.springs.get(key);
    if (!e) {
      const spring = S === 0 ? { value: target, velocity: 0, target } : { value: start, velocity: 0, target };
      this.springs.set(key, { spring, at: clock });
      return spring.value;
    }
    const dt = Math.min(Math.max(0, clock - e.at), maxStepMs);
    e.spring = stepSpring(e.spring, target, dt, S);
    e.at = clock;
    return e.spring.value;
  }

  keep(keys: Set<string>): void {
    for (const k of [...this.springs.keys()]) if (!keys.has(k)) this.springs.delete(k);
  }

  moving(): boolean {
    for (const { spring } of this.springs.values()) if (!springAtRest(spring)) return true;
    return false;
  }
}

export interface FrameSlot {
  slot: Slot;
  look: Look | undefined;
  mood: string;
  pebblerAt: number;
  pebblerWidth: number;
  frame: number;
  subagentsAt: number[];
  subagentsFacing: Array<-1 | 1>;
  facing: -1 | 1;
}

export interface FrameInput {
  layout: ShelfLayout;
  looks: ReadonlyMap<string, Look>;
  clock: number;
  hovered: string | null;
  /** Click hops by session id; slot moves shift them in place. */
  hops: Map<string, ClickHop>;
  drag: Drag | null;
  reduced: boolean;
}

interface Timed<T> {
  value: T;
  at: number;
}

export class MotionEngine {
  private held = new Map<string, HeldWalk>();
  private walkClocks = new Map<string, { realMs: number; walkMs: number }>();
  private extents = new Map<string, { left: number; width: number; walking: boolean }>();
  private lastLefts = new Map<string, number>();
  private roams = new Map<string, Timed<Roam>>();
  private widths = new Map<string, Timed<Settle>>();
  private jumps = new Map<string, Timed<Settle>>();
  private lastTexts = new Map<string, string | null>();
  private facings = new Map<string, -1 | 1>();
  private D = settleMs;

  /** The held walk of a pebbler, relative to its slot. */
  heldAt(id: string): number | undefined {
    return this.held.get(id)?.at;
  }

  settling(): boolean {
    if (this.D === 0) return false;
    for (const { value } of this.widths.values()) if (value.elapsedMs < this.D) return true;
    for (const { value } of this.jumps.values()) if (value.elapsedMs < this.D) return true;
    return false;
  }

  /** Drops the state of every id the layout no longer shows. Facings are kept. */
  prune(layout: ShelfLayout): Set<string> {
    const ids = new Set<string>();
    for (const s of layout.slots) {
      ids.add(s.pebbler.sessionId);
      for (const sub of s.subagents) ids.add(sub.subagent.toolUseId);
    }
    for (const m of [this.held, this.walkClocks, this.extents, this.lastLefts, this.roams, this.widths, this.jumps, this.lastTexts] as Map<string, unknown>[]) {
      for (const k of [...m.keys()]) if (!ids.has(k)) m.delete(k);
    }
    return ids;
  }

  private settleStep(map: Map<string, Timed<Settle>>, id: string, clock: number, init: () => Settle, update: (s: Settle) => Settle): number {
    let e = map.get(id);
    if (!e) {
      e = { value: init(), at: clock };
      map.set(id, e);
    } else {
      const dt = Math.min(Math.max(0, clock - e.at), maxStepMs);
      e.value = { ...e.value, elapsedMs: e.value.elapsedMs + dt };
      e.at = clock;
    }
    e.value = update(e.value);
    return settleValue(e.value, this.D);
  }

  frame(input: FrameInput): FrameSlot[] {
    const { layout, looks, clock, hovered, hops, drag } = input;
    this.D = input.reduced ? 0 : settleMs;
    const D = this.D;
    const slots = layout.slots;

    const hurrying = new Set<string>();
    const seen = slots.map((s) => [s.pebbler.sessionId, this.extents.get(s.pebbler.sessionId)] as const).filter(([, e]) => e);
    seen.forEach(([id, e], i) => {
      if (!e!.walking) return;
      const over = seen.some(([other, o], j) =>
        other !== id && (!o!.walking || j < i) && e!.left < o!.left + o!.width && o!.left < e!.left + e!.width);
      if (over) hurrying.add(id);
    });

    return slots.map((slot) => {
      const id = slot.pebbler.sessionId;
      const last = this.lastLefts.get(id);
      let hop = hops.get(id);
      if (last !== undefined && last !== slot.left) {
        const shift = last - slot.left;
        const h = this.held.get(id);
        if (h) this.held.set(id, { ...h, at: h.at + shift });
        for (const sub of slot.subagents) {
          const r = this.roams.get(sub.subagent.toolUseId);
          if (r) r.value = { ...r.value, x: r.value.x + shift };
        }
        if (hop) {
          hop = { ...hop, from: hop.from + shift, to: hop.to + shift };
          hops.set(id, hop);
        }
      }
      this.lastLefts.set(id, slot.left);

      const standing: Lane = { ...slot.lane, range: 0 };
      const hopState = hop ? clickHopAt(hop, clock) : undefined;
      let held = this.held.get(id);
      if (hopState && (hopState.phase !== 'done' || !held || held.spec.range === 0)) {
        held = { spec: standing, origin: slot.pebblerLeft, at: hopState.x };
      }
      const dragged = !!drag && drag.seed === id && drag.lifted;
      if (dragged) held = { spec: standing, origin: slot.pebblerLeft, at: drag!.left - slot.left };
      const isHeld = hovered === id || dragged || (!!hopState && hopState.phase !== 'done');

      let wc = this.walkClocks.get(id);
      if (!wc) {
        wc = { realMs: clock, walkMs: clock };
      } else if (clock > wc.realMs) {
        wc = { realMs: clock, walkMs: wc.walkMs + (clock - wc.realMs) * (hurrying.has(id) ? 2.5 : 1) };
      }
      this.walkClocks.set(id, wc);
      const h = wc.walkMs;

      const turn = bubbleTurn(this.lastTexts.get(id), slot.pebbler.bubble, id);
      this.lastTexts.set(id, slot.pebbler.bubble);
      if (turn !== undefined && held && !isHeld) held = turnWalk(held, turn, h);

      const result = holdWalk(held, isHeld ? standing : slot.lane, slot.pebblerLeft, h, slot.home);
      this.held.set(id, result.held);
      const y = slot.pebblerLeft + result.offset;
      this.extents.set(id, { left: slot.left + y, width: slot.pebblerWidth, walking: !isHeld && slot.lane.range > 0 });

      let heading: -1 | 1 | undefined;
      if (dragged) heading = drag!.heading;
      else if (hopState?.phase === 'move') heading = hop!.to > hop!.from ? 1 : hop!.to < hop!.from ? -1 : undefined;
      else heading = walkHeading(result.held, h);
      if (heading !== undefined) this.facings.set(id, heading);
      const facing = this.facings.get(id) ?? 1;

      const subagentsAt: number[] = [];
      const subagentsFacing: Array<-1 | 1> = [];
      for (const sub of slot.subagents) {
        const tid = sub.subagent.toolUseId;
        const lo = Math.max(slot.ground.from, y - slot.leash);
        const range = { lo, hi: Math.max(lo, Math.min(slot.ground.to - sub.width, y + slot.leash)) };
        const subTurn = bubbleTurn(this.lastTexts.get(tid), sub.subagent.bubble, tid);
        this.lastTexts.set(tid, sub.subagent.bubble);
        const prev = this.roams.get(tid);
        let roam: Roam;
        if (!prev) {
          const spawnX = Math.min(
            Math.max(y + Math.floor(sub.spawn * slot.leash + 0.5), slot.ground.from),
            Math.max(slot.ground.from, slot.ground.to - sub.width),
          );
          roam = roamStep({ x: spawnX, heading: sub.heading }, range, 0, 0);
        } else {
          roam = roamStep(prev.value, range, hovered === tid ? 0 : sub.speed, clock - prev.at);
          if (subTurn !== undefined) roam = { ...roam, heading: subTurn };
        }
        this.roams.set(tid, { value: roam, at: clock });
        subagentsAt.push(roam.x);
        subagentsFacing.push(roam.heading);
      }

      const jumpValue = this.settleStep(this.jumps, id, clock, () => ({ from: 0, target: 0, elapsedMs: D }), (s) =>
        result.jump !== 0 ? { from: settleValue(s, D) + result.jump, target: 0, elapsedMs: 0 } : s);
      const w = slot.pebblerWidth;
      const pebblerWidth = this.settleStep(this.widths, id, clock, () => ({ from: w, target: w, elapsedMs: D }), (s) =>
        s.target === w ? s : { from: settleValue(s, D), target: w, elapsedMs: 0 });

      const look = looks.get(id);
      const mood = drawnMood(look, dragged ? 'lifted' : hopState?.phase === 'move' ? 'hop-move' : hopState?.phase === 'wake' ? 'hop-wake' : null);

      return {
        slot, look, mood, pebblerAt: y + jumpValue, pebblerWidth,
        frame: Math.floor(clock / (look?.frameMs ?? 100)), subagentsAt, subagentsFacing, facing,
      };
    });
  }
}

const f1 = (n: number) => n.toFixed(1);

/** One leash per subagent, from the pebbler's centre to the subagent's, sagging a little. */
export function leashPath(fs: FrameSlot): string {
  const w = fs.pebblerWidth;
  const h = spriteHeight(w);
  const px = fs.pebblerAt + w / 2;
  const py = 140 - h / 2;
  return fs.slot.subagents.map((sub, i) => {
    const ax = fs.subagentsAt[i] + sub.width / 2;
    const ay = 140 - sub.height / 2;
    const cx = (px + ax) / 2;
    const cy = Math.min(138, Math.max(py, ay) + 2 + Math.abs(px - ax) * 0.16);
    return `M${f1(px)} ${f1(py)} Q${f1(cx)} ${f1(cy)} ${f1(ax)} ${f1(ay)}`;
  }).join(' ');
}
