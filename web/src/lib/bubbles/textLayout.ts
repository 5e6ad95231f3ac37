// Bubble and ask texts are sized by counting monospace cells, so every box is
// known before anything is drawn and the page never reads its own layout.

export interface Metrics {
  maxWidth: number;
  padX: number;
  padY: number;
  fontSize: number;
  advanceRatio: number;
  lineBreaks?: boolean;
  maxLines?: number;
}

export interface Box {
  width: number;
  lines: number;
  height: number;
  commandLines?: number;
}

export interface BubbleExtras {
  header?: string | null;
  tokens?: string | null;
  stats?: string | null;
  command?: string | null;
  commandLines?: number;
}

export const mainMetrics: Metrics = { maxWidth: 380, padX: 10, padY: 6, fontSize: 12, advanceRatio: 0.6 };
export const dreamMetrics: Metrics = { maxWidth: 380, padX: 16, padY: 10, fontSize: 12, advanceRatio: 0.6 };
export const subagentMetrics: Metrics = { maxWidth: 180, padX: 9, padY: 5, fontSize: 11, advanceRatio: 0.6 };
export const askMetrics: Metrics = { maxWidth: 460, padX: 14, padY: 10, fontSize: 13, advanceRatio: 0.6, lineBreaks: true };

/** Halves go towards +infinity, as everywhere on the overlay. */
export function roundHalfUp(x: number): number {
  return Math.floor(x + 0.5);
}

/** Ceiling that ignores binary noise such as 1.3 * 10 = 13.000000000000002. */
export function ceilPx(x: number): number {
  return Math.ceil(x - 1e-9);
}

export function lineHeight(m: Metrics): number {
  return roundHalfUp(1.3 * m.fontSize);
}

const zooms: Record<string, number> = { small: 1, medium: 1.15, big: 1.3, huge: 1.5 };

export function textZoom(size: string | null | undefined): number {
  return (size != null && Object.prototype.hasOwnProperty.call(zooms, size)) ? zooms[size] : 1;
}

export function defaultAdvance(m: Metrics): number {
  return m.fontSize * m.advanceRatio;
}

const sample = 'abcdefghijklmnopqrstuvwxyz0123456789 /.-_';

/** How a text is drawn: dream lines are italic, and every bubble at its zoom. */
export interface AdvanceStyle {
  italic?: boolean;
  zoom?: number;
  /** 500 unless told: the weight texts are drawn in; ask buttons are 700. */
  weight?: number;
}

/**
 * The unzoomed advance that a text drawn at `zoom` takes per cell. Each glyph
 * is a box of its own, which the page lays out in 1/64 px, rounded up; and
 * hinting gives the font at a zoomed size its own whole-pixel widths, so the
 * advance of one size times the zoom is not what the zoomed text takes.
 */
export function cellAdvance(measured: number, zoom = 1): number {
  return Math.ceil(measured * 64 - 1e-6) / 64 / zoom;
}

/** The page's monospace stack as the canvas names it. */
function monoStack(): string {
  return getComputedStyle(document.documentElement).getPropertyValue('--pebblers-mono').trim() || 'monospace';
}

function canvasContext(): CanvasRenderingContext2D | null {
  return document.createElement('canvas').getContext('2d');
}

function advanceOn(ctx: CanvasRenderingContext2D, stack: string, m: Metrics, style: AdvanceStyle): number | undefined {
  const zoom = style.zoom ?? 1;
  ctx.font = `${style.italic ? 'italic ' : ''}${style.weight ?? 500} ${m.fontSize * zoom}px ${stack}`;
  const w = ctx.measureText(sample).width / sample.length;
  return Number.isFinite(w) && w > 0 ? cellAdvance(w, zoom) : undefined;
}

/** Width of one character of the page's monospace stack as drawn in `style`, or undefined without a canvas. */
export function measureAdvance(m: Metrics, style: AdvanceStyle = {}): number | undefined {
  if (typeof document === 'undefined') return undefined;
  try {
    const ctx = canvasContext();
    return ctx ? advanceOn(ctx, monoStack(), m, style) : undefined;
  } catch {
    return undefined;
  }
}

/**
 * The kinds of text that are drawn differently: upright at 12 px, upright at
 * 11 px, italic at 12 px; an ask panel's text at 13 px, its button labels at
 * 13 px bold and its option descriptions at 11 px. Hinting gives each size
 * its own whole-pixel advance, so none is the other scaled.
 */
export type AdvanceKind = 'main' | 'subagent' | 'dream' | 'ask' | 'askLabel' | 'askDescription';

/** Measured advances by kind and zoom, keyed "{kind}@{zoom}". */
export type Advances = ReadonlyMap<string, number>;

const advanceKinds: Array<[AdvanceKind, Metrics, AdvanceStyle]> = [
  ['main', mainMetrics, {}],
  ['subagent', subagentMetrics, {}],
  ['dream', dreamMetrics, { italic: true }],
  ['ask', askMetrics, {}],
  ['askLabel', askMetrics, { weight: 700 }],
  ['askDescription', subagentMetrics, {}],
];

/** Every kind at every text size, measured once per shelf (and again once the fonts are in), on one canvas. */
export function measureAdvances(): Map<string, number> {
  const out = new Map<string, number>();
  if (typeof document === 'undefined') return out;
  let ctx: CanvasRenderingContext2D | null;
  let stack: string;
  try {
    ctx = canvasContext();
    if (!ctx) return out;
    stack = monoStack();
  } catch {
    return out;
  }
  for (const zoom of new Set(Object.values(zooms))) {
    for (const [kind, m, style] of advanceKinds) {
      let a: number | undefined;
      try {
        a = advanceOn(ctx, stack, m, { ...style, zoom });
      } catch {
        a = undefined;
      }
      if (a !== undefined) out.set(`${kind}@${zoom}`, a);
    }
  }
  return out;
}

/** Whether two measures hold the same advances (then nothing needs laying out again). */
export function sameAdvances(a: Advances, b: Advances): boolean {
  if (a.size !== b.size) return false;
  for (const [key, value] of a) if (b.get(key) !== value) return false;
  return true;
}

export function advanceOf(advances: Advances | undefined, kind: AdvanceKind, zoom: number): number | undefined {
  return advances?.get(`${kind}@${zoom}`);
}

const wideRanges: Array<[number, number]> = [
  [0x1100, 0x115f], [0x231a, 0x231b], [0x2329, 0x232a], [0x2e80, 0x303e], [0x3041, 0x33ff],
  [0x3400, 0x4dbf], [0x4e00, 0x9fff], [0xa000, 0xa4cf], [0xa960, 0xa97f], [0xac00, 0xd7a3],
  [0xf900, 0xfaff], [0xfe10, 0xfe19], [0xfe30, 0xfe6f], [0xff00, 0xff60], [0xffe0, 0xffe6],
  [0x1b000, 0x1b2ff], [0x1f200, 0x1f2ff], [0x20000, 0x2fffd], [0x30000, 0x3fffd],
];
const pictographic = /\p{Extended_Pictographic}/u;

export function charCells(ch: string): number {
  const cp = ch.codePointAt(0) ?? 0;
  for (const [lo, hi] of wideRanges) if (cp >= lo && cp <= hi) return 2;
  return pictographic.test(ch) ? 2 : 1;
}

export function textCells(text: string): number {
  let n = 0;
  for (const ch of text) n += charCells(ch);
  return n;
}

const breakChars = new Set(['\n', '\r', '\v', '\f', '\u0085', '\u2028', '\u2029']);

export function isLineBreak(ch: string): boolean {
  return breakChars.has(ch);
}

export function splitLines(text: string): string[] {
  const lines: string[] = [];
  let cur = '';
  const cps = Array.from(text);
  for (let i = 0; i < cps.length; i++) {
    const ch = cps[i];
    if (!breakChars.has(ch)) { cur += ch; continue; }
    if (ch === '\r' && cps[i + 1] === '\n') i++;
    lines.push(cur);
    cur = '';
  }
  lines.push(cur);
  return lines;
}

/** Unicode white space (U+0085 included, which the JS \s class leaves out). */
export const whiteSpace = /\p{White_Space}/u;
const whiteRuns = /\p{White_Space}+/u;

export function chunkByCells<T>(items: readonly T[], limit: number, cellsOf: (item: T) => number): T[][] {
  const chunks: T[][] = [];
  let cur: T[] = [];
  let used = 0;
  for (const item of items) {
    const c = cellsOf(item);
    if (cur.length > 0 && used + c > limit) {
      chunks.push(cur);
      cur = [];
      used = 0;
    }
    cur.push(item);
    used += c;
  }
  if (cur.length > 0) chunks.push(cur);
  return chunks;
}

export function countLines(text: string, perLine: number, breaks = false): number {
  if (breaks) {
    let sum = 0;
    for (const line of splitLines(text)) sum += countLines(line, perLine, false);
    return sum;
  }
  let lines = 1;
  let used = 0;
  for (const word of text.split(whiteRuns)) {
    if (word === '') continue;
    const c = textCells(word);
    if (used > 0 && used + 1 + c <= perLine) {
      used += 1 + c;
      continue;
    }
    if (used > 0) lines += 1;
    if (c <= perLine) {
      used = c;
    } else {
      const chunks = chunkByCells(Array.from(word), perLine, charCells);
      lines += chunks.length - 1;
      used = textCells(chunks[chunks.length - 1].join(''));
    }
  }
  return lines;
}

export function charsPerLine(m: Metrics, advance: number): number {
  return Math.max(1, Math.floor((m.maxWidth - 2 * m.padX) / advance));
}

export function commandCharsPerLine(m: Metrics, advance: number): number {
  return charsPerLine(m, (advance * 9) / m.fontSize);
}

function present(s: string | null | undefined): s is string {
  return s != null && s !== '';
}

export function measureBubble(text: string, m: Metrics, advance: number = defaultAdvance(m), extras: BubbleExtras = {}): Box {
  const lines = m.lineBreaks ? splitLines(text) : [text];
  let widest = 0;
  for (const line of lines) widest = Math.max(widest, textCells(line));
  const natural = ceilPx(widest * advance) + 2 * m.padX;
  const textLines = natural <= m.maxWidth && lines.length === 1
    ? 1
    : Math.min(m.maxLines ?? 2, Math.max(2, countLines(text, charsPerLine(m, advance), m.lineBreaks ?? false)));
  const head = [extras.header, extras.tokens].filter(present).join('  ');
  const secondary = (s: string | null | undefined, z: number) =>
    present(s) ? ceilPx((textCells(s) * advance * z) / m.fontSize) + 2 * m.padX : 0;
  const commandLines = extras.command == null
    ? 0
    : Math.min(extras.commandLines ?? 1, countLines(extras.command, commandCharsPerLine(m, advance)));
  const width = Math.min(
    Math.max(natural, secondary(head, 9), secondary(extras.stats, 10), secondary(extras.command, 9)),
    m.maxWidth,
  );
  const height = 2 * m.padY + textLines * lineHeight(m) + (head !== '' ? 12 : 0) + (present(extras.stats) ? 13 : 0) + 12 * commandLines;
  return { width, lines: textLines, height };
}

/** Lets a bubble that shows a dangerous command grow to the room above its owner. */
export function fitBubble(text: string, m: Metrics, advance: number = defaultAdvance(m), extras: BubbleExtras = {}, maxHeight = Infinity): Box {
  const commandMode = extras.command != null;
  for (let k = 20; ; k--) {
    const box = commandMode
      ? measureBubble(text, m, advance, { ...extras, commandLines: k })
      : measureBubble(text, { ...m, maxLines: k }, advance, { ...extras, commandLines: 1 });
    if (box.height <= maxHeight || k <= 2) return { ...box, commandLines: commandMode ? k : 1 };
  }
}

export function zoomBox<B extends { width: number; height: number }>(box: B, zoom: number): B {
  return { ...box, width: ceilPx(box.width * zoom), height: ceilPx(box.height * zoom) };
}

export function formatCount(n: number): string {
  if (n < 1000) return String(Math.max(0, roundHalfUp(n)));
  const [v, unit] = n < 999_500 ? [n / 1000, 'k'] : [n / 1_000_000, 'M'];
  const shown = v < 10 ? roundHalfUp(v * 10) / 10 : roundHalfUp(v);
  return `${shown}${unit}`;
}

export function tokensText(tokens: number | null | undefined, limit: number | null | undefined): string | undefined {
  if (tokens == null) return undefined;
  const base = formatCount(tokens);
  return limit ? `${base} (${roundHalfUp((tokens / limit) * 100)}%)` : base;
}

export function contextShareOf(tokens: number | null | undefined, limit: number | null | undefined): number | undefined {
  return tokens == null || !limit ? undefined : tokens / limit;
}

export interface Stats {
  added: string;
  removed: string;
  text: string;
}

export function statsText(added: number, removed: number): Stats | undefined {
  if (!added && !removed) return undefined;
  return { added: `+${added}`, removed: `-${removed}`, text: `+${added} -${removed}` };
}
