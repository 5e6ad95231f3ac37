// Every app command the pages call: its name, its camelCase arguments and
// what it answers. The native side's table of commands is held against
// these names by a test (commands.test.ts).
import type { Reply } from './ask/ask';
import type { Rect } from './overlay/frame';
import type { Snapshot } from './overlay/types';
import type { Display, Patch, SettingsView } from './settings/types';

type None = Record<string, never>;
type ScreenChoice = { cleared: boolean; display: Display | null };

export interface Commands {
  get_snapshot: { args: None; result: Snapshot };
  click_pebbler: { args: { sessionId: string }; result: null };
  dismiss: { args: { sessionId: string }; result: boolean };
  simulate: { args: { configDir: string; event: unknown }; result: boolean };
  simulate_reading: {
    args: { sessionId: string; reading: { model: string; contextTokens: number; linesAdded: number; linesRemoved: number } };
    result: boolean;
  };
  answer_ask: { args: { askId: number; reply: Reply }; result: boolean };
  bench_enabled: { args: None; result: boolean };
  bench_report: { args: { line: string }; result: null };
  hold_below_menus: { args: { below: boolean }; result: null };
  set_hit_boxes: { args: { rects: Rect[] }; result: null };
  set_shelf_extent: { args: { height: number }; result: null };
  shelf_room: { args: None; result: number | null };
  list_settings: { args: None; result: SettingsView };
  save_setup: { args: { configDir: string; patch: Patch; base: Patch }; result: null };
  save_project: { args: { projectDir: string; patch: Patch; base: Patch }; result: null };
  save_defaults: { args: { patch: Patch; base: Patch }; result: null };
  add_folder: { args: { path: string }; result: string };
  add_project: { args: { cwd: string; configDir: string }; result: null };
  remove_setup: { args: { configDir: string }; result: null };
  connect_setup: { args: { configDir: string }; result: string };
  disconnect_setup: { args: { configDir: string }; result: string };
  connect_speech: { args: { configDir: string; wanted: boolean }; result: string };
  set_screen: { args: ScreenChoice; result: null };
  set_screen_for: { args: { path: string } & ScreenChoice; result: null };
  set_paranoid: { args: { enabled: boolean }; result: null };
  set_autostart: { args: { enabled: boolean }; result: boolean };
  open_disk_access_settings: { args: None; result: null };
  open_debug_panel: { args: None; result: null };
}

export type CommandName = keyof Commands;
export type CommandArgs<K extends CommandName> = Commands[K]['args'];
export type CommandResult<K extends CommandName> = Commands[K]['result'];

/** The arguments may be left out where a command takes none. */
export type ArgsOf<K extends CommandName> = CommandArgs<K> extends None ? [args?: CommandArgs<K>] : [args: CommandArgs<K>];

const names: { [K in CommandName]: true } = {
  get_snapshot: true, click_pebbler: true, dismiss: true, simulate: true, simulate_reading: true, answer_ask: true,
  bench_enabled: true, bench_report: true, hold_below_menus: true, set_hit_boxes: true, set_shelf_extent: true,
  shelf_room: true, list_settings: true, save_setup: true, save_project: true, save_defaults: true, add_folder: true,
  add_project: true, remove_setup: true, connect_setup: true, disconnect_setup: true, connect_speech: true,
  set_screen: true, set_screen_for: true, set_paranoid: true, set_autostart: true, open_disk_access_settings: true,
  open_debug_panel: true,
};

/** Every command name, for the test that holds them against the native table. */
export const commandNames = Object.keys(names) as CommandName[];
