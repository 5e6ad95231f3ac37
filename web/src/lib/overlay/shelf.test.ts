import { describe, expect, it } from 'vitest';
import { ShelfModel, type ShelfInput } from './shelf';
import { layoutShelf } from './layout';
import { entry } from '../testing/entries';
import type { Look, SessionView } from './types';
import type { Ask, AskButton, Reply } from '../ask/ask';

const look = (over: Partial<Look> = {}): Look => ({ mood: 'idle', bubble: null, bubbleBackground: '#FAF9F5', motion: '', stage: null, frameMs: 100, dream: false, speech: false, ...over });

function input(entries: SessionView[], looks: Record<string, Partial<Look>>, over: Partial<ShelfInput> = {}): ShelfInput {
  return {
    layout: layoutShelf(entries, 1000), looks: new Map(entries.map((e) => [e.sessionId, look(looks[e.sessionId])])),
    clock: 0, now: 0, reduced: false, dark: false, room: 340, shelfWidth: 1000, viewportHeight: 200, advance12: 7.2, advance11: 6.6, ...over,
  };
}

const ask = (over: Partial<Ask> = {}): Ask => ({ id: 5, tool: 'Bash', text: 'rm -rf /tmp/x', danger: true, allowable: true, allowUnseen: true, questions: [], fromSubagent: false, ...over });

describe('ShelfModel pointer handling', () => {
  it('a press that moves under 4 px is a click that hops and tells the app', () => {
    const m = new ShelfModel();
    const e = entry('a', { state: 'idle' });
    const inp = input([e], {});
    m.compute(inp);
    const f = m.frameOf('a')!;
    const x = f.slot.left + f.pebblerAt + 10;
    expect(m.press(e, 0, 1, x)).toBe(true);
    expect(m.move(e, 1, x + 3)).toBe(false);
    m.release(1);
    const told: string[] = [];
    m.click(e, x, { now: 1000, clock: 0, reduced: false, random: () => 0, notify: (id) => told.push(id) });
    expect(told).toEqual(['a']);
    expect(m.hops.get('a')).toMatchObject({ startMs: 1000, wakeMs: 0 });
  });

  it('a drag of 4 px or more follows the pointer and swallows the click', () => {
    const m = new ShelfModel();
    const e = entry('a', { state: 'idle' });
    m.compute(input([e], {}));
    const f = m.frameOf('a')!;
    const x = f.slot.left + f.pebblerAt + 10;
    m.press(e, 0, 1, x);
    expect(m.move(e, 1, x - 4)).toBe(true);
    expect(m.drag).toMatchObject({ lifted: true, heading: -1 });
    const v = m.compute(input([e], {}, { clock: 10 }));
    expect(v.holding).toBe(true);
    expect(v.hitBoxes).toEqual([{ x: 0, y: 0, width: 1000, height: 200 }]);
    // clamped to the ground
    m.move(e, 1, -5000);
    expect(m.drag!.left).toBe(f.slot.left + f.slot.ground.from);
    m.release(1);
    const told: string[] = [];
    m.click(e, x, { now: 0, clock: 0, reduced: false, notify: (id) => told.push(id) });
    expect(told).toEqual([]);
    expect(m.hops.size).toBe(0);
  });

  it('a leaving pebbler gets the click told but no hop and no drag; a pestering one no hop', () => {
    const m = new ShelfModel();
    const leaving = entry('a', { state: 'leaving' });
    const pester = entry('b', { state: 'done' });
    m.compute(input([leaving, pester], { a: { mood: 'wave' }, b: { mood: 'alert' } }));
    expect(m.press(leaving, 0, 1, 10)).toBe(false);
    const told: string[] = [];
    for (const e of [leaving, pester]) m.click(e, 10, { now: 0, clock: 0, reduced: false, notify: (id) => told.push(id) });
    expect(told).toEqual(['a', 'b']);
    expect(m.hops.size).toBe(0);
  });

  it('a sleeper waits 500 ms; a second click during the wait starts a hop without it', () => {
    const m = new ShelfModel();
    const e = entry('a', { state: 'done' });
    m.compute(input([e], { a: { mood: 'sleep' } }));
    const opts = { now: 0, clock: 0, reduced: false, random: () => 0.5, notify: () => {} };
    m.click(e, null, opts);
    expect(m.hops.get('a')!.wakeMs).toBe(500);
    m.click(e, null, { ...opts, now: 100 });
    expect(m.hops.get('a')!.wakeMs).toBe(0);
  });

  it('under reduced motion a hop is done at once', () => {
    const m = new ShelfModel();
    const e = entry('a', { state: 'idle' });
    m.compute(input([e], {}, { reduced: true }));
    m.click(e, null, { now: 5000, clock: 0, reduced: true, random: () => 0.9, notify: () => {} });
    const hop = m.hops.get('a')!;
    expect([hop.startMs, hop.wakeMs, hop.moveMs]).toEqual([0, 0, 0]);
    m.compute(input([e], {}, { reduced: true }));
    expect(m.hops.size).toBe(0);
    expect(m.frameOf('a')!.pebblerAt).toBeCloseTo(hop.to);
  });

  it('a bubble click hides that text until it changes', () => {
    const m = new ShelfModel();
    const e = entry('a', { bubble: 'one' });
    expect(m.compute(input([e], { a: { bubble: 'one' } })).items.length).toBe(1);
    m.bubbleClick('a');
    expect(m.compute(input([e], { a: { bubble: 'one' } })).items.length).toBe(0);
    expect(m.compute(input([e], { a: { bubble: 'two' } })).items.length).toBe(1);
    expect(m.compute(input([e], { a: { bubble: 'one' } })).items.length).toBe(1);
  });

  it('blur ends a drag; leaving the layout drops hover, hops and the drag', () => {
    const m = new ShelfModel();
    const e = entry('a', { state: 'idle' });
    m.compute(input([e], {}));
    m.hovered = 'a';
    m.press(e, 0, 1, 100);
    m.endDrag();
    expect(m.drag).toBeNull();
    m.press(e, 0, 1, 100);
    m.compute(input([], {}));
    expect([m.drag, m.hovered]).toEqual([null, null]);
  });
});

describe('ShelfModel ask presses', () => {
  const allow: AskButton = { kind: 'allow', label: 'Allow' };
  it('ignores presses before the panel stood still 400 ms, then answers once', () => {
    const m = new ShelfModel();
    const e = entry('a', { state: 'needsYou', ask: ask() });
    m.compute(input([e], { a: { mood: 'alert' } }, { now: 1000 }));
    const replies: Array<[number, Reply]> = [];
    m.pressAsk('a', 1399, allow, (id, r) => replies.push([id, r]));
    expect(replies).toEqual([]);
    m.compute(input([e], { a: { mood: 'alert' } }, { now: 1300, clock: 300 }));
    m.pressAsk('a', 1400, allow, (id, r) => replies.push([id, r]));
    expect(replies).toEqual([[5, { decision: 'allow' }]]);
  });

  it('a question page keeps its progress between presses and drops it when the ask is gone', () => {
    const m = new ShelfModel();
    const q = ask({ tool: 'AskUserQuestion', danger: false, questions: [
      { question: 'a?', header: 'A', multiSelect: true, options: [{ label: 'x' }, { label: 'y' }] },
      { question: 'b?', header: 'B', multiSelect: false, options: [{ label: 'z' }] },
    ] });
    const e = entry('a', { state: 'needsYou', ask: q });
    const replies: Reply[] = [];
    const answer = (_: number, r: Reply) => replies.push(r);
    m.compute(input([e], {}, { now: 0 }));
    const item = () => m.view.items[0] as Extract<(typeof m.view.items)[number], { kind: 'ask' }>;
    m.pressAsk('a', 500, item().face.rows[1][0], answer);
    m.compute(input([e], {}, { now: 500 }));
    expect(item().face.rows[2][0]).toMatchObject({ kind: 'send', ready: true, label: 'Next' });
    m.pressAsk('a', 510, item().face.rows[2][0], answer);
    m.compute(input([e], {}, { now: 520 }));
    expect(item().face.header).toBe('B · 2/2');
    m.pressAsk('a', 600, item().face.rows[0][0], answer);
    expect(replies).toEqual([]);
    m.compute(input([e], {}, { now: 920 }));
    m.pressAsk('a', 921, item().face.rows[0][0], answer);
    expect(replies).toEqual([{ decision: 'answer', answers: [[1], [0]] }]);
    expect(m.askProgress.size).toBe(0);
  });
});

describe('ShelfModel view', () => {
  it('reports no boxes and the slot height with nothing to show', () => {
    const v = new ShelfModel().compute(input([entry('a', { state: 'gone' })], {}));
    expect([v.hitBoxes, v.extent, v.items]).toEqual([[], 140, []]);
  });

  it('a displaced dream bubble gets a dotted stem instead of a trail', () => {
    const m = new ShelfModel();
    const es = ['a', 'b', 'c'].map((id) => entry(id, { state: 'done' }));
    const dream = { mood: 'sleep', bubble: 'green CI', dream: true, bubbleBackground: '#E3E1DB' };
    const v = m.compute(input(es, { a: dream, b: dream, c: dream }, { reduced: true, shelfWidth: 300, layout: layoutShelf(es, 300) }));
    expect(v.items.length).toBe(3);
    expect(v.items.some((i) => i.displaced)).toBe(true);
    for (const i of v.items) expect(i.trail === undefined).toBe(i.displaced);
    expect(v.stems.map((s) => s.key)).toEqual(v.items.filter((i) => i.displaced).map((i) => i.key));
    expect(v.stems.every((s) => s.dream)).toBe(true);
    expect(v.extent).toBe(Math.ceil(Math.max(...v.items.map((i) => i.restingBottom + i.height)) + 24));
  });
});
