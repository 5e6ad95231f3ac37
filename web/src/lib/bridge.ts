// The pages' only way to the native side: commands, events and native
// menus. The native side puts the transport (window.__pebblers) into every
// built-in page before the page's own scripts run.
import type { ArgsOf, CommandName, CommandResult } from './commands';

export interface EventRecord<T = unknown> {
  event: string;
  payload: T;
}

export type Unlisten = () => Promise<void>;

/** An information row (`enabled` false), or a row that runs `action` when chosen. */
export type MenuItem = { text: string; enabled?: boolean } | { text: string; action: () => void } | typeof separator;

export interface NativeMenu {
  /** Pops the menu up at the pointer in this window; resolves once that call completed. */
  popup(): Promise<void>;
  /** Releases the menu. */
  close(): Promise<void>;
}

/** The shell's predefined separator item. */
export const separator: { readonly separator: true } = Object.freeze({ separator: true as const });

interface Transport {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (e: EventRecord) => void): Promise<Unlisten>;
  listenOwn(event: string, handler: (e: EventRecord) => void): Promise<Unlisten>;
  emit(event: string, payload: unknown): Promise<void>;
  menu(items: ReadonlyArray<unknown>): Promise<NativeMenu>;
}

const missing = 'the app bridge is not available';

function transport(): Transport | null {
  const t = (globalThis as { __pebblers?: Transport }).__pebblers;
  return t ?? null;
}

// Every failure reaches the page as text: the command's error, the shell's
// refusal, or the shell's error for arguments it could not read.
function asText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e !== null && typeof e === 'object' && 'message' in e) return String((e as { message: unknown }).message);
  return String(e);
}

async function through<T>(use: (t: Transport) => Promise<T>): Promise<T> {
  const t = transport();
  if (!t) throw missing;
  try {
    return await use(t);
  } catch (e) {
    throw asText(e);
  }
}

/** Runs an app command with camelCase arguments; resolves with its JSON result (null for none). */
export function invoke<K extends CommandName>(command: K, ...[args]: ArgsOf<K>): Promise<CommandResult<K>> {
  return through(async (t) => {
    const value = await t.invoke(command, (args ?? {}) as Record<string, unknown>);
    return (value === undefined ? null : value) as CommandResult<K>;
  });
}

/** App-wide: every event sent to all windows. Resolves once the subscription is in place. */
export function listen<T = unknown>(event: string, handler: (e: EventRecord<T>) => void): Promise<Unlisten> {
  return through((t) => t.listen(event, handler as (e: EventRecord) => void));
}

/** Only the events addressed to this page's own window. */
export function listenOwn<T = unknown>(event: string, handler: (e: EventRecord<T>) => void): Promise<Unlisten> {
  return through((t) => t.listenOwn(event, handler as (e: EventRecord) => void));
}

/** Sends an event to every window; resolves when the shell took it. */
export function emit(event: string, payload?: unknown): Promise<void> {
  return through((t) => t.emit(event, payload === undefined ? null : payload));
}

/** Makes a native menu. Labels are shown as plain text. */
export function menu(items: ReadonlyArray<MenuItem>): Promise<NativeMenu> {
  return through((t) => t.menu(items));
}

/** The own-window subscription to the session entries; the callback gets each payload. */
export function subscribeSnapshot<S = unknown>(callback: (snapshot: S) => void): Promise<Unlisten> {
  return listenOwn<S>('pebblers://snapshot', (e) => callback(e.payload));
}
