import { describe, expect, it } from 'vitest';
import {
  awakeState, Bench, benchLine, ExtentReporter, freshCounters, HitBoxReporter, modelHitBoxes, rectsMatch,
  shelfExtent, takesFrame, type Rect, type Timers,
} from './frame';
import { layoutShelf } from './layout';
import { MotionEngine } from './motion';
import { entry, subagent } from '../testing/entries';
import type { Look } from './types';

class FakeTimers implements Timers {
  t = 0;
  private queue: Array<{ at: number; fn: () => void; id: number }> = [];
  private ids = 0;
  now() { return this.t; }
  setTimeout(fn: () => void, ms: number) { const id = ++this.ids; this.queue.push({ at: this.t + ms, fn, id }); return id; }
  clearTimeout(h: unknown) { this.queue = this.queue.filter((q) => q.id !== h); }
  advance(ms: number) {
    const end = this.t + ms;
    for (;;) {
      this.queue.sort((a, b) => a.at - b.at);
      const next = this.queue[0];
      if (!next || next.at > end) break;
      this.queue.shift();
      this.t = next.at;
      next.fn();
    }
    this.t = end;
  }
}

describe('frame loop pace', () => {
  it.each([[null, 0, true], [0, 16.7, false], [0, 29.3, false], [0, 29.34, true], [100, 50, true], [0, 33.4, true]])(
    'last %s, ts %d takes a frame: %s', (last, ts, yes) => expect(takesFrame(last, ts)).toBe(yes));
});

describe('awake description', () => {
  const looks = (m: Record<string, string>) => new Map(Object.entries(m).map(([k, mood]) => [k, { mood }]));
  const animated = (mood: string) => mood === 'work' || mood === 'sleep' || mood === 'think';
  it.each([
    ['nothing moves', [entry('a', { state: 'idle' })], { a: 'idle' }, 0, false, false, true, false, 'nothing'],
    ['a walker', [entry('a')], { a: 'work' }, 0, false, false, true, true, '1 walking'],
    ['a sleeper settling its sprite', [entry('a', { state: 'done' })], { a: 'sleep' }, 0, false, false, true, true, '1 animating'],
    ['a settled sleeper', [entry('a', { state: 'done' })], { a: 'sleep' }, 0, false, false, false, false, 'nothing'],
    ['hops, a drag and settles', [entry('a', { state: 'idle' })], { a: 'idle' }, 2, true, true, false, true, '3 walking, settling'],
    ['subagents', [entry('a', { state: 'idle', subagents: [subagent('t'), subagent('u', { state: 'done' })] })], { a: 'idle' }, 0, false, false, true, true, '1 walking, 1 animating'],
  ])('%s', (_n, entries, moods, hops, dragLifted, settling, unsettled, animating, description) => {
    const s = awakeState({ layout: layoutShelf(entries, 800), looks: looks(moods), hops, dragLifted, settling, unsettledSprites: unsettled, isAnimated: animated });
    expect(s).toEqual({ animating, description });
  });
});

const look: Look = { mood: 'idle', bubble: null, bubbleBackground: '#FAF9F5', motion: '', stage: null, frameMs: 100, dream: false, speech: false };

describe('hit boxes and extent', () => {
  const frames = (entries: Parameters<typeof layoutShelf>[0]) => {
    const layout = layoutShelf(entries, 1000);
    return new MotionEngine().frame({ layout, looks: new Map(entries.map((e) => [e.sessionId, look])), clock: 0, hovered: null, hops: new Map(), drag: null, reduced: true });
  };

  it('no entries: no boxes and the slot height', () => {
    expect(modelHitBoxes({ holding: false, shelfWidth: 1000, viewportHeight: 200, frames: [], bubbles: [] })).toEqual([]);
    expect(shelfExtent(340, [], [])).toBe(140);
    expect(shelfExtent(100, [], [])).toBe(100);
  });

  it('a lifted drag makes the whole window one box', () => {
    expect(modelHitBoxes({ holding: true, shelfWidth: 1000.4, viewportHeight: 199.5, frames: frames([entry('a')]), bubbles: [] }))
      .toEqual([{ x: 0, y: 0, width: 1000, height: 200 }]);
  });

  it('pebblers (not leaving), hoverable subagents and clickable bubbles', () => {
    const f = frames([
      entry('a', { state: 'idle', subagents: [subagent('t')], appearance: { bubblesOnHover: true } }),
      entry('b', { state: 'leaving', subagents: [subagent('u')] }),
    ]);
    const boxes = modelHitBoxes({
      holding: false, shelfWidth: 1000, viewportHeight: 300, frames: f,
      bubbles: [{ left: 10.5, bottom: 82, restingBottom: 82, width: 100, height: 40, clickable: true }, { left: 0, bottom: 0, restingBottom: 0, width: 5, height: 5, clickable: false }],
    });
    const a = f[0];
    expect(boxes).toEqual([
      { x: Math.floor(a.slot.left + a.pebblerAt + 0.5), y: 230, width: 72, height: 70 },
      { x: Math.floor(a.slot.left + a.subagentsAt[0] + 0.5), y: 300 - 52, width: 54, height: 52 },
      { x: 11, y: 178, width: 100, height: 40 },
    ]);
  });

  it('the extent counts sprites, the +N chip, subagents and bubbles', () => {
    expect(shelfExtent(340, frames([entry('a', { appearance: { size: 'L' } })]), [])).toBe(140);
    // even an L pebbler with its +N chip (87 + 26) stays under the 116 px floor
    expect(shelfExtent(340, frames([entry('a', { hiddenSubagents: 2, appearance: { size: 'L' } })]), [])).toBe(140);
    const bubble = { left: 0, bottom: 82, restingBottom: 90, width: 100, height: 40.2, clickable: true };
    expect(shelfExtent(340, [], [bubble])).toBe(Math.ceil(90 + 40.2 + 24));
    expect(shelfExtent(120, [], [bubble])).toBe(120);
  });

  it('rectsMatch allows 6 px either way', () => {
    const r: Rect = { x: 10, y: 10, width: 50, height: 50 };
    expect(rectsMatch([r], [{ x: 16, y: 4, width: 56, height: 44 }])).toBe(true);
    expect(rectsMatch([r], [{ x: 17, y: 10, width: 50, height: 50 }])).toBe(false);
    expect(rectsMatch([r], [])).toBe(false);
  });
});

describe('HitBoxReporter', () => {
  const setup = (fail = false) => {
    const timers = new FakeTimers();
    const sent: string[] = [];
    const flushes: boolean[] = [];
    let failing = fail;
    const rep = new HitBoxReporter(timers, (rects) => {
      sent.push(JSON.stringify(rects));
      return failing ? Promise.reject(new Error('no')) : Promise.resolve(null);
    }, (_r, _h, changed) => flushes.push(changed));
    return { timers, sent, flushes, rep, setFailing: (f: boolean) => { failing = f; } };
  };
  const box = (x: number): Rect => ({ x, y: 0, width: 1, height: 1 });

  it('sends the first list at once, then at most every 250 ms, the newest list, only when it changed', () => {
    const { timers, sent, rep, flushes } = setup();
    timers.t = 1000;
    rep.report([], false);
    expect(sent).toEqual(['[]']);
    timers.advance(10);
    rep.report([box(1)], false);
    rep.report([box(2)], false);
    expect(sent.length).toBe(1);
    timers.advance(239);
    expect(sent.length).toBe(1);
    timers.advance(1);
    expect(sent).toEqual(['[]', JSON.stringify([box(2)])]);
    timers.advance(300);
    rep.report([box(2)], false);
    expect(sent.length).toBe(2);
    expect(flushes).toEqual([true, true, false]);
  });

  it('holding flushes without waiting, and the normal list follows within 250 ms', () => {
    const { timers, sent, rep } = setup();
    timers.t = 1000;
    rep.report([box(0)], false);
    timers.advance(5);
    rep.report([box(9)], true);
    expect(sent.length).toBe(2);
    timers.advance(5);
    rep.report([box(0)], false);
    expect(sent.length).toBe(2);
    timers.advance(250);
    expect(sent.length).toBe(3);
  });

  it('a failed send is sent again at the next flush', async () => {
    const { timers, sent, rep, setFailing } = setup(true);
    timers.t = 1000;
    rep.report([box(1)], false);
    await Promise.resolve();
    await Promise.resolve();
    setFailing(false);
    timers.advance(300);
    rep.report([box(1)], false);
    expect(sent.length).toBe(2);
  });
});

describe('ExtentReporter', () => {
  const setup = () => {
    const timers = new FakeTimers();
    const sent: Array<[number, number]> = [];
    const rep = new ExtentReporter(timers, (h) => { sent.push([timers.t, h]); return Promise.resolve(null); });
    return { timers, sent, rep };
  };

  it('grows at once and shrinks 1500 ms later', () => {
    const { timers, sent, rep } = setup();
    rep.report(140);
    rep.report(300);
    timers.advance(100);
    rep.report(150);
    timers.advance(1399);
    expect(sent).toEqual([[0, 140], [0, 300]]);
    timers.advance(1);
    expect(sent).toEqual([[0, 140], [0, 300], [1500, 150]]);
  });

  it('a drop that comes back within 1500 ms sends nothing and restarts the count', () => {
    const { timers, sent, rep } = setup();
    rep.report(300);
    timers.advance(1000);
    rep.report(150);
    timers.advance(400);
    rep.report(300);
    timers.advance(1000);
    rep.report(150);
    // 300 was last met at 1400, so the shrink waits until 2900
    timers.advance(499);
    expect(sent).toEqual([[0, 300]]);
    timers.advance(1);
    expect(sent).toEqual([[0, 300], [2900, 150]]);
  });

  it('a first report always sends', () => {
    const { sent, rep } = setup();
    rep.report(0);
    expect(sent).toEqual([[0, 0]]);
  });
});

describe('bench', () => {
  it('words the line as the app prints it', () => {
    const c = { ...freshCounters(0), frames: 148, awakeMs: 5000, hitBoxes: 2, hitBoxesChanged: 1 };
    expect(benchLine(c, 5000, '1 walking')).toBe('[bench] shelf 29.6fps duty 100% · awake 1 walking · hitboxes 0.4/s (0.2 changed)');
    expect(benchLine({ ...c, hitBoxMismatches: 3 }, 5000, 'nothing')).toBe('[bench] shelf 29.6fps duty 100% · awake nothing · hitboxes 0.4/s (0.2 changed) · hitbox mismatch 3');
    expect(benchLine(freshCounters(0), 0, 'nothing')).toBe('[bench] shelf 0.0fps duty 0% · awake nothing · hitboxes 0.0/s (0.0 changed)');
  });

  it('reports on a frame or on falling asleep, at least 5 s apart; a long sleep sends nothing', () => {
    const lines: string[] = [];
    const b = new Bench(0, (l) => lines.push(l));
    b.awake(0, '1 walking');
    for (let t = 33; t < 5000; t += 33) b.frame(t);
    expect(lines).toEqual([]);
    b.frame(5016);
    expect(lines.length).toBe(1);
    expect(lines[0]).toMatch(/^\[bench\] shelf 30\.\dfps duty 100% · awake 1 walking · /);
    b.asleep(6000);
    expect(lines.length).toBe(1);
    // a minute of sleep: nothing reports until the next frame or falling asleep
    b.awake(66_000, 'settling');
    b.frame(66_033);
    expect(lines.length).toBe(2);
    expect(lines[1]).toMatch(/duty 2% · awake settling/);
  });
});
