// Saves of one layer's whole patch, strictly in order. A run of overlapping
// edits shares one base, so the native side writes only what the user changed
// since the run began, even when a reload lands between two of its saves.
import { listedPatch, paneOf } from './model';
import type { Patch, SaveTarget, SettingsView } from './types';

export interface SaveHooks {
  save(target: SaveTarget, patch: Patch, base: Patch): Promise<unknown>;
  reload(): Promise<void>;
  showMessage(text: string): void;
  /** Called whenever what the views show of the save state changed. */
  changed(): void;
}

export class SaveQueue {
  pendingPatch: Patch | null = null;
  pendingTarget: string | null = null;
  base: { pane: string; base: Patch } | null = null;
  inFlight = 0;
  private tail: Promise<void> = Promise.resolve();

  constructor(private readonly hooks: SaveHooks) {}

  /** The patch the views show for a layer: the pending one while its saves are not reloaded. */
  displayed(target: SaveTarget, listed: Patch): Patch {
    return this.pendingPatch && this.pendingTarget === paneOf(target) ? this.pendingPatch : listed;
  }

  /** Queues a save; resolves once it and its reload finished. */
  change(view: SettingsView, target: SaveTarget, patch: Patch): Promise<void> {
    const pane = paneOf(target);
    if (!this.base || this.base.pane !== pane) this.base = { pane, base: listedPatch(view, target) };
    const base = this.base.base;
    this.pendingPatch = patch;
    this.pendingTarget = pane;
    this.inFlight += 1;
    this.hooks.changed();
    const run = this.tail.then(async () => {
      try {
        await this.hooks.save(target, patch, base);
      } catch (e) {
        this.hooks.showMessage(String(e));
      }
      this.inFlight -= 1;
      this.hooks.changed();
      try {
        await this.hooks.reload();
      } catch (e) {
        this.hooks.showMessage(String(e));
      }
    });
    this.tail = run;
    return run;
  }

  /** After a reload or a navigation: with nothing in flight the run is over. */
  settle(): void {
    if (this.inFlight !== 0) return;
    if (this.pendingPatch === null && this.pendingTarget === null && this.base === null) return;
    this.pendingPatch = null;
    this.pendingTarget = null;
    this.base = null;
    this.hooks.changed();
  }
}
