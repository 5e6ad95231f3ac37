// Colour constants and helpers shared by the pages. None of them throws.

export const palette: ReadonlyArray<{ color: string; name: string }> = [
  { color: '#D97757', name: 'Clay' },
  { color: '#5E9E96', name: 'Teal' },
  { color: '#9A86C6', name: 'Lavender' },
  { color: '#C9A74A', name: 'Mustard' },
  { color: '#D46A8C', name: 'Rose' },
  { color: '#7C9BC9', name: 'Sky' },
];
export const paletteColors: ReadonlyArray<string> = palette.map((p) => p.color);

export const darkInk = '#141413';
export const lightInk = '#FAF9F5';
export const fallbackColor = '#5a3a2c';

export const contextStops: ReadonlyArray<number> = [0, 0.4, 0.8, 1];
const contextOnLight = ['#2F7D5B', '#9A7400', '#B0493C', '#7A3FB0'];
const contextOnDark = ['#7FCBA4', '#F2C94C', '#EE9A8E', '#C3A0F0'];

export type Rgb = [number, number, number];

/** Reads like parseInt(rest, 16) after the first "#": sign, "0x" and trailing junk allowed. */
export function parseHex(color: string): Rgb | null {
  const n = parseInt(String(color).replace('#', ''), 16);
  if (Number.isNaN(n)) return null;
  const v = n >>> 0; // low 32 bits, like a bit operation on the integer
  return [(v >>> 16) & 255, (v >>> 8) & 255, v & 255];
}

/** Rounds halves upwards; no clamping, so out-of-range channels stay visible. */
export function toHex(channels: ReadonlyArray<number>): string {
  return '#' + channels.map((c) => Math.floor(c + 0.5).toString(16).padStart(2, '0')).join('');
}

export function darken(color: string, f: number): string {
  const c = parseHex(color);
  return c ? toHex(c.map((x) => x * f)) : fallbackColor;
}

export function lighten(color: string, f: number): string {
  const c = parseHex(color);
  return c ? toHex(c.map((x) => x + (255 - x) * f)) : fallbackColor;
}

export function linearChannel(c: number): number {
  const t = c / 255;
  return t <= 0.04045 ? t / 12.92 : Math.pow((t + 0.055) / 1.055, 2.4);
}

function luminance(background: string): number {
  const [r, g, b] = parseHex(background) ?? (parseHex(fallbackColor) as Rgb);
  return 0.2126 * linearChannel(r) + 0.7152 * linearChannel(g) + 0.0722 * linearChannel(b);
}

/** The ink with the larger contrast against the background; a tie goes to dark. */
export function inkFor(background: string): string {
  const l = luminance(background);
  return (l + 0.05) / 0.05 >= 1.05 / (l + 0.05) ? darkInk : lightInk;
}

export function normalizeHex(text: string): string | null {
  let s = String(text).trim();
  if (s.startsWith('#')) s = s.slice(1);
  if (/^[0-9a-fA-F]{3}$/.test(s)) s = s.replace(/./g, (d) => d + d);
  return /^[0-9a-fA-F]{6}$/.test(s) ? '#' + s.toUpperCase() : null;
}

export function hexToHsv(color: string): { h: number; s: number; v: number } {
  const [r, g, b] = (parseHex(color) ?? [0, 0, 0]).map((c) => c / 255);
  const max = Math.max(r, g, b);
  const d = max - Math.min(r, g, b);
  let h = 0;
  if (d > 0) {
    if (max === r) h = ((g - b) / d) % 6;
    else if (max === g) h = (b - r) / d + 2;
    else h = (r - g) / d + 4;
    h = (h * 60 + 360) % 360;
  }
  return { h, s: max === 0 ? 0 : d / max, v: max };
}

export function hsvToHex(h: number, s: number, v: number): string {
  const hh = ((h % 360) + 360) % 360;
  const c = v * s;
  const x = c * (1 - Math.abs(((hh / 60) % 2) - 1));
  let rgb: Rgb;
  if (hh < 60) rgb = [c, x, 0];
  else if (hh < 120) rgb = [x, c, 0];
  else if (hh < 180) rgb = [0, c, x];
  else if (hh < 240) rgb = [0, x, c];
  else if (hh < 300) rgb = [x, 0, c];
  else rgb = [c, 0, x];
  const m = v - c;
  return toHex(rgb.map((k) => (k + m) * 255)).toUpperCase();
}

export function diffColors(background: string): { added: string; removed: string } {
  return inkFor(background) === darkInk
    ? { added: '#2F7D5B', removed: '#B0493C' }
    : { added: '#7FCBA4', removed: '#EE9A8E' };
}

export function contextColor(share: number, background: string): string {
  const table = inkFor(background) === darkInk ? contextOnLight : contextOnDark;
  const r = Math.min(1, Math.max(0, share));
  let i = contextStops.findIndex((s) => s >= r);
  if (i < 1) i = 1;
  const t = (r - contextStops[i - 1]) / (contextStops[i] - contextStops[i - 1]);
  const a = parseHex(table[i - 1]) as Rgb;
  const b = parseHex(table[i]) as Rgb;
  return toHex(a.map((x, k) => x + (b[k] - x) * t));
}
