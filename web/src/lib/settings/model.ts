// Pure helpers the settings views share: layering of looks, names of folders
// and statuses, counts the headers and sidebar show.
import { paletteColors } from '../colors';
import type { Appearance, PageLocation, Patch, ProjectEntry, SaveTarget, SettingsView, SetupEntry } from './types';

export const appearanceKeys = [
  'color',
  'size',
  'character',
  'onDone',
  'sound',
  'nudgeAfterSec',
  'knockAfterSec',
  'maxVisibleSubagents',
  'sizeByModel',
  'subagentBubbles',
  'subagentCommands',
  'typewriterBubbles',
  'bubblesOnHover',
  'bubbleTextSize',
] as const satisfies ReadonlyArray<keyof Appearance>;

export function emptyOverview(): SettingsView {
  return {
    setups: [],
    projects: [],
    binary: '',
    autostart: false,
    paranoid: false,
    hasDebugPanel: false,
    diskAccess: 'unsupported',
    screens: [],
    screen: null,
    assignments: {},
    defaults: { file: '', patch: {}, warnings: [], error: null },
  };
}

export function paletteColor(index: number): string {
  const n = paletteColors.length;
  const i = Number.isFinite(index) ? ((Math.trunc(index) % n) + n) % n : 0;
  return paletteColors[i];
}

export function startValues(index: number): Appearance {
  return {
    color: paletteColor(index),
    size: 'M',
    character: 'crab',
    onDone: 'sleep',
    sound: false,
    nudgeAfterSec: 6,
    knockAfterSec: 14,
    maxVisibleSubagents: 10,
    sizeByModel: true,
    subagentBubbles: true,
    subagentCommands: true,
    typewriterBubbles: true,
    bubblesOnHover: false,
    bubbleTextSize: 'small',
  };
}

function has(patch: Patch | null | undefined, key: string): boolean {
  return !!patch && Object.prototype.hasOwnProperty.call(patch, key) && patch[key] !== undefined && patch[key] !== null;
}

function layer(look: Appearance, patch: Patch | null | undefined): void {
  if (!patch) return;
  const target = look as unknown as Record<string, unknown>;
  for (const key of appearanceKeys) if (has(patch, key)) target[key] = patch[key];
}

/** The look a layer ends up with; a setup that refuses project looks ignores the project patch. */
export function resolveAppearance(index: number, defaults: Patch | null, setup?: Patch | null, project?: Patch | null): Appearance {
  const look = startValues(index);
  layer(look, defaults);
  layer(look, setup);
  if (project && !(setup && setup.projectOverrides === false)) layer(look, project);
  if (look.nudgeAfterSec > look.knockAfterSec) {
    const n = look.nudgeAfterSec;
    look.nudgeAfterSec = look.knockAfterSec;
    look.knockAfterSec = n;
  }
  return look;
}

export function hasAppearanceKeys(patch: Patch | null | undefined): boolean {
  return appearanceKeys.some((k) => has(patch, k));
}

export function folderName(path: string): string {
  const parts = path.split('/').filter((p) => p !== '');
  return parts.length ? parts[parts.length - 1] : path;
}

/** Left-to-right marks keep a path's order when it is drawn right-aligned and cut at its start. */
export function pathForList(path: string): string {
  return `\u200e${path}\u200e`;
}

export function statusText(status: string): string {
  if (status === 'connected') return 'Connected';
  if (status === 'needsRepair') return 'Needs repair';
  return 'Not connected';
}

export function statusLine(status: string): string {
  return status === 'needsRepair' ? '▲ Needs repair' : `● ${statusText(status)}`;
}

export function agentName(agent: string): string {
  if (agent === 'codex') return 'Codex';
  if (agent === 'gemini') return 'Gemini';
  return 'Claude Code';
}

export function plural(n: number, one: string, many: string): string {
  return `${n} ${n === 1 ? one : many}`;
}

export function projectCount(view: SettingsView, configDir: string): number {
  return view.projects.filter((p) => p.configDir === configDir).length;
}

export function currentSetup(view: SettingsView, loc: PageLocation | null): SetupEntry | null {
  if (!loc || loc.kind !== 'setup') return null;
  return view.setups.find((s) => s.configDir === loc.configDir) ?? null;
}

export function currentProject(view: SettingsView, loc: PageLocation | null): ProjectEntry | null {
  if (!loc || loc.kind !== 'project') return null;
  return (
    view.projects.find((p) => p.projectDir === loc.projectDir && (loc.configDir === undefined || p.configDir === loc.configDir)) ??
    null
  );
}

/** What the main area shows, or nothing for a location whose layer is gone. */
export function viewFor(view: SettingsView, loc: PageLocation | null): 'setup' | 'project' | 'general' | 'none' {
  if (currentSetup(view, loc)) return 'setup';
  if (currentProject(view, loc)) return 'project';
  if ((loc && loc.kind === 'general') || view.setups.length === 0) return 'general';
  return 'none';
}

export function firstLocation(view: SettingsView): PageLocation {
  const first = view.setups[0];
  return first ? { kind: 'setup', configDir: first.configDir, tab: 'appearance' } : { kind: 'general' };
}

export function highlightedSetup(view: SettingsView, loc: PageLocation | null): string | null {
  const s = currentSetup(view, loc);
  if (s) return s.configDir;
  const p = currentProject(view, loc);
  return p ? p.configDir : null;
}

/** Names of the other setups whose sessions ran in the same folder, each once. */
export function otherSetupNames(view: SettingsView, project: ProjectEntry): string[] {
  const names: string[] = [];
  for (const p of view.projects) {
    if (p.projectDir !== project.projectDir || p.configDir === project.configDir) continue;
    const s = view.setups.find((x) => x.configDir === p.configDir);
    if (s && s.profile !== '' && !names.includes(s.profile)) names.push(s.profile);
  }
  return names;
}

/** Every key with a value counts, name included, and a display choice counts once. */
export function changeCount(patch: Patch, assigned: boolean): number {
  return Object.keys(patch).filter((k) => has(patch, k)).length + (assigned ? 1 : 0);
}

export function changePill(count: number, setupName: string): string {
  if (count === 0) return `Same as ${setupName}`;
  return count === 1 ? '1 change' : `${count} changes`;
}

export function paneOf(target: SaveTarget): string {
  if (target.kind === 'setup') return `setup:${target.configDir}`;
  if (target.kind === 'project') return `project:${target.projectDir}`;
  return 'general';
}

/** The layer's patch as the overview lists it, the base a run of edits starts from. */
export function listedPatch(view: SettingsView, target: SaveTarget): Patch {
  if (target.kind === 'setup') return view.setups.find((s) => s.configDir === target.configDir)?.patch ?? {};
  if (target.kind === 'project') return view.projects.find((p) => p.projectDir === target.projectDir)?.patch ?? {};
  return view.defaults.patch;
}

export function summary(look: Appearance): string {
  let s = 'When a turn finishes it ';
  if (look.onDone === 'pester')
    s += `nudges you at ${look.nudgeAfterSec} s and knocks on the glass at ${look.knockAfterSec} s, until you click it and it goes to sleep.`;
  else if (look.onDone === 'stop') s += 'stands still. No animation.';
  else s += `waves for ${look.nudgeAfterSec} s, then curls up until you type again. Clicking it settles it at once.`;
  if (look.sound === true) s += ' A sound plays on permission prompts and when it is done.';
  return s;
}

/** An entered number held to its bounds; an emptied or unreadable entry is no value. */
export function boundNumber(entry: string | number | null | undefined, min: number, max: number): number | undefined {
  if (entry === null || entry === undefined) return undefined;
  if (typeof entry === 'string' && entry.trim() === '') return undefined;
  const n = typeof entry === 'number' ? entry : Number(entry);
  if (!Number.isFinite(n)) return undefined;
  const r = Math.floor(n + 0.5);
  return Math.min(max, Math.max(min, r));
}

/** A copy of a patch with one key set, or removed when the value is undefined. */
export function withKey(patch: Patch, key: string, value: unknown): Patch {
  const next: Patch = { ...patch };
  if (value === undefined) delete next[key];
  else next[key] = value;
  return next;
}

export function withoutKeys(patch: Patch, keys: readonly string[]): Patch {
  const next: Patch = { ...patch };
  for (const k of keys) delete next[k];
  return next;
}
