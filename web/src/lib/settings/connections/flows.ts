// Connecting, repairing and removing a setup's hooks and speech, and taking
// a setup out of the app. Every flow ends with a fresh overview.
import type { CommandName } from '../../commands';

export interface FlowSetup {
  configDir: string;
  profile: string;
  status: string;
  speechStatus: string;
  /** The agent the setup belongs to; Claude when absent. */
  agent?: string | null;
}

export type FlowLocation = { kind: 'setup'; configDir: string; tab: 'appearance' } | { kind: 'general' };

/** What the flows need of the page. */
export interface FlowPage {
  invoke(command: CommandName, args: Record<string, unknown>): Promise<unknown>;
  setups(): readonly FlowSetup[];
  showMessage(text: string): void;
  reload(): Promise<void>;
  navigate(location: FlowLocation): void;
  setSpeechBusy(configDir: string, busy: boolean): void;
  setRemoving(configDir: string, removing: boolean): void;
}

function text(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e !== null && typeof e === 'object' && 'message' in e) return String((e as { message: unknown }).message);
  return String(e);
}

async function reloadShowing(page: FlowPage): Promise<void> {
  try {
    await page.reload();
  } catch (e) {
    page.showMessage(text(e));
  }
}

function agentOf(page: FlowPage, configDir: string): string {
  return agentWord(page.setups().find((s) => s.configDir === configDir)?.agent);
}

function speechOn(status: string | undefined): boolean {
  return status === 'connected' || status === 'needsRepair';
}

/** Returns the failure's text, or null when speech changed as wished. */
export async function speechFlow(page: FlowPage, configDir: string, wanted: boolean): Promise<string | null> {
  page.setSpeechBusy(configDir, true);
  page.showMessage(wanted ? 'Connecting speech…' : 'Disconnecting speech…');
  let failure: string | null = null;
  try {
    await page.invoke('connect_speech', { configDir, wanted });
    page.showMessage(wanted ? `Speech connected. New ${agentOf(page, configDir)} sessions can talk through their pebbler.` : 'Speech disconnected.');
  } catch (e) {
    failure = text(e);
    page.showMessage(failure);
  } finally {
    page.setSpeechBusy(configDir, false);
  }
  await reloadShowing(page);
  return failure;
}

/** Disconnecting hooks takes speech with them, since speech travels over the hooks. */
export async function hooksFlow(page: FlowPage, configDir: string, connect: boolean): Promise<void> {
  try {
    await page.invoke(connect ? 'connect_setup' : 'disconnect_setup', { configDir });
    page.showMessage(connect ? `Hooks installed. New ${agentOf(page, configDir)} sessions will show a pebbler.` : 'Hooks removed.');
    const setup = page.setups().find((s) => s.configDir === configDir);
    if (!connect && setup && speechOn(setup.speechStatus)) {
      const failure = await speechFlow(page, configDir, false);
      page.showMessage(failure === null ? 'Hooks and speech removed.' : `Hooks removed, but speech could not be disconnected: ${failure}`);
    }
  } catch (e) {
    page.showMessage(text(e));
  }
  await reloadShowing(page);
}

export async function removeFlow(page: FlowPage, configDir: string): Promise<void> {
  const setup = page.setups().find((s) => s.configDir === configDir);
  if (!setup) return;
  page.setRemoving(configDir, true);
  try {
    if (speechOn(setup.speechStatus)) {
      // The speech flow has already shown why it failed; the setup stays as it was.
      if ((await speechFlow(page, configDir, false)) !== null) return;
    }
    if (setup.status !== 'notConnected') await page.invoke('disconnect_setup', { configDir });
    await page.invoke('remove_setup', { configDir });
    page.showMessage(`${setup.profile} removed. Its files are untouched; add the folder again to bring it back.`);
    const next = page.setups().find((s) => s.configDir !== configDir);
    page.navigate(next ? { kind: 'setup', configDir: next.configDir, tab: 'appearance' } : { kind: 'general' });
  } catch (e) {
    page.showMessage(text(e));
  } finally {
    page.setRemoving(configDir, false);
    await reloadShowing(page);
  }
}

export function agentWord(agent: string | null | undefined): string {
  if (agent === 'codex') return 'Codex';
  if (agent === 'gemini') return 'Gemini';
  return 'Claude';
}

export type PillTone = 'ok' | 'warn' | 'neutral';

export interface ConnectionRow {
  description: string;
  pill: string;
  tone: PillTone;
  check: boolean;
  /** No button when null. */
  button: { label: string; primary: boolean; wanted: boolean; disabled: boolean } | null;
}

export function hooksRow(agent: string | null | undefined, hooks: string): ConnectionRow {
  let description = `Let the pebbler follow what ${agentWord(agent)} is doing. `;
  if (agent === 'codex' && hooks !== 'notConnected') description += 'Run /hooks in Codex once to trust them.';
  if (hooks === 'connected')
    return { description, pill: 'Connected', tone: 'ok', check: true, button: { label: 'Disconnect', primary: false, wanted: false, disabled: false } };
  if (hooks === 'needsRepair')
    return { description, pill: 'Needs repair', tone: 'warn', check: false, button: { label: 'Repair', primary: true, wanted: true, disabled: false } };
  return { description, pill: 'Not connected', tone: 'neutral', check: false, button: { label: 'Connect', primary: true, wanted: true, disabled: false } };
}

export function speechBlocked(hooks: string, speech: string): boolean {
  return speech === 'notConnected' && hooks !== 'connected';
}

export function speechRow(agent: string | null | undefined, hooks: string, speech: string, busy: boolean): ConnectionRow {
  const blocked = speechBlocked(hooks, speech);
  const description = blocked
    ? 'Connect the hooks first: speech travels over them.'
    : speech === 'foreign'
      ? 'Another MCP server in this setup is already named pebblers-overlay.'
      : `Let ${agentWord(agent)} speak through the pebbler.`;
  if (speech === 'connected')
    return { description, pill: 'Connected', tone: 'ok', check: true, button: { label: 'Disconnect', primary: false, wanted: false, disabled: busy } };
  if (speech === 'needsRepair')
    return { description, pill: 'Needs repair', tone: 'warn', check: false, button: { label: 'Repair', primary: true, wanted: true, disabled: busy } };
  if (speech === 'foreign') return { description, pill: 'Name taken', tone: 'warn', check: false, button: null };
  return { description, pill: 'Not connected', tone: 'neutral', check: false, button: { label: 'Connect', primary: true, wanted: true, disabled: blocked || busy } };
}

export type CopyState = 'idle' | 'copied' | 'failed';

export function copyLabel(state: CopyState): string {
  return state === 'copied' ? 'Copied' : state === 'failed' ? "Couldn't copy" : 'Copy';
}

/** Writes the text to the clipboard; the label goes back to "Copy" two seconds later. */
export async function copyText(
  text: string,
  write: (t: string) => Promise<void>,
  set: (s: CopyState) => void,
  later: (fn: () => void, ms: number) => void = (fn, ms) => void setTimeout(fn, ms),
): Promise<void> {
  try {
    await write(text);
    set('copied');
  } catch {
    set('failed');
  }
  later(() => set('idle'), 2000);
}
