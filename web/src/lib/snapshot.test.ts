import { describe, expect, it, vi } from 'vitest';
import { mergeOverride, takeUpSnapshot, withOverrides, type Overrides } from './snapshot';

type Snap = { pebblers: string[] };

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

/** A bridge whose subscription and answer complete when the test says so. */
function fakeSource() {
  const sub = deferred<() => void>();
  const answer = deferred<Snap>();
  const calls: string[] = [];
  let handler: ((s: Snap) => void) | null = null;
  const unlisten = vi.fn(() => calls.push('unlisten'));
  return {
    calls, unlisten,
    fire: (s: Snap) => handler?.(s),
    subscribed: () => sub.resolve(unlisten),
    answer,
    source: {
      subscribeSnapshot(cb: (s: Snap) => void) {
        calls.push('subscribe');
        handler = cb;
        return sub.promise;
      },
      getSnapshot() {
        calls.push('get_snapshot');
        return answer.promise;
      },
    },
  };
}

const tick = () => new Promise((r) => setTimeout(r, 0));

describe('takeUpSnapshot', () => {
  it('asks only once the subscription is in place', async () => {
    const f = fakeSource();
    const seen: Snap[] = [];
    takeUpSnapshot(f.source, { onSnapshot: (s) => seen.push(s) });
    await tick();
    expect(f.calls).toEqual(['subscribe']);
    f.subscribed();
    await tick();
    expect(f.calls).toEqual(['subscribe', 'get_snapshot']);
    f.answer.resolve({ pebblers: ['a'] });
    await tick();
    expect(seen).toEqual([{ pebblers: ['a'] }]);
  });

  it.each([
    ['overlay', false, [['new']]],
    ['settings', true, [['new'], ['old']]],
  ])('%s page with an event while get_snapshot is outstanding', async (_page, keep, want) => {
    const f = fakeSource();
    const seen: string[][] = [];
    takeUpSnapshot(f.source, { onSnapshot: (s) => seen.push(s.pebblers), keepAnswerAfterEvent: keep });
    f.subscribed();
    await tick();
    f.fire({ pebblers: ['new'] });
    f.answer.resolve({ pebblers: ['old'] });
    await tick();
    expect(seen).toEqual(want);
  });

  it('removes a subscription that completes after teardown and stores no answer', async () => {
    const f = fakeSource();
    const seen: Snap[] = [];
    const t = takeUpSnapshot(f.source, { onSnapshot: (s) => seen.push(s) });
    t.stop();
    f.subscribed();
    await t.done;
    expect(f.unlisten).toHaveBeenCalledTimes(1);
    expect(f.calls).toEqual(['subscribe', 'unlisten']);
    expect(seen).toEqual([]);
  });

  it('drops an answer that arrives after teardown', async () => {
    const f = fakeSource();
    const seen: Snap[] = [];
    const t = takeUpSnapshot(f.source, { onSnapshot: (s) => seen.push(s), keepAnswerAfterEvent: true });
    f.subscribed();
    await tick();
    t.stop();
    f.answer.resolve({ pebblers: ['late'] });
    await t.done;
    expect(f.unlisten).toHaveBeenCalledTimes(1);
    expect(seen).toEqual([]);
  });

  it('runs the extra subscription between subscribing and asking, and reports failures', async () => {
    const f = fakeSource();
    const t = takeUpSnapshot(f.source, {
      onSnapshot: () => {},
      beforeAsk: async () => { f.calls.push('dev-appearance'); },
    });
    f.subscribed();
    await tick();
    expect(f.calls).toEqual(['subscribe', 'dev-appearance', 'get_snapshot']);
    f.answer.reject('not allowed');
    await expect(t.done).rejects.toBe('not allowed');
  });
});

describe('dev-appearance overrides', () => {
  const entry = (configDir: string) => ({ configDir, appearance: { color: '#D97757', size: 'M' } });

  it('layers events per setup and never clears', () => {
    let held: Overrides = new Map();
    held = mergeOverride(held, { configDir: '/a', patch: { color: '#7C9BC9' } });
    held = mergeOverride(held, { configDir: '/a', patch: { size: 'L' } });
    expect(withOverrides([entry('/a'), entry('/b')], held).map((e) => e.appearance)).toEqual([
      { color: '#7C9BC9', size: 'L' },
      { color: '#D97757', size: 'M' },
    ]);
    held = mergeOverride(held, { configDir: '/a', patch: { color: '#D97757' } });
    expect(held.get('/a')).toEqual({ color: '#D97757', size: 'L' });
  });

  it.each([null, 'x', { configDir: 1, patch: {} }, { configDir: '/a', patch: [1] }, { configDir: '/a' }])(
    'ignores a malformed payload %j', (payload) => {
      const held: Overrides = new Map();
      expect(mergeOverride(held, payload)).toBe(held);
    });

  it('keeps a "__proto__" key as data', () => {
    const held = mergeOverride(new Map(), JSON.parse('{"configDir":"/a","patch":{"__proto__":{"x":1}}}'));
    const [e] = withOverrides([entry('/a')], held);
    expect(({} as Record<string, unknown>).x).toBeUndefined();
    expect(Object.getPrototypeOf(e.appearance)).toBe(Object.prototype);
  });
});
