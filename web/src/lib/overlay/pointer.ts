// Clicks, drags and the context menu rows of a pebbler, as plain functions the
// shelf calls from its event handlers.
import type { SessionView } from './types';

export const hopSpeed = 130; // px per second
export const wakeMs = 500;
export const liftPx = 4;

export interface ClickHop {
  from: number;
  to: number;
  startMs: number;
  wakeMs: number;
  moveMs: number;
}

export type HopPhase = 'wake' | 'move' | 'done';

function easeInOutCubic(p: number): number {
  return p < 0.5 ? 4 * p * p * p : 1 - Math.pow(-2 * p + 2, 3) / 2;
}

export function clickHopAt(hop: ClickHop, t: number): { x: number; phase: HopPhase } {
  const e = t - hop.startMs - hop.wakeMs;
  if (e < 0) return { x: hop.from, phase: 'wake' };
  if (e >= hop.moveMs) return { x: hop.to, phase: 'done' };
  return { x: hop.from + (hop.to - hop.from) * easeInOutCubic(e / hop.moveMs), phase: 'move' };
}

/** No hop for a pebbler on its way out, nor for one pestering to be looked at. */
export function hopAllowed(state: string, mood: string | undefined): boolean {
  if (state === 'leaving' || state === 'gone') return false;
  return !(state === 'done' && mood === 'alert');
}

export interface HopPlan {
  from: number;
  width: number;
  ground: { from: number; to: number };
  /** The click's x in the shelf, or null for a keyboard click. */
  pointerX: number | null;
  /** The pebbler's drawn left edge in the shelf. */
  drawnLeft: number;
  asleep: boolean;
  now: number;
  reduced: boolean;
  random: () => number;
}

export function planClickHop(p: HopPlan): ClickHop {
  let dir: -1 | 1;
  if (p.pointerX === null) dir = p.random() < 0.5 ? -1 : 1;
  else dir = p.pointerX - p.drawnLeft >= p.width / 2 ? -1 : 1;
  const lo = p.ground.from;
  const hi = Math.max(lo, p.ground.to - p.width);
  const d = p.width * (2 + 2 * p.random());
  const ahead = dir < 0 ? p.from - lo : hi - p.from;
  const behind = dir < 0 ? hi - p.from : p.from - lo;
  if (ahead < d && behind > ahead) dir = dir < 0 ? 1 : -1;
  const to = Math.min(hi, Math.max(lo, p.from + dir * d));
  if (p.reduced) return { from: p.from, to, startMs: p.now, wakeMs: 0, moveMs: 0 };
  return { from: p.from, to, startMs: p.now, wakeMs: p.asleep ? wakeMs : 0, moveMs: (Math.abs(to - p.from) * 1000) / hopSpeed };
}

export interface Drag {
  seed: string;
  pointerId: number;
  grab: number;
  startX: number;
  left: number;
  lifted: boolean;
  heading: -1 | 1;
}

export function startDrag(seed: string, pointerId: number, clientX: number, left: number): Drag {
  return { seed, pointerId, grab: clientX - left, startX: clientX, left, lifted: false, heading: 1 };
}

/** The drag after the pointer moved to clientX over a ground [from, to) in shelf coordinates. */
export function moveDrag(drag: Drag, clientX: number, from: number, to: number, width: number): Drag {
  if (!drag.lifted && Math.abs(clientX - drag.startX) < liftPx) return drag;
  const left = Math.min(Math.max(from, to - width), Math.max(from, clientX - drag.grab));
  const heading = left === drag.left ? drag.heading : left > drag.left ? 1 : -1;
  return { ...drag, lifted: true, left, heading };
}

export type MenuRow = { kind: 'info'; text: string } | { kind: 'separator' } | { kind: 'dismiss'; text: 'Dismiss' };

export function menuRows(e: Pick<SessionView, 'sessionId' | 'project' | 'cwd' | 'configDir' | 'claudePid'>): MenuRow[] {
  return [
    { kind: 'info', text: e.project !== '' ? e.project : `Session ${e.sessionId}` },
    { kind: 'info', text: e.cwd },
    { kind: 'info', text: `Setup ${e.configDir}` },
    { kind: 'info', text: e.claudePid != null ? `PID ${e.claudePid}` : 'PID unknown' },
    { kind: 'separator' },
    { kind: 'dismiss', text: 'Dismiss' },
  ];
}
