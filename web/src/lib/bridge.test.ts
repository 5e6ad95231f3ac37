// The page side of the bridge against the transport the native side injects
// (shell/page_bridge.js), with a recording stand-in for WebKit's handler.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';

import { emit, invoke, listen, listenOwn, menu, separator, subscribeSnapshot } from './bridge';

import injected from '../../../shell/page_bridge.js?raw';

type Message = Record<string, unknown> & { op: string };
interface Native {
  sent: Message[];
  // What a message is answered with: a value or a promise, or an Error as
  // WebKit rejects with.
  answer: (m: Message) => unknown;
  receive(message: unknown): void;
}

// Each test gets a fresh stand-in for window with the injected script run on
// it; bridge.ts finds the transport through globalThis.__pebblers.
let current: unknown = null;
Object.defineProperty(globalThis, '__pebblers', { configurable: true, get: () => current });

let native: Native;

beforeEach(() => {
  const fakeWindow: Record<string, unknown> = {};
  fakeWindow.top = fakeWindow;
  const n: Native = { sent: [], answer: () => null, receive: () => {} };
  fakeWindow.webkit = {
    messageHandlers: {
      pebblers: {
        postMessage(m: Message) {
          n.sent.push(JSON.parse(JSON.stringify(m)));
          try {
            const v = n.answer(m);
            return v instanceof Error ? Promise.reject(v) : Promise.resolve(v);
          } catch (e) {
            return Promise.reject(e);
          }
        },
      },
    },
  };
  new Function('window', injected)(fakeWindow);
  current = fakeWindow.__pebblers;
  n.receive = (message) => (fakeWindow.__pebblers as { receive(m: unknown): void }).receive(message);
  native = n;
});

afterEach(() => {
  current = null;
});

describe('bridge', () => {
  it('leaves a frame inside the page without a bridge', () => {
    const frame: Record<string, unknown> = { top: {}, webkit: { messageHandlers: { pebblers: { postMessage: () => Promise.resolve(null) } } } };
    new Function('window', injected)(frame);
    expect(frame.__pebblers).toBeUndefined();
  });

  it('invokes with camelCase arguments and resolves with the JSON result', async () => {
    native.answer = (m) => (m.command === 'get_snapshot' ? { pebblers: [] } : undefined);
    await expect(invoke('get_snapshot')).resolves.toEqual({ pebblers: [] });
    await expect(invoke('click_pebbler', { sessionId: 's1' })).resolves.toBeNull();
    expect(native.sent).toEqual([
      { op: 'invoke', command: 'get_snapshot', args: {} },
      { op: 'invoke', command: 'click_pebbler', args: { sessionId: 's1' } },
    ]);
  });

  it('rejects with the text of the native error', async () => {
    native.answer = () => new Error('the command answer_ask is not allowed in the window settings');
    await expect(invoke('answer_ask', { askId: 1, reply: { decision: 'deny' } })).rejects.toBe(
      'the command answer_ask is not allowed in the window settings',
    );
    native.answer = () => {
      throw 'plain';
    };
    await expect(emit('x')).rejects.toBe('plain');
  });

  it('delivers app-wide and own-window events only to their own kind', async () => {
    const all: unknown[] = [];
    const own: unknown[] = [];
    await listen('settings-changed', (e) => all.push(e.payload));
    await listenOwn('pebblers://snapshot', (e) => own.push(e.payload));
    native.receive({ kind: 'event', event: 'settings-changed', own: false, payload: 1 });
    native.receive({ kind: 'event', event: 'settings-changed', own: true, payload: 2 });
    native.receive({ kind: 'event', event: 'pebblers://snapshot', own: true, payload: 3 });
    native.receive({ kind: 'event', event: 'pebblers://snapshot', own: false, payload: 4 });
    native.receive({ kind: 'event', event: 'other', own: false, payload: 5 });
    expect(all).toEqual([1]);
    expect(own).toEqual([3]);
    expect(native.sent.map((m) => [m.op, m.event, m.own])).toEqual([
      ['listen', 'settings-changed', false],
      ['listen', 'pebblers://snapshot', true],
    ]);
  });

  it('drops a handler at once on unlisten, then tells the shell', async () => {
    const got: unknown[] = [];
    let release!: () => void;
    const un = await listen('e', (e) => got.push(e.payload));
    native.answer = () => new Promise<void>((r) => (release = r));
    const done = un();
    native.receive({ kind: 'event', event: 'e', own: false, payload: 'late' });
    expect(got).toEqual([]);
    expect(native.sent.at(-1)).toMatchObject({ op: 'unlisten' });
    release();
    await done;
  });

  it('hears an event sent before the listen answer arrived, and forgets a refused listen', async () => {
    const got: unknown[] = [];
    let release!: () => void;
    native.answer = () => new Promise<void>((r) => (release = r));
    const pending = subscribeSnapshot((s) => got.push(s));
    native.receive({ kind: 'event', event: 'pebblers://snapshot', own: true, payload: { pebblers: [] } });
    release();
    await pending;
    expect(got).toEqual([{ pebblers: [] }]);

    native.answer = () => new Error('the window settings2 may not use listen');
    const refused: unknown[] = [];
    await expect(listen('x', (e) => refused.push(e))).rejects.toBe('the window settings2 may not use listen');
    native.receive({ kind: 'event', event: 'x', own: false, payload: 1 });
    expect(refused).toEqual([]);
  });

  it('keeps delivering when one handler throws', async () => {
    const got: unknown[] = [];
    const quiet = console.error;
    console.error = () => {};
    await listen('e', () => {
      throw new Error('boom');
    });
    await listen('e', (e) => got.push(e.payload));
    native.receive({ kind: 'event', event: 'e', own: false, payload: 1 });
    console.error = quiet;
    expect(got).toEqual([1]);
  });

  it('sends emits to all with a null payload when none is given', async () => {
    await emit('pebblers://dev-appearance', { configDir: '/c', patch: { size: 'L' } });
    await emit('ping');
    expect(native.sent).toEqual([
      { op: 'emit', event: 'pebblers://dev-appearance', payload: { configDir: '/c', patch: { size: 'L' } } },
      { op: 'emit', event: 'ping', payload: null },
    ]);
  });

  it('makes native menus whose chosen rows run their actions', async () => {
    const chosen: string[] = [];
    const m = await menu([
      { text: 'my_project <b>', enabled: false },
      separator,
      { text: 'Dismiss', action: () => chosen.push('dismiss') },
    ]);
    const made = native.sent[0];
    expect(made).toMatchObject({
      op: 'menu',
      items: [
        { text: 'my_project <b>', enabled: false, action: false },
        { separator: true },
        { text: 'Dismiss', enabled: true, action: true },
      ],
    });
    await m.popup();
    native.receive({ kind: 'menu', menu: made.id, item: 0 });
    native.receive({ kind: 'menu', menu: made.id, item: 2 });
    expect(chosen).toEqual(['dismiss']);
    await m.close();
    native.receive({ kind: 'menu', menu: made.id, item: 2 });
    expect(chosen).toEqual(['dismiss']);
    expect(native.sent.map((s) => s.op)).toEqual(['menu', 'menu_popup', 'menu_close']);
  });

  it('rejects every operation with text when there is no native side', async () => {
    current = null;
    await expect(invoke('get_snapshot')).rejects.toBe('the app bridge is not available');
    await expect(listen('x', () => {})).rejects.toBe('the app bridge is not available');
  });
});

