// The page end of the bridge, put into every built-in page before its own
// scripts run. Pages reach it through web/src/lib/bridge.ts. The native side
// checks every message itself; nothing here is trusted.
(() => {
  'use strict';
  // Only the window's own page speaks for it; a frame inside it gets nothing.
  if (window.top !== window) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.pebblers;
  if (!channel || window.__pebblers) return;
  const post = (message) => channel.postMessage(message);
  // The native side rejects with an Error; pages get its text.
  const asText = (e) => (e !== null && typeof e === 'object' && 'message' in e ? String(e.message) : String(e));
  const call = (message) =>
    post(message).then(
      (value) => (value === undefined ? null : value),
      (e) => {
        throw asText(e);
      },
    );

  const listeners = new Map();
  const menus = new Map();
  let nextListener = 1;
  let nextMenu = 1;

  const unlisten = (id) => {
    if (!listeners.delete(id)) return Promise.resolve();
    return call({ op: 'unlisten', id }).then(() => undefined);
  };

  const listen = (event, handler, own) => {
    if (typeof event !== 'string' || typeof handler !== 'function')
      return Promise.reject('listen needs an event name and a handler');
    const id = nextListener++;
    // In place before the native side answers, so an event sent right after
    // the subscription is not lost.
    listeners.set(id, { event, handler, own: own === true });
    return call({ op: 'listen', id, event, own: own === true }).then(
      () => () => unlisten(id),
      (e) => {
        listeners.delete(id);
        throw e;
      },
    );
  };

  const menu = (items) => {
    if (!Array.isArray(items)) return Promise.reject('a menu needs a list of items');
    const id = nextMenu++;
    const actions = [];
    const wire = items.map((item, index) => {
      if (item && item.separator === true) return { separator: true };
      const action = item && typeof item.action === 'function' ? item.action : null;
      actions[index] = action;
      return {
        text: String(item && item.text !== undefined ? item.text : ''),
        enabled: action !== null || (item && item.enabled === true),
        action: action !== null,
      };
    });
    return call({ op: 'menu', id, items: wire }).then(() => {
      menus.set(id, actions);
      return Object.freeze({
        popup: () => call({ op: 'menu_popup', id }).then(() => undefined),
        close: () => {
          menus.delete(id);
          return call({ op: 'menu_close', id }).then(() => undefined);
        },
      });
    });
  };

  // Called by the native side with messages it built from JSON.
  const receive = (message) => {
    if (!message || typeof message !== 'object') return;
    if (message.kind === 'event') {
      for (const l of Array.from(listeners.values())) {
        if (l.event !== message.event || l.own !== (message.own === true)) continue;
        try {
          l.handler({ event: message.event, payload: message.payload });
        } catch (e) {
          console.error('[pebblers] event handler failed', e);
        }
      }
    } else if (message.kind === 'menu') {
      const actions = menus.get(message.menu);
      const action = actions && actions[message.item];
      if (typeof action !== 'function') return;
      try {
        action();
      } catch (e) {
        console.error('[pebblers] menu action failed', e);
      }
    }
  };

  Object.defineProperty(window, '__pebblers', {
    value: Object.freeze({
      invoke: (command, args) => call({ op: 'invoke', command: String(command), args: args === undefined ? {} : args }),
      listen: (event, handler) => listen(event, handler, false),
      listenOwn: (event, handler) => listen(event, handler, true),
      emit: (event, payload) =>
        call({ op: 'emit', event: String(event), payload: payload === undefined ? null : payload }).then(() => undefined),
      menu,
      receive,
    }),
    enumerable: false,
    configurable: false,
    writable: false,
  });
})();
