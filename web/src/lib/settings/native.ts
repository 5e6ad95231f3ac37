// The settings page's reach into the native side: commands and the two events.
// Failures arrive as the native side's text.
import type { ArgsOf, CommandName, CommandResult } from '../commands';

interface Transport {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (e: { payload: unknown }) => void): Promise<() => unknown>;
  listenOwn(event: string, handler: (e: { payload: unknown }) => void): Promise<() => unknown>;
}

function transport(): Transport {
  const t = (globalThis as { __pebblers?: Transport }).__pebblers;
  if (!t) throw 'the app bridge is not available';
  return t;
}

function asText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e !== null && typeof e === 'object' && 'message' in e) return String((e as { message: unknown }).message);
  return String(e);
}

export async function invoke<K extends CommandName>(command: K, ...[args]: ArgsOf<K>): Promise<CommandResult<K>> {
  try {
    const v = await transport().invoke(command, (args ?? {}) as Record<string, unknown>);
    return (v === undefined ? null : v) as CommandResult<K>;
  } catch (e) {
    throw asText(e);
  }
}

export async function listen(event: string, handler: (payload: unknown) => void): Promise<() => void> {
  try {
    const un = await transport().listen(event, (e) => handler(e.payload));
    return () => void Promise.resolve(un()).catch(() => {});
  } catch (e) {
    throw asText(e);
  }
}

export async function listenOwn(event: string, handler: (payload: unknown) => void): Promise<() => void> {
  try {
    const un = await transport().listenOwn(event, (e) => handler(e.payload));
    return () => void Promise.resolve(un()).catch(() => {});
  } catch (e) {
    throw asText(e);
  }
}
