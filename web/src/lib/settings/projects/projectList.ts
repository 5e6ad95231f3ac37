// The Projects tab's lists: a setup's projects split by whether they change
// its pebbler, the running sessions whose folders are not projects yet, and
// the one-line summary of a project's changes.

export type Patch = Record<string, unknown>;

export interface ListProject {
  projectDir: string;
  configDir: string;
  patch: Patch;
  error: string | null;
}

export interface ListSetup {
  configDir: string;
  profile: string;
}

export interface ListSession {
  configDir: string;
  cwd: string;
  project: string | null;
  state: string;
}

export type ShowMode = 'all' | 'customized' | 'plain';

export interface ListHelpers {
  folderName(path: string): string;
  hasAppearanceKeys(patch: Patch): boolean;
}

export interface ProjectLists<P extends ListProject> {
  total: number;
  counts: { all: number; customized: number; plain: number };
  customized: P[];
  plain: P[];
}

export function isCustomized(p: ListProject, h: ListHelpers): boolean {
  return (p.error !== null && p.error !== undefined) || h.hasAppearanceKeys(p.patch);
}

/** Counts ignore the filter; the two lists honour it. */
export function projectLists<P extends ListProject>(projects: readonly P[], configDir: string, filter: string, h: ListHelpers): ProjectLists<P> {
  const own = projects
    .filter((p) => p.configDir === configDir)
    .map((p) => ({ p, name: h.folderName(p.projectDir), custom: isCustomized(p, h) }))
    .sort((a, b) => a.name.localeCompare(b.name));
  const q = filter.trim().toLowerCase();
  const shown = own.filter((x) => q === '' || x.p.projectDir.toLowerCase().includes(q));
  const customized = own.filter((x) => x.custom).length;
  return {
    total: own.length,
    counts: { all: own.length, customized, plain: own.length - customized },
    customized: shown.filter((x) => x.custom).map((x) => x.p),
    plain: shown.filter((x) => !x.custom).map((x) => x.p),
  };
}

function inside(cwd: string, dir: string): boolean {
  if (cwd === dir) return true;
  const prefix = dir.endsWith('/') ? dir : `${dir}/`;
  return cwd.startsWith(prefix);
}

/** The setup's live sessions, one per folder, in folders that no setup lists as a project or under one. */
export function runningNotProjects<S extends ListSession>(sessions: readonly S[], configDir: string, projects: readonly ListProject[]): S[] {
  const seen = new Set<string>();
  const out: S[] = [];
  for (const s of sessions) {
    if (s.configDir !== configDir || s.state === 'gone' || seen.has(s.cwd)) continue;
    seen.add(s.cwd);
    if (projects.some((p) => inside(s.cwd, p.projectDir))) continue;
    out.push(s);
  }
  return out;
}

export function sessionName(s: ListSession, h: Pick<ListHelpers, 'folderName'>): string {
  return s.project ? s.project : h.folderName(s.cwd);
}

const stateWords: Record<string, string> = {
  idle: 'waiting',
  working: 'working',
  needsYou: 'needs you',
  done: 'done',
  leaving: 'leaving',
  gone: 'gone',
};

export function stateWord(state: string): string {
  return Object.prototype.hasOwnProperty.call(stateWords, state) ? stateWords[state] : state;
}

export function stateDot(state: string): string {
  if (state === 'working') return 'var(--ok)';
  if (state === 'needsYou') return 'var(--needs)';
  return 'var(--muted)';
}

/** Profiles of the other setups that list the same folder, in setup order. */
export function alsoUsedBy(setups: readonly ListSetup[], projects: readonly ListProject[], project: ListProject): string[] {
  return setups
    .filter((s) => s.configDir !== project.configDir && projects.some((p) => p.configDir === s.configDir && p.projectDir === project.projectDir))
    .map((s) => s.profile);
}

function set(patch: Patch, key: string): boolean {
  return Object.prototype.hasOwnProperty.call(patch, key) && patch[key] !== null && patch[key] !== undefined;
}

function pick(value: unknown, words: Record<string, string>): string | null {
  const k = String(value);
  return Object.prototype.hasOwnProperty.call(words, k) ? words[k] : null;
}

const sizeWords = { S: 'Small', M: 'Medium', L: 'Large' };
const doneWords = { sleep: 'Sleeps when done', pester: 'Pesters when done', stop: 'Just stops when done' };
const textSizeWords = { small: 'Small', medium: 'Medium', big: 'Big', huge: 'Huge' };
const switches: ReadonlyArray<[string, string, string]> = [
  ['sizeByModel', 'Subagents sized by model', 'Subagents all one size'],
  ['subagentBubbles', 'Subagents speak', 'Subagents say nothing'],
  ['subagentCommands', 'Subagents show commands', 'Subagents keep to their task'],
  ['typewriterBubbles', 'Bubbles type themselves', 'Bubbles appear whole'],
  ['bubblesOnHover', 'Bubbles on hover', 'Bubbles always shown'],
];

/** One short chip per appearance key the patch sets, in a fixed order. */
export function changeChips(patch: Patch): string[] {
  const chips: string[] = [];
  const add = (c: string | null) => {
    if (c !== null) chips.push(c);
  };
  if (set(patch, 'color')) chips.push(`Colour ${String(patch.color).toUpperCase()}`);
  if (set(patch, 'size')) add(pick(patch.size, sizeWords));
  if (set(patch, 'character')) chips.push(`Drawn as ${String(patch.character)}`);
  if (set(patch, 'onDone')) add(pick(patch.onDone, doneWords));
  if (set(patch, 'sound')) chips.push(patch.sound === true ? 'Sound on' : 'Silent');
  if (set(patch, 'nudgeAfterSec') || set(patch, 'knockAfterSec')) chips.push('Own pester timing');
  if (set(patch, 'maxVisibleSubagents')) {
    const n = Number(patch.maxVisibleSubagents);
    chips.push(`Up to ${n} ${n === 1 ? 'subagent' : 'subagents'}`);
  }
  for (const [key, on, off] of switches) if (set(patch, key)) chips.push(patch[key] === true ? on : off);
  if (set(patch, 'bubbleTextSize')) {
    const label = pick(patch.bubbleTextSize, textSizeWords);
    if (label !== null) chips.push(`${label} bubbles`);
  }
  return chips;
}

export function filterPlaceholder(total: number): string {
  return `Filter ${total} ${total === 1 ? 'project' : 'projects'} by name or path`;
}
