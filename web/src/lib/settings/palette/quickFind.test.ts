import { describe, expect, it } from 'vitest';
import { findFooter, findHits, findPlaceholder, flatHits, hitLabel, stepActive } from './quickFind';

const helpers = {
  folderName: (p: string) => p.split('/').filter(Boolean).pop() ?? p,
  hasAppearanceKeys: (patch: Record<string, unknown>) => Object.keys(patch).some((k) => k !== 'profile' && k !== 'projectOverrides'),
};
const work = { configDir: '/h/.claude-work', profile: 'Work', patch: {}, index: 0 };
const home = { configDir: '/h/.claude', profile: 'Personal', patch: {}, index: 1 };
const projects = [
  { projectDir: '/src/zeta-work', configDir: work.configDir, patch: {} },
  { projectDir: '/src/alpha', configDir: work.configDir, patch: { color: '#112233' } },
  { projectDir: '/src/Workbench', configDir: work.configDir, patch: { profile: 'x' } },
  { projectDir: '/src/alpha', configDir: home.configDir, patch: {} },
];

function ids(query: string, setups = [work, home]) {
  return findHits(setups, projects, query, helpers).map((g) => [g.setup.profile, g.hits.map((h) => `${h.kind}:${h.name}`)]);
}

describe('findHits', () => {
  it.each([
    ['', [['Work', ['setup:Work']], ['Personal', ['setup:Personal']]]],
    ['   ', [['Work', ['setup:Work']], ['Personal', ['setup:Personal']]]],
    // the setup first, then its projects in folder-name order
    ['WORK', [['Work', ['setup:Work', 'project:Workbench', 'project:zeta-work']]]],
    // only a project matches: its group, no setup hit
    ['zeta', [['Work', ['project:zeta-work']]]],
    // one folder under two setups shows in both groups
    ['alpha', [['Work', ['project:alpha']], ['Personal', ['project:alpha']]]],
    // any part of the path, folders above the project's own too
    ['src/', [['Work', ['project:alpha', 'project:Workbench', 'project:zeta-work']], ['Personal', ['project:alpha']]]],
    // setups are found by name only, not by their folder
    ['.claude', []],
    ['nothing', []],
  ])('%j', (query, want) => {
    expect(ids(query)).toEqual(want);
  });

  it('marks a project customized only when its patch sets an appearance key', () => {
    const hits = flatHits(findHits([work], projects, 'src', helpers));
    expect(hits.map((h) => [h.name, h.customized])).toEqual([
      ['alpha', true],
      ['Workbench', false],
      ['zeta-work', false],
    ]);
    expect(hits[0]).toMatchObject({ kind: 'project', id: '/src/alpha', configDir: work.configDir, detail: '/src/alpha' });
    expect(hitLabel(hits[0])).toBe('alpha');
    expect(hitLabel(flatHits(findHits([work], projects, '', helpers))[0])).toBe('Work settings');
  });

  it('lists nothing without setups', () => {
    expect(findHits([], projects, '', helpers)).toEqual([]);
  });
});

describe('stepActive', () => {
  it.each([
    [0, 3, 'ArrowDown', 1],
    [2, 3, 'ArrowDown', 0],
    [0, 3, 'ArrowUp', 2],
    [1, 3, 'ArrowUp', 0],
    [0, 1, 'ArrowUp', 0],
    [0, 0, 'ArrowDown', 0],
    [0, 0, 'ArrowUp', 0],
  ] as const)('from %i of %i on %s', (active, count, key, want) => {
    expect(stepActive(active, count, key)).toBe(want);
  });
});

describe('palette texts', () => {
  it.each([
    [1, 1, 'Search 1 setup and 1 project'],
    [2, 0, 'Search 2 setups and 0 projects'],
    [0, 5, 'Search 0 setups and 5 projects'],
  ])('placeholder %i %i', (s, p, want) => expect(findPlaceholder(s, p)).toBe(want));
  it.each([
    ['', 2, 'Type to search every project'],
    ['  ', 2, 'Type to search every project'],
    ['a', 1, '1 result'],
    ['a', 0, '0 results'],
    ['a', 7, '7 results'],
  ])('footer %j %i', (q, n, want) => expect(findFooter(q, n)).toBe(want));
});
