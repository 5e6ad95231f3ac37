// The settings page's reach into the native side: commands and the two events.
// Failures arrive as the native side's text (the app bridge's rule).
import * as bridge from '../bridge';

export { invoke } from '../bridge';

// The page's handlers take the payload only, and an unsubscribe that fails
// (the window is going away) is nothing the page can act on.
export async function listen(event: string, handler: (payload: unknown) => void): Promise<() => void> {
  const un = await bridge.listen(event, (e) => handler(e.payload));
  return () => void Promise.resolve(un()).catch(() => {});
}

export async function listenOwn(event: string, handler: (payload: unknown) => void): Promise<() => void> {
  const un = await bridge.listenOwn(event, (e) => handler(e.payload));
  return () => void Promise.resolve(un()).catch(() => {});
}
