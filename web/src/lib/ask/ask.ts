// What an ask panel shows and what a press on it sends. An Allow is offered only
// when the whole call can be seen, unless the user accepts unseen calls; the
// page itself never answers "allowUnseen".
import {
  advanceOf, askMetrics, ceilPx, charsPerLine, countLines, measureBubble, textCells, type Advances,
} from '../bubbles/textLayout';

export interface AskOption {
  label: string;
  description?: string;
}

export interface AskQuestion {
  question: string;
  header: string;
  options: AskOption[];
  multiSelect: boolean;
}

export interface Ask {
  id: number;
  tool: string;
  text: string;
  danger: boolean;
  allowable: boolean;
  allowUnseen: boolean;
  questions: AskQuestion[];
  fromSubagent: boolean;
}

export interface Progress {
  picks: number[][];
  ticked: number[];
}

export const emptyProgress: Progress = Object.freeze({ picks: [], ticked: [] }) as Progress;

export type AskButton =
  | { kind: 'allow'; label: 'Allow' }
  | { kind: 'deny'; label: 'Deny' }
  | { kind: 'option'; label: string; description?: string; index: number; toggle: boolean; ticked: boolean }
  | { kind: 'send'; label: 'Send' | 'Next'; ready: boolean };

export interface AskFace {
  header: string;
  text: string;
  rows: AskButton[][];
}

export type Reply =
  | { decision: 'allow' }
  | { decision: 'deny' }
  | { decision: 'answer'; answers: number[][] };

const allow: AskButton = { kind: 'allow', label: 'Allow' };
const deny: AskButton = { kind: 'deny', label: 'Deny' };

export function currentQuestion(ask: Ask, progress: Progress): AskQuestion | undefined {
  return ask.questions[progress.picks.length];
}

export function reviewFace(text: string): AskFace {
  return { header: 'Review in the terminal', text, rows: [[deny]] };
}

export function askFace(ask: Ask, progress: Progress, review = false): AskFace {
  const q = currentQuestion(ask, progress);
  if (q) {
    const n = ask.questions.length;
    const header = n > 1 ? `${q.header} · ${progress.picks.length + 1}/${n}` : q.header;
    const rows: AskButton[][] = q.options.map((o, index) => {
      const b: AskButton = { kind: 'option', label: o.label, index, toggle: q.multiSelect, ticked: progress.ticked.includes(index) };
      if (o.description) b.description = o.description;
      return [b];
    });
    if (q.multiSelect) {
      const last = progress.picks.length + 1 >= n;
      rows.push([{ kind: 'send', label: last ? 'Send' : 'Next', ready: progress.ticked.length > 0 }]);
    }
    return { header, text: q.question, rows };
  }
  if (ask.tool === 'AskUserQuestion') return { header: 'Answer in the terminal', text: ask.text, rows: [] };
  if (!ask.allowUnseen && (!ask.allowable || review)) return reviewFace(ask.text);
  const agent = ask.fromSubagent ? 'Subagent' : 'Claude';
  return { header: `${agent} wants to use ${ask.tool}`, text: ask.text, rows: [[allow, deny]] };
}

const hasAllow = (face: AskFace) => face.rows.some((r) => r.some((b) => b.kind === 'allow'));

export function hideUnseenAllow(face: AskFace, allowUnseen: boolean): AskFace {
  return hasAllow(face) && !allowUnseen ? reviewFace(face.text) : face;
}

/**
 * Advances of the panel's faces as drawn: its text at 13 px, the button labels
 * at 13 px bold, option descriptions at 11 px. A bare number is the 12 px
 * advance, scaled when nothing better was measured.
 */
export interface AskAdvances {
  text: number;
  label: number;
  description: number;
}

export type AskAdvance = number | AskAdvances;

function advancesOf(a: AskAdvance): AskAdvances {
  return typeof a === 'number' ? { text: (a * 13) / 12, label: (a * 13) / 12, description: (a * 11) / 12 } : a;
}

/** The panel's advances at a zoom as the page measured them; those missing come from the 12 px advance. */
export function askAdvances(advances: Advances | undefined, zoom: number, advance12: number): AskAdvances {
  const scaled = advancesOf(advance12);
  return {
    text: advanceOf(advances, 'ask', zoom) ?? scaled.text,
    label: advanceOf(advances, 'askLabel', zoom) ?? scaled.label,
    description: advanceOf(advances, 'askDescription', zoom) ?? scaled.description,
  };
}

export function askLineChars(advance: AskAdvance): number {
  return charsPerLine(askMetrics, advancesOf(advance).text);
}

export interface AskBox {
  width: number;
  lines: number;
  height: number;
}

const buttonText = (b: AskButton) => (b.kind === 'option' && b.toggle ? `✓ ${b.label}` : b.label);

export function measureAsk(face: AskFace, advance: AskAdvance, more: string | undefined, maxHeight = Infinity): AskBox {
  const { text: a13, label: aLabel, description: a11 } = advancesOf(advance);
  const buttonWidth = (b: AskButton) => {
    const w = ceilPx(textCells(buttonText(b)) * aLabel) + 27;
    return b.kind === 'option' && b.description ? Math.max(w, ceilPx(textCells(b.description) * a11) + 27) : w;
  };
  let widest = 0;
  for (const row of face.rows) {
    const w = row.reduce((sum, b) => sum + buttonWidth(b), 0) + 8 * (row.length - 1) + 28;
    widest = Math.max(widest, w);
  }
  const w0 = Math.min(Math.max(200, widest), 460);
  const rowsHeight = (w: number) => {
    const c = w - 55;
    let total = 0;
    for (const row of face.rows) {
      const only = row.length === 1 && row[0].kind === 'option' ? row[0] : undefined;
      const labelLines = only ? countLines(buttonText(only), Math.max(1, Math.floor(c / aLabel))) : 1;
      if (only?.kind === 'option' && only.description) {
        total += 40 + 17 * (labelLines - 1) + 14 * Math.min(3, countLines(only.description, Math.max(1, Math.floor(c / a11))));
      } else {
        total += 33 + 17 * (labelLines - 1);
      }
    }
    return total;
  };
  const chrome = 20 + (face.header !== '' || (more ?? '') !== '' ? 12 : 0);
  const allowed = maxHeight === Infinity
    ? 20
    : Math.min(20, Math.max(2, Math.floor((maxHeight - rowsHeight(w0) - chrome) / 17)));
  const text = measureBubble(face.text, { ...askMetrics, maxLines: allowed }, a13, { header: face.header, tokens: more });
  const width = Math.min(Math.max(w0, text.width), 460);
  return { width, lines: text.lines, height: text.height + rowsHeight(width) };
}

export function fitAsk(ask: Ask, progress: Progress, advance: AskAdvance, more: string | undefined, maxHeight = Infinity): { face: AskFace; box: AskBox } {
  const face = askFace(ask, progress);
  const box = measureAsk(face, advance, more, maxHeight);
  if (hasAllow(face) && !ask.allowUnseen && countLines(face.text, askLineChars(advance), true) > box.lines) {
    const review = askFace(ask, progress, true);
    return { face: review, box: measureAsk(review, advance, more, maxHeight) };
  }
  return { face, box };
}

export function askSignature(ask: Ask, progress: Progress, face: AskFace): string {
  return JSON.stringify([ask.id, progress.picks.length, face.header, face.rows.map((r) => r.map((b) => `${b.kind}:${b.label}`).join(','))]);
}

export type PressResult = { reply: Reply } | { progress: Progress };

export function pressAskButton(ask: Ask, progress: Progress, button: AskButton): PressResult {
  const finish = (picks: number[][]): PressResult =>
    picks.length === ask.questions.length
      ? { reply: { decision: 'answer', answers: picks } }
      : { progress: { picks, ticked: [] } };
  switch (button.kind) {
    case 'allow':
      return { reply: { decision: 'allow' } };
    case 'deny':
      return { reply: { decision: 'deny' } };
    case 'option': {
      const q = currentQuestion(ask, progress);
      if (!q) return { progress };
      if (!q.multiSelect) return finish([...progress.picks, [button.index]]);
      const ticked = progress.ticked.includes(button.index)
        ? progress.ticked.filter((i) => i !== button.index)
        : [...progress.ticked, button.index].sort((a, b) => a - b);
      return { progress: { picks: progress.picks, ticked } };
    }
    case 'send':
      if (progress.ticked.length === 0) return { progress };
      return finish([...progress.picks, progress.ticked]);
  }
}

export function moreAsksText(n: number): string | undefined {
  return n > 0 ? `+${n} more` : undefined;
}

/** A press counts only once the panel has shown the same buttons in the same place for 400 ms. */
export class PressGuard {
  static readonly holdMs = 400;
  static readonly slackPx = 4;
  private entries = new Map<string, { signature: string; left: number; bottom: number; since: number }>();

  show(key: string, signature: string, placed: { left: number; bottom: number }, now: number): void {
    const e = this.entries.get(key);
    if (
      !e || e.signature !== signature ||
      Math.abs(e.left - placed.left) > PressGuard.slackPx || Math.abs(e.bottom - placed.bottom) > PressGuard.slackPx
    ) {
      this.entries.set(key, { signature, left: placed.left, bottom: placed.bottom, since: now });
    }
  }

  accepts(key: string, signature: string, now: number): boolean {
    const e = this.entries.get(key);
    return !!e && e.signature === signature && now - e.since >= PressGuard.holdMs;
  }

  keep(keys: Iterable<string>): void {
    const wanted = new Set(keys);
    for (const k of [...this.entries.keys()]) if (!wanted.has(k)) this.entries.delete(k);
  }
}
