// Where each session stands on the shelf: a pure function of the entries and
// the shelf's width, recomputed whenever either changes.
import { hashUnit } from '../hash';
import type { Family, SessionView, Size, SubagentView } from './types';
import { roundHalfUp } from '../bubbles/textLayout';
import { spriteHeight } from '../sprites/draw';

export const slotHeight = 140;
export const sizeWidths: Record<Size, number> = { S: 54, M: 72, L: 90 };
const familySizes: Record<Family, number> = { haiku: 36, sonnet: 54, opus: 72, fable: 90 };
const familyPaces: Record<Family, number> = { haiku: 3, sonnet: 2.5, opus: 2, fable: 1.5 };

export { spriteHeight };

export function sizeWidth(size: string): number {
  return size === 'S' || size === 'M' || size === 'L' ? sizeWidths[size] : sizeWidths.M;
}

export function stepSize(size: Size, n: number): Size {
  let s = size;
  for (let i = 0; i < n; i++) s = s === 'L' ? 'M' : 'S';
  return s;
}

export function subagentSize(family: Family, sizeByModel: boolean, size: Size): { width: number; height: number } {
  const f = sizeByModel ? familySizes[family] ?? 54 : 54;
  const width = roundHalfUp((f * sizeWidth(size)) / 72);
  return { width, height: spriteHeight(width) };
}

export function subagentPace(family: Family, toolUseId: string): number {
  return (familyPaces[family] ?? 2.5) + (hashUnit(`${toolUseId}:pace`) * 2 - 1) * 0.25;
}

export interface Lane {
  range: number;
  periodMs: number;
  phaseMs: number;
}

export function walkingLane(range: number, sessionId: string): Lane {
  const r = Math.max(0, range);
  const periodMs = Math.max(1600, (2 * r * 1000) / 26);
  return { range: r, periodMs, phaseMs: hashUnit(sessionId) * periodMs };
}

export interface SlotSubagent {
  subagent: SubagentView;
  spawn: number;
  width: number;
  height: number;
  speed: number;
  heading: -1 | 1;
}

export interface Slot {
  pebbler: SessionView;
  size: Size;
  width: number;
  left: number;
  pebblerWidth: number;
  ground: { from: number; to: number };
  pebblerLeft: number;
  home: number;
  lane: Lane;
  leash: number;
  subagents: SlotSubagent[];
}

export interface ShelfLayout {
  slots: Slot[];
  hiddenPebblers: number;
  chipLeft: number | null;
}

export function chipHeadroom(entry: { hiddenSubagents: number }): number {
  return entry.hiddenSubagents > 0 ? 26 : 0;
}

const asSize = (s: string): Size => (s === 'S' || s === 'M' || s === 'L' ? s : 'M');

function buildSlot(entry: SessionView, size: Size, s: number, left: number, ground: { from: number; to: number }): Slot {
  const pebblerWidth = sizeWidths[size];
  const groundWidth = Math.max(0, ground.to - ground.from);
  const leash = entry.subagents.length === 0 ? 0 : Math.max(24, roundHalfUp(groundWidth * 0.2));
  const range = entry.state === 'working' ? Math.max(0, groundWidth - pebblerWidth) : 0;
  return {
    pebbler: entry,
    size,
    width: s,
    left,
    pebblerWidth,
    ground,
    pebblerLeft: ground.from,
    home: roundHalfUp(hashUnit(`${entry.sessionId}:home`) * Math.max(0, s - pebblerWidth)),
    lane: walkingLane(range, entry.sessionId),
    leash,
    subagents: entry.subagents.map((sub) => ({
      subagent: sub,
      spawn: hashUnit(`${sub.toolUseId}:spawn`) * 2 - 1,
      ...subagentSize(sub.family, entry.appearance.sizeByModel, size),
      speed: sub.state === 'running' ? 26 * subagentPace(sub.family, sub.toolUseId) : 0,
      heading: hashUnit(`${sub.toolUseId}:heading`) < 0.5 ? -1 : 1,
    })),
  };
}

export function layoutShelf(entries: readonly SessionView[], W: number): ShelfLayout {
  const candidates = entries.filter((e) => e.state !== 'gone');
  if (candidates.length === 0) return { slots: [], hiddenPebblers: 0, chipLeft: null };
  const available = (k: number) => W - 32 - (k < candidates.length ? 64 : 0);
  let shown = 1;
  let steps = 2;
  let s = Math.floor(available(1));
  for (let k = candidates.length; k >= 1; k--) {
    const width = Math.floor(available(k) / k);
    const n = [0, 1, 2].find((n) =>
      candidates.slice(0, k).every((e) => sizeWidths[stepSize(asSize(e.appearance.size), n)] <= width));
    if (n !== undefined || k === 1) {
      shown = k;
      steps = n ?? 2;
      s = width;
      break;
    }
  }
  const R = W - 16;
  const L = R - s * shown;
  const slots = candidates.slice(0, shown).map((entry, i) => {
    const left = R - (i + 1) * s;
    return buildSlot(entry, stepSize(asSize(entry.appearance.size), steps), s, left, { from: L - left, to: R - left });
  });
  const hiddenPebblers = candidates.length - shown;
  return { slots, hiddenPebblers, chipLeft: hiddenPebblers > 0 ? L - 24 - 40 : null };
}
