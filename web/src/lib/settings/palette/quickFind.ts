// Quick find: which setups and projects a query reaches, grouped by setup,
// and how the active hit moves.

export interface FindSetup {
  configDir: string;
  profile: string;
  patch: Record<string, unknown>;
  index: number;
}

export interface FindProject {
  projectDir: string;
  configDir: string;
  patch: Record<string, unknown>;
}

export type Hit =
  | { kind: 'setup'; id: string; name: string; detail: string; customized: false }
  | { kind: 'project'; id: string; configDir: string; name: string; detail: string; customized: boolean };

export interface HitGroup<S extends FindSetup = FindSetup> {
  setup: S;
  hits: Hit[];
}

export interface FindHelpers {
  folderName(path: string): string;
  hasAppearanceKeys(patch: Record<string, unknown>): boolean;
}

/** A setup is found by its name; a project by any part of its full path. */
export function findHits<S extends FindSetup>(setups: readonly S[], projects: readonly FindProject[], query: string, h: FindHelpers): HitGroup<S>[] {
  const q = query.trim().toLowerCase();
  const groups: HitGroup<S>[] = [];
  for (const setup of setups) {
    const hits: Hit[] = [];
    if (q === '' || setup.profile.toLowerCase().includes(q))
      hits.push({ kind: 'setup', id: setup.configDir, name: setup.profile, detail: setup.configDir, customized: false });
    if (q !== '') {
      const found = projects
        .filter((p) => p.configDir === setup.configDir && p.projectDir.toLowerCase().includes(q))
        .map((p) => ({ p, name: h.folderName(p.projectDir) }))
        .sort((a, b) => a.name.localeCompare(b.name));
      for (const { p, name } of found)
        hits.push({
          kind: 'project',
          id: p.projectDir,
          configDir: setup.configDir,
          name,
          detail: p.projectDir,
          customized: h.hasAppearanceKeys(p.patch),
        });
    }
    if (hits.length > 0) groups.push({ setup, hits });
  }
  return groups;
}

export function flatHits(groups: readonly HitGroup[]): Hit[] {
  return groups.flatMap((g) => g.hits);
}

/** The next active index for an arrow key; it wraps at both ends. */
export function stepActive(active: number, count: number, key: 'ArrowDown' | 'ArrowUp'): number {
  if (count <= 0) return active;
  return key === 'ArrowDown' ? (active + 1) % count : (active - 1 + count) % count;
}

function counted(n: number, one: string, many: string): string {
  return `${n} ${n === 1 ? one : many}`;
}

export function findPlaceholder(setups: number, projects: number): string {
  return `Search ${counted(setups, 'setup', 'setups')} and ${counted(projects, 'project', 'projects')}`;
}

export function findFooter(query: string, hits: number): string {
  return query.trim() === '' ? 'Type to search every project' : counted(hits, 'result', 'results');
}

export function hitLabel(hit: Hit): string {
  return hit.kind === 'setup' ? `${hit.name} settings` : hit.name;
}

export function optionId(index: number): string {
  return `quick-find-${index}`;
}
