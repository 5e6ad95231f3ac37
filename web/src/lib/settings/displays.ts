// The display picker's arithmetic: names of screens, their fitted
// rectangles in the diagram, and keys two screens share.
import type { Display, Screen } from './types';

export const diagramWidth = 300;
export const diagramHeight = 136;

export function screenLabel(s: Screen): string {
  if (s.about && s.about.name) return s.about.name;
  if (s.display && s.display.name) return s.display.name;
  return `${s.width}×${s.height} display`;
}

export function screenDetails(s: Screen): string {
  const parts: string[] = [];
  if (s.about && s.about.maker) parts.push(s.about.maker);
  parts.push(`${s.width}×${s.height}`);
  if (s.about && s.about.refreshHz) parts.push(`${s.about.refreshHz} Hz`);
  if (s.about && s.about.id) parts.push(`ID ${s.about.id}`);
  return parts.filter((p) => p !== '').join(' · ');
}

export interface FittedRect {
  left: number;
  top: number;
  width: number;
  height: number;
}

export function fitScreens(screens: readonly Screen[]): FittedRect[] {
  if (screens.length === 0) return [];
  const minX = Math.min(...screens.map((s) => s.x));
  const minY = Math.min(...screens.map((s) => s.y));
  const maxX = Math.max(...screens.map((s) => s.x + s.width));
  const maxY = Math.max(...screens.map((s) => s.y + s.height));
  const bw = maxX - minX;
  const bh = maxY - minY;
  if (!(bw > 0) || !(bh > 0)) return [];
  const scale = Math.min(diagramWidth / bw, diagramHeight / bh);
  const ox = (diagramWidth - bw * scale) / 2;
  const oy = (diagramHeight - bh * scale) / 2;
  return screens.map((s) => ({
    left: ox + (s.x - minX) * scale,
    top: oy + (s.y - minY) * scale,
    width: s.width * scale,
    height: s.height * scale,
  }));
}

export function selectedIndex(screens: readonly Screen[], value: string | null): number {
  if (value === null) return -1;
  return screens.findIndex((s) => s.key === value);
}

/** Labels of the first screen of every key that two or more screens share, in order of first use. */
export function duplicateLabels(screens: readonly Screen[]): string[] {
  const seen = new Map<string, number>();
  for (const s of screens) seen.set(s.key, (seen.get(s.key) ?? 0) + 1);
  const out: string[] = [];
  const done = new Set<string>();
  for (const s of screens) {
    if ((seen.get(s.key) ?? 0) < 2 || done.has(s.key)) continue;
    done.add(s.key);
    out.push(screenLabel(s));
  }
  return out;
}

/** What a choice sends: never a display together with a clearing. */
export function screenChoice(screens: readonly Screen[], key: string | null): { cleared: boolean; display: Display | null } {
  if (key === null) return { cleared: true, display: null };
  return { cleared: false, display: screens.find((s) => s.key === key)?.display ?? null };
}
