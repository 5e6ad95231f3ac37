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

export function layoutGlyphs(plain: string, runs: readonly Run[], mood: GlyphMood, lineChars = Infinity, breaks = false): Group[] {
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
  return groups;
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
