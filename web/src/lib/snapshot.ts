// How a page takes up the session entries, and the debug page's appearance
// overrides that overlay pages lay over them.

export interface SnapshotSource<S> {
  /** Own-window subscription to the snapshot event; resolves with its unlisten. */
  subscribeSnapshot(callback: (snapshot: S) => void): Promise<() => void>;
  /** The `get_snapshot` command. */
  getSnapshot(): Promise<S>;
}

export interface TakeUpOptions<S> {
  /** Called with every event and with the answer, when it is kept. */
  onSnapshot(snapshot: S): void;
  /** The settings page keeps the answer even after an event came first. */
  keepAnswerAfterEvent?: boolean;
  /** Runs between subscribing and asking (the overlay subscribes to overrides here). */
  beforeAsk?(): Promise<void>;
}

export interface TakeUp {
  /** Settles once the answer was handled; rejects with the first failure. */
  done: Promise<void>;
  /** Teardown: removes the subscription now, or as soon as it completes. */
  stop(): void;
}

/**
 * Subscribes first and only then asks, so no change can fall between the
 * answer and the first event. An answer older than an event is dropped.
 */
export function takeUpSnapshot<S>(source: SnapshotSource<S>, options: TakeUpOptions<S>): TakeUp {
  let mounted = true;
  let eventSeen = false;
  let unlisten: (() => void) | null = null;

  const done = (async () => {
    const un = await source.subscribeSnapshot((snapshot) => {
      if (!mounted) return;
      eventSeen = true;
      options.onSnapshot(snapshot);
    });
    if (!mounted) {
      un();
      return;
    }
    unlisten = un;
    if (options.beforeAsk) await options.beforeAsk();
    if (!mounted) return;
    const answer = await source.getSnapshot();
    if (!mounted) return;
    if (options.keepAnswerAfterEvent || !eventSeen) options.onSnapshot(answer);
  })();

  return {
    done,
    stop() {
      mounted = false;
      const un = unlisten;
      unlisten = null;
      if (un) un();
    },
  };
}

export type AppearancePatch = Record<string, unknown>;
export type Overrides = ReadonlyMap<string, AppearancePatch>;

/** Lays one dev-appearance event over the held overrides; gives a new map, never clears. */
export function mergeOverride(held: Overrides, payload: unknown): Overrides {
  if (!payload || typeof payload !== 'object') return held;
  const { configDir, patch } = payload as { configDir?: unknown; patch?: unknown };
  if (typeof configDir !== 'string' || !patch || typeof patch !== 'object' || Array.isArray(patch)) return held;
  const next = new Map(held);
  next.set(configDir, { ...(held.get(configDir) ?? {}), ...(patch as AppearancePatch) });
  return next;
}

/** The entries as drawn: each entry's appearance with its setup's overrides on top. */
export function withOverrides<E extends { configDir: string; appearance: object }>(
  entries: ReadonlyArray<E>,
  overrides: Overrides,
): E[] {
  return entries.map((e) => {
    const o = overrides.get(e.configDir);
    return o ? { ...e, appearance: { ...e.appearance, ...o } } : e;
  });
}
