// The overlay page's view of the page bridge.
import { invoke, listen, menu, separator, subscribeSnapshot, type MenuItem } from '../bridge';
import type { OverlayBridge } from './page';
import type { Snapshot } from './types';

const dropping = (unlisten: () => Promise<void>) => () => {
  unlisten().catch(() => {});
};

export const overlayBridge: OverlayBridge = {
  // The page's arguments are checked where it spells them (page.ts).
  invoke: (command, args) => invoke(command, (args ?? {}) as never),
  subscribeSnapshot: async (callback) => dropping(await subscribeSnapshot<Snapshot>(callback)),
  listen: async (event, handler) => dropping(await listen(event, handler)),
  menu: (items) =>
    menu(items.map((i): MenuItem =>
      i.kind === 'info' ? { text: i.text, enabled: false } : i.kind === 'separator' ? separator : { text: i.text, action: i.action })),
};
