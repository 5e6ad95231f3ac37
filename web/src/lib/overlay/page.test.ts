import { describe, expect, it } from 'vitest';
import { OverlayPage, type MenuItemSpec, type NativeMenu, type OverlayBridge, type PageSink } from './page';
import type { Snapshot } from './types';
import { entry } from '../testing/entries';
import type { Bench } from './frame';
import type { Overrides } from '../snapshot';

interface Call { command: string; args?: Record<string, unknown> }

function fake(answers: Record<string, (args?: Record<string, unknown>) => Promise<unknown>> = {}) {
  const calls: Call[] = [];
  const handlers = new Map<string, (e: { payload: unknown }) => void>();
  let snapshotCb: ((s: Snapshot) => void) | null = null;
  const unlistened: string[] = [];
  const menus: Array<{ items: MenuItemSpec[]; closed: boolean; popped: boolean }> = [];
  let release: (() => void) | null = null;
  const bridge: OverlayBridge = {
    invoke(command, args) {
      calls.push({ command, args });
      const a = answers[command];
      return a ? a(args) : Promise.resolve(null);
    },
    subscribeSnapshot(cb) {
      snapshotCb = cb;
      return Promise.resolve(() => unlistened.push('snapshot'));
    },
    listen(event, h) {
      handlers.set(event, h);
      return Promise.resolve(() => unlistened.push(event));
    },
    menu(items) {
      const m = { items, closed: false, popped: false };
      menus.push(m);
      const native: NativeMenu = {
        popup: () => { m.popped = true; return new Promise<void>((r) => { release = r; }); },
        close: () => { m.closed = true; return Promise.resolve(); },
      };
      return Promise.resolve(native);
    },
  };
  const got: { snapshots: Snapshot[]; overrides: Overrides[]; rooms: number[]; bench: Array<Bench | null> } = { snapshots: [], overrides: [], rooms: [], bench: [] };
  const sink: PageSink = {
    snapshot: (s) => got.snapshots.push(s), overrides: (o) => got.overrides.push(o), room: (r) => got.rooms.push(r), bench: (b) => got.bench.push(b),
  };
  return { bridge, sink, calls, handlers, unlistened, menus, got, emit: (s: Snapshot) => snapshotCb!(s), release: () => release?.() };
}

const snap = (...ids: string[]): Snapshot => ({ pebblers: ids.map((id) => entry(id)) });
const flush = () => new Promise((r) => setTimeout(r, 0));

describe('OverlayPage start-up', () => {
  it('subscribes, then asks for the snapshot, the room and the bench, in that order', async () => {
    const f = fake({ get_snapshot: () => Promise.resolve(snap('a')), shelf_room: () => Promise.resolve(864), bench_enabled: () => Promise.resolve(true) });
    const logs: string[] = [];
    const page = new OverlayPage(f.bridge, f.sink, () => 0, (m) => logs.push(m));
    await page.start();
    expect(f.calls.map((c) => c.command)).toEqual(['get_snapshot', 'shelf_room', 'bench_enabled']);
    expect(f.got.snapshots.map((s) => s.pebblers.map((e) => e.sessionId))).toEqual([['a']]);
    expect(f.got.rooms).toEqual([864]);
    expect(f.got.bench.length).toBe(1);
    expect(logs).toEqual([]);
  });

  it('a snapshot event that comes while get_snapshot is pending wins', async () => {
    let answer: (s: Snapshot) => void = () => {};
    const f = fake({ get_snapshot: () => new Promise((r) => { answer = r; }) });
    const page = new OverlayPage(f.bridge, f.sink);
    const started = page.start();
    await flush();
    f.emit(snap('new'));
    answer(snap('old'));
    await started;
    expect(f.got.snapshots.map((s) => s.pebblers[0].sessionId)).toEqual(['new']);
  });

  it('a null room keeps 340; a failing bench switch means no bench; a failing chain logs once', async () => {
    const f = fake({ shelf_room: () => Promise.resolve(null), bench_enabled: () => Promise.reject(new Error('x')) });
    const logs: string[] = [];
    await new OverlayPage(f.bridge, f.sink, () => 0, (m) => logs.push(m)).start();
    expect([f.got.rooms, f.got.bench, logs]).toEqual([[], [], []]);
    const g = fake({ get_snapshot: () => Promise.reject(new Error('refused')) });
    await new OverlayPage(g.bridge, g.sink, () => 0, (m) => logs.push(m)).start();
    expect(logs).toEqual(['[pebblers] overlay setup failed']);
    expect(g.calls.map((c) => c.command)).toEqual(['get_snapshot']);
    g.emit(snap('z'));
    expect(g.got.snapshots.length).toBe(1);
  });

  it('dev-appearance patches add up per setup', async () => {
    const f = fake();
    await new OverlayPage(f.bridge, f.sink).start();
    const h = f.handlers.get('pebblers://dev-appearance')!;
    h({ payload: { configDir: '/a', patch: { color: '#7C9BC9' } } });
    h({ payload: { configDir: '/a', patch: { size: 'L' } } });
    h({ payload: null });
    expect(f.got.overrides.at(-1)!.get('/a')).toEqual({ color: '#7C9BC9', size: 'L' });
    expect(f.got.overrides.length).toBe(2);
  });

  it('tear-down removes subscriptions, also those that complete later, and drops a late answer', async () => {
    let answer: (s: Snapshot) => void = () => {};
    const f = fake({ get_snapshot: () => new Promise((r) => { answer = r; }) });
    const page = new OverlayPage(f.bridge, f.sink);
    const started = page.start();
    await flush();
    page.stop();
    answer(snap('late'));
    await started;
    expect(f.unlistened.sort()).toEqual(['pebblers://dev-appearance', 'snapshot']);
    expect(f.got.snapshots).toEqual([]);
  });
});

describe('OverlayPage commands', () => {
  it('logs failures of click, answer and dismiss in its own words', async () => {
    const fail = () => Promise.reject(new Error('no'));
    const f = fake({ click_pebbler: fail, answer_ask: fail, dismiss: fail });
    const logs: string[] = [];
    const page = new OverlayPage(f.bridge, f.sink, () => 0, (m) => logs.push(m));
    page.click('a');
    page.answer(3, { decision: 'deny' });
    await flush();
    expect(logs).toEqual(['[pebblers] click failed', '[pebblers] answer failed']);
    expect(f.calls).toEqual([{ command: 'click_pebbler', args: { sessionId: 'a' } }, { command: 'answer_ask', args: { askId: 3, reply: { decision: 'deny' } } }]);
  });

  it('the context menu lists the session plainly, closes the one before and holds the overlay below meanwhile', async () => {
    const f = fake();
    const page = new OverlayPage(f.bridge, f.sink, () => 0, () => {});
    const e = entry('abc', { project: '', claudePid: null, cwd: '/w/<b>x</b>', configDir: '/h/.claude_x' });
    const shown = page.showMenu(e);
    await flush();
    expect(f.menus[0].items).toEqual([
      { kind: 'info', text: 'Session abc' }, { kind: 'info', text: '/w/<b>x</b>' }, { kind: 'info', text: 'Setup /h/.claude_x' },
      { kind: 'info', text: 'PID unknown' }, { kind: 'separator' }, { kind: 'action', text: 'Dismiss', action: expect.any(Function) },
    ]);
    expect(f.calls.map((c) => [c.command, c.args?.below])).toEqual([['hold_below_menus', true]]);
    f.release();
    await shown;
    expect(f.calls.map((c) => [c.command, c.args?.below])).toEqual([['hold_below_menus', true], ['hold_below_menus', false]]);
    page.showMenu(entry('b'));
    await flush();
    expect(f.menus[0].closed).toBe(true);
    const dismiss = f.menus[1].items[5] as Extract<MenuItemSpec, { kind: 'action' }>;
    dismiss.action();
    expect(f.calls.at(-1)).toEqual({ command: 'dismiss', args: { sessionId: 'b' } });
    page.stop();
    expect(f.menus[1].closed).toBe(true);
  });
});
