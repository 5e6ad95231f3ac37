// Which bubbles show above the shelf, what they hold, and where they go so
// that none overlaps another.
import { askAdvances, askSignature, fitAsk, moreAsksText, emptyProgress, askLineChars, type Ask, type AskFace, type Progress } from '../ask/ask';
import { bubbleFill } from '../looks';
import { chipHeadroom, spriteHeight } from '../overlay/layout';
import type { FrameSlot } from '../overlay/motion';
import type { Appearance, Family, Look, SubagentView } from '../overlay/types';
import { parseTags } from './effects';
import {
  charsPerLine, commandCharsPerLine, contextShareOf, dreamMetrics, fitBubble, mainMetrics, measureBubble, statsText,
  subagentMetrics, textZoom, tokensText, zoomBox, advanceOf, type Advances, type Box, type Stats,
} from './textLayout';

export const familyNames: Record<Family, string> = { haiku: 'Haiku', sonnet: 'Sonnet', opus: 'Opus', fable: 'Fable' };

export function bubbleShown(kind: 'pebbler' | 'subagent', appearance: Pick<Appearance, 'subagentBubbles' | 'bubblesOnHover'>, hovered: boolean): boolean {
  if (kind === 'subagent' && !appearance.subagentBubbles) return false;
  return appearance.bubblesOnHover ? hovered : true;
}

export function subagentBubble(s: SubagentView, withCommand: boolean): { text: string; command?: string } | undefined {
  if (s.state === 'done') return undefined;
  const line = withCommand ? s.bubble : null;
  if (s.task == null) return line != null ? { text: line } : undefined;
  return line != null ? { text: s.task, command: line } : { text: s.task };
}

export function subagentLabel(family: Family, state: string): string {
  return (familyNames[family] ?? family) + (state === 'done' ? ' · done' : '');
}

export interface BubbleProps {
  text: string;
  header?: string;
  tokens?: string;
  contextShare?: number;
  stats?: Stats;
  command?: string;
  lines?: number;
  commandLines?: number;
  background: string;
  ring?: string;
  label: string;
  quiet: boolean;
  clickable: boolean;
  danger: boolean;
  typewriter: boolean;
  lineChars: number;
  commandLineChars?: number;
  speech: boolean;
  dream: boolean;
}

interface ItemBase {
  key: string;
  sessionId: string;
  ownerX: number;
  ownerTop: number;
  restBottom: number;
  width: number;
  height: number;
  zoom: number;
  box: { width: number; height: number };
  stemColor: string;
}

export interface BubbleItem extends ItemBase {
  kind: 'bubble';
  props: BubbleProps;
}

export interface AskItem extends ItemBase {
  kind: 'ask';
  ask: Ask;
  face: AskFace;
  more?: string;
  lines: number;
  lineChars: number;
  signature: string;
  background: string;
  label: string;
  danger: boolean;
}

export type Item = BubbleItem | AskItem;

export interface BuildInput {
  frames: readonly FrameSlot[];
  advance12: number;
  advance11: number;
  /** Advances as measured for each kind and zoom; where one is missing, the two above. */
  advances?: Advances;
  askProgress: ReadonlyMap<number, Progress>;
  hovered: string | null;
  hushed: ReadonlyMap<string, string>;
  dark: boolean;
  room: number;
  /** Looks by session id; a frame's own look is used when present. */
  looks?: ReadonlyMap<string, Look>;
}

export function buildBubbles(input: BuildInput): Item[] {
  const items: Item[] = [];
  for (const f of input.frames) {
    const e = f.slot.pebbler;
    const app = e.appearance;
    const zoom = textZoom(app.bubbleTextSize);
    const name = e.project !== '' ? e.project : e.sessionId;
    const look = f.look ?? input.looks?.get(e.sessionId);
    const ownerX = f.slot.left + f.pebblerAt + f.pebblerWidth / 2;
    const ownerTop = spriteHeight(f.pebblerWidth) + chipHeadroom(e);
    const base = { key: e.sessionId, sessionId: e.sessionId, ownerX, ownerTop, restBottom: ownerTop + 12, zoom, stemColor: app.color };
    const room = (input.room - ownerTop - 12) / zoom;
    const a12 = advanceOf(input.advances, 'main', zoom) ?? input.advance12;
    const a11 = advanceOf(input.advances, 'subagent', zoom) ?? input.advance11;

    if (e.ask && e.state !== 'leaving') {
      const progress = input.askProgress.get(e.ask.id) ?? emptyProgress;
      const more = moreAsksText(e.moreAsks);
      const advance = askAdvances(input.advances, zoom, input.advance12);
      const { face, box } = fitAsk(e.ask, progress, advance, more, room);
      const z = zoomBox(box, zoom);
      items.push({
        ...base, kind: 'ask', width: z.width, height: z.height, box,
        ask: e.ask, face, more, lines: box.lines, lineChars: askLineChars(advance),
        signature: askSignature(e.ask, progress, face),
        background: bubbleFill(look?.bubbleBackground ?? '#FAF9F5', input.dark),
        label: `${name}: ${face.header}: ${face.text}`, danger: e.ask.danger,
      });
    } else if (look && look.bubble !== null && input.hushed.get(e.sessionId) !== look.bubble &&
      bubbleShown('pebbler', app, input.hovered === e.sessionId)) {
      const header = e.family ? familyNames[e.family] : e.otherModel ?? undefined;
      const tokens = tokensText(e.contextTokens, e.contextLimit);
      const stats = statsText(e.linesAdded, e.linesRemoved);
      const tagged = look.dream || look.speech;
      const measured = tagged ? parseTags(look.bubble, true).plain : look.bubble;
      const metrics = look.dream ? dreamMetrics : mainMetrics;
      // Clouds draw their text in italics, whose face may be wider than the upright one.
      const advance = look.dream ? advanceOf(input.advances, 'dream', zoom) ?? a12 : a12;
      const danger = e.bubbleDanger && look.bubble === e.bubble;
      const extras = { header, tokens, stats: stats?.text };
      const box: Box = danger
        ? fitBubble(measured, metrics, advance, extras, room)
        : measureBubble(measured, metrics, advance, extras);
      const z = zoomBox(box, zoom);
      items.push({
        ...base, kind: 'bubble', width: z.width, height: z.height, box,
        props: {
          text: look.bubble, header, tokens, contextShare: contextShareOf(e.contextTokens, e.contextLimit), stats,
          background: bubbleFill(look.bubbleBackground, input.dark),
          label: look.dream ? `${name}: dreaming: ${measured}` : `${name}: ${measured}`,
          quiet: false, clickable: true, danger, lines: danger ? box.lines : undefined,
          typewriter: app.typewriterBubbles, lineChars: charsPerLine(metrics, advance),
          speech: look.speech, dream: look.dream,
        },
      });
    }

    f.slot.subagents.forEach((sub, i) => {
      const s = sub.subagent;
      const choice = subagentBubble(s, app.subagentCommands);
      if (!choice || !bubbleShown('subagent', app, input.hovered === s.toolUseId)) return;
      const header = subagentLabel(s.family, s.state);
      const tokens = tokensText(s.contextTokens, s.contextLimit);
      const danger = s.bubbleDanger && (choice.command ?? choice.text) === s.bubble;
      const extras = { header, tokens, command: choice.command };
      const box: Box = danger
        ? fitBubble(choice.text, subagentMetrics, a11, extras, (input.room - sub.height - 24) / zoom)
        : { ...measureBubble(choice.text, subagentMetrics, a11, { ...extras, commandLines: 1 }), commandLines: 1 };
      const z = zoomBox(box, zoom);
      items.push({
        key: s.toolUseId, sessionId: e.sessionId,
        ownerX: f.slot.left + f.subagentsAt[i] + sub.width / 2, ownerTop: sub.height, restBottom: sub.height + 24,
        zoom, stemColor: app.color, kind: 'bubble', width: z.width, height: z.height, box,
        props: {
          text: choice.text, command: choice.command, header, tokens, contextShare: contextShareOf(s.contextTokens, s.contextLimit),
          background: bubbleFill('#FAF9F5', input.dark), ring: app.color,
          label: `${header}: ${choice.text}` + (choice.command != null ? `, ${choice.command}` : ''),
          quiet: true, clickable: false, danger, lines: danger ? box.lines : undefined, commandLines: box.commandLines,
          typewriter: app.typewriterBubbles, lineChars: charsPerLine(subagentMetrics, a11),
          commandLineChars: commandCharsPerLine(subagentMetrics, a11), speech: false, dream: false,
        },
      });
    });
  }
  return items;
}

export interface Placed {
  key: string;
  left: number;
  bottom: number;
  displaced: boolean;
  ownerX: number;
  ownerTop: number;
}

export const sideMargin = 16;
export const clearance = 6;

interface Area {
  left: number;
  right: number;
  bottom: number;
  top: number;
}

const overlaps = (a: Area, b: Area) => a.left < b.right && b.left < a.right && a.bottom < b.top && b.bottom < a.top;

export function placeBubbles(
  items: ReadonlyArray<Pick<Item, 'key' | 'ownerX' | 'ownerTop' | 'restBottom' | 'width' | 'height'>>,
  shelfWidth: number,
  opts: { shelfHeight: number; previous: Map<string, number> },
): Placed[] {
  const placed: Placed[] = [];
  const areas: Area[] = [];
  for (const it of items) {
    const left = Math.min(Math.max(it.ownerX - it.width / 2, sideMargin), Math.max(sideMargin, shelfWidth - sideMargin - it.width));
    const highest = Math.max(it.restBottom, opts.shelfHeight - it.height);
    const p = opts.previous.get(it.key) ?? it.restBottom;
    const candidates = [it.restBottom, ...areas.map((a) => a.top + clearance)]
      .filter((c) => c >= it.restBottom && c <= highest)
      .sort((a, b) => a - b);
    let bottom = highest;
    for (const b of candidates) {
      const side = b < p ? clearance + 8 : clearance;
      const grown = { left: left - side, right: left + it.width + side, bottom: b - clearance, top: b + it.height + clearance };
      if (!areas.some((a) => overlaps(grown, a))) {
        bottom = b;
        break;
      }
    }
    areas.push({ left, right: left + it.width, bottom, top: bottom + it.height });
    placed.push({
      key: it.key, left, bottom, ownerX: it.ownerX, ownerTop: it.ownerTop,
      displaced: bottom > it.restBottom || Math.abs(left + it.width / 2 - it.ownerX) > 2,
    });
  }
  for (const pl of placed) opts.previous.set(pl.key, pl.bottom);
  return placed;
}

const f1 = (n: number) => n.toFixed(1);

export function stemPath(H: number, b: { left: number; ownerX: number; ownerTop: number; bottom: number }, width: number): string {
  const x0 = Math.min(Math.max(b.ownerX, b.left + 8), b.left + width - 8);
  const y0 = H - b.bottom;
  const y1 = H - b.ownerTop;
  return `M${f1(x0)} ${f1(y0)} Q${f1(x0)} ${f1((y0 + y1) / 2)} ${f1(b.ownerX)} ${f1(y1)}`;
}
