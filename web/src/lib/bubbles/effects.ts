// Bubble text is drawn glyph by glyph: tags in a line become runs of effects,
// never markup, and dangerous words of a shell command get runs of their own.
import { charCells, chunkByCells, isLineBreak, whiteSpace } from './textLayout';

export type Motion = 'wave' | 'shake' | 'bounce' | 'tremble';
export type Mark = 'bold' | 'alarm';
export type Effect = Motion | Mark;
export type GlyphMood = 'still' | 'wave';

export interface Run {
  start: number;
  end: number;
  effect: Effect;
}

export interface Tagged {
  plain: string;
  runs: Run[];
}

export interface Glyph {
  char: string;
  index: number;
  effect: Motion | 'still';
  marks: Mark[];
}

export interface Group {
  glyphs: Glyph[];
  space: boolean;
  break: boolean;
}

const tagEffects: Array<[string, Effect, boolean]> = [];
for (const e of ['wave', 'shake', 'bounce', 'bold'] as const) {
  tagEffects.push([`<${e}>`, e, true], [`</${e}>`, e, false]);
}

export function parseTags(text: string, tags: boolean): Tagged {
  if (!tags) return { plain: text, runs: [] };
  let plain = '';
  let length = 0; // code points in plain so far
  const open: Array<{ effect: Effect; start: number }> = [];
  const runs: Run[] = [];
  let i = 0;
  while (i < text.length) {
    if (text[i] === '<') {
      const hit = tagEffects.find(([tag]) => text.startsWith(tag, i));
      if (hit) {
        const [tag, effect, opening] = hit;
        if (opening) {
          open.push({ effect, start: length });
          i += tag.length;
          continue;
        }
        let k = open.length - 1;
        while (k >= 0 && open[k].effect !== effect) k--;
        if (k >= 0) {
          const [o] = open.splice(k, 1);
          runs.push({ start: o.start, end: length, effect });
          i += tag.length;
          continue;
        }
        // a stray close stays text
      }
    }
    const ch = String.fromCodePoint(text.codePointAt(i)!);
    plain += ch;
    length += 1;
    i += ch.length;
  }
  for (const o of open) runs.push({ start: o.start, end: length, effect: o.effect });
  return { plain, runs: runs.filter((r) => r.end > r.start) };
}

const isMark = (e: Effect): e is Mark => e === 'bold' || e === 'alarm';

/**
 * Groups of a text, cut into words and pieces of words at `lineChars` cells.
 * With `wrap`, a forced break also stands wherever the text's measure (the
 * greedy cell count) starts a new line, so the drawn lines are the measured ones.
 */
export function layoutGlyphs(
  plain: string, runs: readonly Run[], mood: GlyphMood, lineChars = Infinity, breaks = false, wrap = false,
): Group[] {
  const motions = runs.filter((r) => !isMark(r.effect));
  const marks = runs.filter((r) => isMark(r.effect));
  const limit = Math.max(1, Math.floor(lineChars));
  const groups: Group[] = [];
  let word: Glyph[] = [];

  const finish = () => {
    if (word.length === 0) return;
    const chunks = chunkByCells(word, limit, (g) => charCells(g.char));
    chunks.forEach((glyphs, k) => groups.push({ glyphs, space: k === chunks.length - 1, break: false }));
    word = [];
  };

  const cps = Array.from(plain);
  for (let index = 0; index < cps.length; index++) {
    const ch = cps[index];
    if (breaks && isLineBreak(ch)) {
      if (ch === '\n' && cps[index - 1] === '\r') continue;
      finish();
      if (groups.length > 0) groups[groups.length - 1].space = false;
      groups.push({ glyphs: [], space: false, break: true });
      continue;
    }
    if (whiteSpace.test(ch)) {
      finish();
      continue;
    }
    let effect: Motion | 'still' = mood;
    let best = Infinity;
    for (const r of motions) {
      if (r.start <= index && index < r.end && r.end - r.start < best) {
        best = r.end - r.start;
        effect = r.effect as Motion;
      }
    }
    const on: Mark[] = [];
    for (const m of ['bold', 'alarm'] as const) {
      if (marks.some((r) => r.effect === m && r.start <= index && index < r.end)) on.push(m);
    }
    word.push({ char: ch, index, effect, marks: on });
  }
  finish();
  if (groups.length > 0) groups[groups.length - 1].space = false;
  return wrap && Number.isFinite(limit) ? wrapGroups(groups, limit) : groups;
}

const groupCells = (g: Group) => g.glyphs.reduce((n, x) => n + charCells(x.char), 0);

/** The line breaks of the text's measure: a word joins the line when it fits after one blank, and a cut word takes lines of its own. */
function wrapGroups(groups: Group[], perLine: number): Group[] {
  const out: Group[] = [];
  const breakLine = () => {
    out[out.length - 1].space = false;
    out.push({ glyphs: [], space: false, break: true });
  };
  let used = 0;
  for (let i = 0; i < groups.length; ) {
    if (groups[i].break) {
      out.push(groups[i++]);
      used = 0;
      continue;
    }
    // A word is its pieces up to the one followed by a blank, a break or the end.
    let j = i;
    while (!groups[j].space && j + 1 < groups.length && !groups[j + 1].break) j++;
    const word = groups.slice(i, j + 1);
    const cells = groupCells(word[0]);
    if (word.length === 1 && used > 0 && used + 1 + cells <= perLine) {
      out.push(word[0]);
      used += 1 + cells;
    } else {
      word.forEach((piece, k) => {
        if (k > 0 || used > 0) breakLine();
        out.push(piece);
      });
      used = groupCells(word[word.length - 1]);
    }
    i = j + 1;
  }
  return out;
}

// Letters of the scripts written right to left (Hebrew, Arabic, Syriac, Thaana, N'Ko and their kin).
const rightToLeft = /[\u0590-\u08ff\ufb1d-\ufdff\ufe70-\ufefc\u{10800}-\u{10fff}\u{1e800}-\u{1efff}]/u;

/**
 * True when a line holds right-to-left letters. Such a line draws its glyphs
 * inline, since the browser orders boxes drawn as blocks of their own as if
 * they had no direction, which reverses the letters of a right-to-left word.
 */
export function hasRightToLeft(groups: readonly Group[]): boolean {
  return groups.some((g) => g.glyphs.some((x) => rightToLeft.test(x.char)));
}

/** A line's words as drawn: the groups between breaks. */
export function glyphLines(groups: readonly Group[]): Group[][] {
  const lines: Group[][] = [[]];
  for (const g of groups) {
    if (g.break) lines.push([]);
    else lines[lines.length - 1].push(g);
  }
  return lines;
}

/**
 * The first `shown` lines, the last of them ending in "…" when lines are left
 * out (glyphs give way at its end so that it still fits `lineChars` cells).
 * The page clamps the lines itself: the browser's own line clamp counts the
 * lines inside glyphs drawn as boxes of their own, and so cuts a text with
 * moving glyphs lines too early.
 */
export function clampLines(lines: readonly Group[][], shown: number, lineChars = Infinity): Group[][] {
  const n = Math.max(1, Math.floor(shown));
  if (lines.length <= n) return lines as Group[][];
  const kept = lines.slice(0, n).map((l) => l.map((g) => ({ ...g, glyphs: [...g.glyphs] })));
  const last = kept[n - 1];
  const limit = Math.max(1, Math.floor(lineChars));
  const cells = () => last.reduce((c, g) => c + groupCells(g) + (g.space ? 1 : 0), 0);
  while (last.length > 0 && cells() + 1 > limit) {
    const g = last[last.length - 1];
    if (g.space) g.space = false;
    else g.glyphs.pop();
    if (g.glyphs.length === 0) last.pop();
  }
  if (last.length > 0) last[last.length - 1].space = false;
  // It types in after the glyph it follows.
  const before = last.at(-1)?.glyphs.at(-1);
  const ellipsis: Glyph = { char: '…', index: before ? before.index + 1 : 0, effect: 'still', marks: [] };
  if (last.length > 0) last[last.length - 1].glyphs.push(ellipsis);
  else last.push({ glyphs: [ellipsis], space: false, break: false });
  return kept;
}

/** A piece of a word as drawn: a run of still, unmarked glyphs as plain text, or one glyph of its own. */
export type Piece = { index: number; text: string } | { index: number; glyph: Glyph };

/**
 * Glyphs that neither move, carry marks nor type themselves in stay one text,
 * so the browser shapes and orders them as the script wants (Arabic joins,
 * right-to-left words read right to left).
 */
export function wordPieces(glyphs: readonly Glyph[], enter: boolean): Piece[] {
  const pieces: Piece[] = [];
  for (const glyph of glyphs) {
    // A wide glyph gets a box of its two cells: emoji faces draw a little wider than that.
    const plain = !enter && glyph.effect === 'still' && glyph.marks.length === 0 && charCells(glyph.char) === 1;
    const last = pieces[pieces.length - 1];
    if (plain && last && 'text' in last) last.text += glyph.char;
    else if (plain) pieces.push({ index: glyph.index, text: glyph.char });
    else pieces.push({ index: glyph.index, glyph });
  }
  return pieces;
}

export function typewriterDelay(index: number, count: number): number {
  return index * Math.min(40, 1500 / Math.max(count, 1));
}

export const dangerWords = ['rm', 'sudo', 'doas', 'dd', 'mkfs', 'chmod', 'shred', 'del', ':(){'];
export const dangerPairs: Array<[string, string]> = [['kubectl', 'delete'], ['drop', 'table'], ['drop', 'database']];
export const dangerTargets = ['/', '/*', '~', '~/', '~/*', '.git', 'main', 'master', 'production', 'prod'];
export const dangerFlags = ['--force', '--hard', '--no-preserve-root', '--recursive', '777', '0777'];
export const pipeShells = ['sh', 'bash', 'zsh'];

export interface CommandToken {
  start: number;
  core: string;
}

const leadTrim = new Set(['"', "'", '(']);
const tailTrim = new Set(['"', "'", ';', ',', ')']);

export function commandTokens(text: string): CommandToken[] {
  const tokens: CommandToken[] = [];
  const cps = Array.from(text);
  let i = 0;
  while (i < cps.length) {
    if (whiteSpace.test(cps[i])) { i++; continue; }
    let j = i;
    while (j < cps.length && !whiteSpace.test(cps[j])) j++;
    let a = i;
    let b = j;
    while (a < b && leadTrim.has(cps[a])) a++;
    while (b > a && tailTrim.has(cps[b - 1])) b--;
    if (b > a) tokens.push({ start: a, core: cps.slice(a, b).join('') });
    i = j;
  }
  return tokens;
}

const flagCluster = /^-[a-zA-Z]*[rRf][a-zA-Z]*$/;

export function isDangerFlag(core: string): boolean {
  return dangerFlags.includes(core) || core.startsWith('--force-with-lease') || flagCluster.test(core);
}

const len = (s: string) => Array.from(s).length;

export function dangerRuns(plain: string): Run[] {
  const tokens = commandTokens(plain);
  const runs: Run[] = [];
  const mark = (t: CommandToken, effects: Effect[], skip = 0) => {
    for (const effect of effects) runs.push({ start: t.start + skip, end: t.start + len(t.core), effect });
  };
  tokens.forEach((t, i) => {
    const next = tokens[i + 1];
    const lower = t.core.toLowerCase();
    if (next && dangerPairs.some(([a, b]) => a === lower && b === next.core.toLowerCase())) {
      mark(t, ['tremble', 'bold']);
      mark(next, ['tremble', 'bold']);
    } else if (dangerWords.includes(t.core) || t.core.startsWith('mkfs.')) {
      mark(t, ['tremble', 'bold']);
    } else if (isDangerFlag(t.core)) {
      mark(t, ['shake', 'bold']);
    } else if (t.core === '|') {
      const target = tokens.slice(i + 1).find((n) => n.core !== 'sudo' && n.core !== 'doas');
      if (target && pipeShells.includes(target.core)) {
        mark(t, ['shake', 'bold', 'alarm']);
        mark(target, ['shake', 'bold', 'alarm']);
      }
    } else if (dangerTargets.includes(t.core) || lower.includes('system32')) {
      mark(t, ['shake', 'bold', 'alarm']);
    } else if (t.core.includes('/dev/')) {
      mark(t, ['shake', 'bold', 'alarm'], len(t.core.slice(0, t.core.indexOf('/dev/'))));
    }
  });
  return runs;
}
