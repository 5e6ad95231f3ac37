// Start-up, tear-down and the native commands of the overlay page, kept apart
// from the component so the order of things can be tested on a fake bridge.
import type { CommandName } from '../commands';
import type { Reply } from '../ask/ask';
import { mergeOverride, takeUpSnapshot, type Overrides, type TakeUp } from '../snapshot';
import { Bench, type Rect } from './frame';
import { menuRows } from './pointer';
import type { SessionView, Snapshot } from './types';

export type MenuItemSpec =
  | { kind: 'info'; text: string }
  | { kind: 'separator' }
  | { kind: 'action'; text: string; action: () => void };

export interface NativeMenu {
  popup(): Promise<unknown>;
  close(): Promise<unknown>;
}

/** What the overlay page needs of the page bridge. */
export interface OverlayBridge {
  invoke(command: CommandName, args?: Record<string, unknown>): Promise<unknown>;
  subscribeSnapshot(callback: (snapshot: Snapshot) => void): Promise<() => void>;
  listen(event: string, handler: (event: { payload: unknown }) => void): Promise<() => void>;
  menu(items: MenuItemSpec[]): Promise<NativeMenu>;
}

export interface PageSink {
  snapshot(s: Snapshot): void;
  overrides(o: Overrides): void;
  room(room: number): void;
  bench(bench: Bench | null): void;
}

export const defaultRoom = 340;

export class OverlayPage {
  private mounted = true;
  private takeUp: TakeUp | null = null;
  private unlisteners: Array<() => void> = [];
  private overrides: Overrides = new Map();
  private openMenu: NativeMenu | null = null;

  constructor(
    private bridge: OverlayBridge,
    private sink: PageSink,
    private now: () => number = () => performance.now(),
    private log: (msg: string, err: unknown) => void = (m, e) => console.error(m, e),
  ) {}

  private keep(unlisten: () => void): void {
    if (this.mounted) this.unlisteners.push(unlisten);
    else unlisten();
  }

  async start(): Promise<void> {
    try {
      this.takeUp = takeUpSnapshot<Snapshot>(
        {
          subscribeSnapshot: (cb) => this.bridge.subscribeSnapshot(cb),
          getSnapshot: () => this.bridge.invoke('get_snapshot') as Promise<Snapshot>,
        },
        {
          onSnapshot: (s) => this.sink.snapshot(s),
          beforeAsk: async () => {
            this.keep(await this.bridge.listen('pebblers://dev-appearance', (e) => {
              const next = mergeOverride(this.overrides, e.payload);
              if (next === this.overrides) return;
              this.overrides = next;
              if (this.mounted) this.sink.overrides(next);
            }));
          },
        },
      );
      await this.takeUp.done;
      if (!this.mounted) return;
      await this.refreshRoom(true);
      let benchOn = false;
      try {
        benchOn = (await this.bridge.invoke('bench_enabled')) === true;
      } catch {
        benchOn = false;
      }
      if (benchOn && this.mounted) {
        this.sink.bench(new Bench(this.now(), (line) => {
          this.bridge.invoke('bench_report', { line }).catch(() => {});
        }));
      }
    } catch (err) {
      this.log('[pebblers] overlay setup failed', err);
    }
  }

  /** Asks the app how tall the window may grow; a failure keeps the room held. */
  async refreshRoom(failuresStop = false): Promise<void> {
    let room: unknown;
    try {
      room = await this.bridge.invoke('shelf_room');
    } catch (err) {
      if (failuresStop) throw err;
      return;
    }
    if (typeof room === 'number' && Number.isFinite(room) && this.mounted) this.sink.room(room);
  }

  stop(): void {
    this.mounted = false;
    this.takeUp?.stop();
    for (const u of this.unlisteners.splice(0)) {
      try {
        u();
      } catch {
        // already gone
      }
    }
    this.closeMenu();
  }

  private closeMenu(): void {
    const m = this.openMenu;
    this.openMenu = null;
    m?.close().catch(() => {});
  }

  click(sessionId: string): void {
    this.bridge.invoke('click_pebbler', { sessionId }).catch((err) => this.log('[pebblers] click failed', err));
  }

  answer(askId: number, reply: Reply): void {
    this.bridge.invoke('answer_ask', { askId, reply }).catch((err) => this.log('[pebblers] answer failed', err));
  }

  setHitBoxes(rects: Rect[]): Promise<unknown> {
    return this.bridge.invoke('set_hit_boxes', { rects });
  }

  setExtent(height: number): Promise<unknown> {
    return this.bridge.invoke('set_shelf_extent', { height });
  }

  async showMenu(entry: SessionView): Promise<void> {
    let menu: NativeMenu;
    try {
      const items: MenuItemSpec[] = menuRows(entry).map((r) =>
        r.kind === 'info' ? { kind: 'info', text: r.text }
          : r.kind === 'separator' ? { kind: 'separator' }
            : { kind: 'action', text: r.text, action: () => this.dismiss(entry.sessionId) });
      menu = await this.bridge.menu(items);
      this.closeMenu();
      this.openMenu = menu;
      await this.bridge.invoke('hold_below_menus', { below: true });
    } catch {
      return;
    }
    try {
      await menu.popup();
    } catch {
      // shown or not, the overlay goes back above
    }
    await this.bridge.invoke('hold_below_menus', { below: false }).catch(() => {});
  }

  private dismiss(sessionId: string): void {
    this.bridge.invoke('dismiss', { sessionId }).catch((err) => this.log('[pebblers] dismiss failed', err));
  }
}
