// The General view's handlers: app-wide switches and adding a setup folder.
import type { CommandName } from '../../commands';

export interface GeneralPage {
  invoke(command: CommandName, args?: Record<string, unknown>): Promise<unknown>;
  reload(): Promise<void>;
  setups(): readonly { configDir: string }[];
  showMessage(text: string): void;
  navigate(location: { kind: 'setup'; configDir: string; tab: 'appearance' }): void;
}

function text(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e !== null && typeof e === 'object' && 'message' in e) return String((e as { message: unknown }).message);
  return String(e);
}

/** The switch ends showing what is stored, whether or not the change took. */
export async function switchFlow(page: GeneralPage, command: 'set_autostart' | 'set_paranoid', enabled: boolean): Promise<void> {
  try {
    await page.invoke(command, { enabled });
  } catch (e) {
    page.showMessage(text(e));
  }
  try {
    await page.reload();
  } catch (e) {
    page.showMessage(text(e));
  }
}

export async function openFlow(page: GeneralPage, command: 'open_disk_access_settings' | 'open_debug_panel'): Promise<void> {
  try {
    await page.invoke(command, {});
  } catch (e) {
    page.showMessage(text(e));
  }
}

/** True when the folder was added, so the field may be emptied. */
export async function addSetupFlow(page: GeneralPage, typed: string): Promise<boolean> {
  const path = typed.trim();
  try {
    const added = await page.invoke('add_folder', { path });
    await page.reload();
    if (typeof added === 'string' && page.setups().some((s) => s.configDir === added)) {
      page.navigate({ kind: 'setup', configDir: added, tab: 'appearance' });
      page.showMessage('Setup added. Connect its hooks to see its sessions.');
    }
    return true;
  } catch (e) {
    page.showMessage(text(e));
    return false;
  }
}

export function canAdd(typed: string): boolean {
  return typed.trim() !== '';
}

export function paranoidText(paranoid: boolean): string {
  return paranoid
    ? "Allow only for what a pebbler's bubble shows in full. Anything longer, or a file edit, is left for you to review in the terminal."
    : "Every permission request gets Allow on the pebbler, even when its bubble can't show all of the call. Turn on to review those in the terminal instead.";
}

export function setupAction(status: string): string | null {
  if (status === 'needsRepair') return 'Repair hooks';
  if (status === 'connected') return null;
  return 'Connect';
}

export function statusTone(status: string): string {
  if (status === 'connected') return 'var(--ok-fg)';
  if (status === 'needsRepair') return 'var(--warn-fg)';
  return 'var(--muted)';
}
