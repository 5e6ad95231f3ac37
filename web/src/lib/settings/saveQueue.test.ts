import { describe, expect, it } from 'vitest';
import { emptyOverview } from './model';
import { SaveQueue } from './saveQueue';
import type { Patch, SaveTarget, SettingsView } from './types';

function deferred() {
  let resolve!: () => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<void>((a, b) => {
    resolve = a;
    reject = b;
  });
  return { promise, resolve, reject };
}

function rig() {
  const view: SettingsView = {
    ...emptyOverview(),
    setups: [{ configDir: '/a', agent: 'claude-code', profile: 'A', patch: { size: 'M' }, warnings: [], error: null, index: 0, status: 'connected', installError: null, speechStatus: 'notConnected' }],
    defaults: { file: '/d', patch: { sound: true }, warnings: [], error: null },
  };
  const saves: Array<{ target: SaveTarget; patch: Patch; base: Patch; done: ReturnType<typeof deferred> }> = [];
  const messages: string[] = [];
  let reloads = 0;
  let reloadFails = false;
  const q: SaveQueue = new SaveQueue({
    save(target, patch, base) {
      const done = deferred();
      saves.push({ target, patch, base, done });
      return done.promise;
    },
    async reload() {
      reloads += 1;
      if (reloadFails) throw 'cannot list';
      q.settle();
    },
    showMessage: (t) => messages.push(t),
    changed() {},
  });
  const flush = () => new Promise((r) => setTimeout(r, 0));
  return { view, q, saves, messages, flush, reloads: () => reloads, failReloads: () => (reloadFails = true) };
}

const setupA: SaveTarget = { kind: 'setup', configDir: '/a' };

describe('save queue', () => {
  it('two quick edits run one after another with the same base, and the second shows at once', async () => {
    const r = rig();
    const first = r.q.change(r.view, setupA, { size: 'S' });
    const second = r.q.change(r.view, setupA, { size: 'L' });
    expect(r.q.displayed(setupA, r.view.setups[0].patch)).toEqual({ size: 'L' });
    await r.flush();
    expect(r.saves).toHaveLength(1);
    r.saves[0].done.resolve();
    await first;
    // the reload after the first save leaves the pending patch: a save is still in flight
    expect(r.q.displayed(setupA, r.view.setups[0].patch)).toEqual({ size: 'L' });
    expect(r.saves).toHaveLength(2);
    expect(r.saves.map((s) => s.base)).toEqual([{ size: 'M' }, { size: 'M' }]);
    r.saves[1].done.resolve();
    await second;
    expect(r.reloads()).toBe(2);
    expect(r.q.pendingPatch).toBeNull();
    expect(r.q.base).toBeNull();
    expect(r.q.displayed(setupA, r.view.setups[0].patch)).toEqual({ size: 'M' });
  });

  it('a refused save shows its text and still reloads', async () => {
    const r = rig();
    const p = r.q.change(r.view, setupA, { size: 'S' });
    await r.flush();
    r.saves[0].done.reject('settings.json is not valid JSON');
    await p;
    expect(r.messages).toEqual(['settings.json is not valid JSON']);
    expect(r.reloads()).toBe(1);
    expect(r.q.inFlight).toBe(0);
  });

  it('a failed reload goes to the message bar', async () => {
    const r = rig();
    r.failReloads();
    const p = r.q.change(r.view, { kind: 'global' }, { sound: false });
    await r.flush();
    expect(r.saves[0].base).toEqual({ sound: true });
    r.saves[0].done.resolve();
    await p;
    expect(r.messages).toEqual(['cannot list']);
  });

  it('an edit of another layer takes a new base', async () => {
    const r = rig();
    const a = r.q.change(r.view, setupA, { size: 'S' });
    const b = r.q.change(r.view, { kind: 'project', projectDir: '/none' }, { size: 'L' });
    await r.flush();
    r.saves[0].done.resolve();
    await a;
    r.saves[1].done.resolve();
    await b;
    expect(r.saves[1].base).toEqual({});
    expect(r.saves[1].target).toEqual({ kind: 'project', projectDir: '/none' });
  });
});
