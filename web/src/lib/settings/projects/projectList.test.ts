import { describe, expect, it } from 'vitest';
import { entry } from '../../testing/entries';
import { alsoUsedBy, changeChips, filterPlaceholder, projectLists, runningNotProjects, sessionName, stateWord } from './projectList';

const helpers = {
  folderName: (p: string) => p.split('/').filter(Boolean).pop() ?? p,
  hasAppearanceKeys: (patch: Record<string, unknown>) => Object.keys(patch).some((k) => k !== 'profile' && k !== 'projectOverrides'),
};
const me = '/home/u/.claude';
const other = '/h/.claude-work';
const project = (projectDir: string, patch: Record<string, unknown> = {}, error: string | null = null, configDir = me) => ({
  projectDir,
  configDir,
  patch,
  error,
  file: `${projectDir}/.pebblers.json`,
});
const projects = [
  project('/src/Zed', { color: '#abcdef' }),
  project('/src/broken', {}, 'expected value at line 1 column 1'),
  project('/src/alpha'),
  project('/src/named', { profile: 'ignored here' }),
  project('/src/API', { size: 'L' }),
  project('/src/alpha', {}, null, other),
];

describe('projectLists', () => {
  it.each([
    // name order by locale, unreadable files and real changes are customized, a lone profile is not
    ['', { customized: ['/src/API', '/src/broken', '/src/Zed'], plain: ['/src/alpha', '/src/named'] }],
    // the filter reaches any part of the path, in any case
    ['  SRC/A ', { customized: ['/src/API'], plain: ['/src/alpha'] }],
    ['zed', { customized: ['/src/Zed'], plain: [] }],
    ['nowhere', { customized: [], plain: [] }],
  ])('filter %j', (filter, want) => {
    const got = projectLists(projects, me, filter, helpers);
    expect({ customized: got.customized.map((p) => p.projectDir), plain: got.plain.map((p) => p.projectDir) }).toEqual(want);
    // counts are the setup's, whatever the filter
    expect(got.counts).toEqual({ all: 5, customized: 3, plain: 2 });
    expect(got.total).toBe(5);
  });

  it('keeps to the setup', () => {
    const got = projectLists(projects, other, '', helpers);
    expect(got.plain.map((p) => p.configDir)).toEqual([other]);
    expect(got.counts).toEqual({ all: 1, customized: 0, plain: 1 });
  });
});

describe('runningNotProjects', () => {
  const listed = [project('/src/app'), project('/work/lib/', {}, null, other)];
  it.each([
    ['a folder that is a project', [entry('a', { cwd: '/src/app' })], []],
    ['a folder inside a project', [entry('a', { cwd: '/src/app/web' })], []],
    ['a sibling sharing the prefix', [entry('a', { cwd: '/src/application' })], ['a']],
    ['inside another setup’s project (its folder ends in a slash)', [entry('a', { cwd: '/work/lib/x' })], []],
    ['the slash-ended folder itself', [entry('a', { cwd: '/work/lib/' })], []],
    ['another setup’s session', [entry('a', { cwd: '/tmp/x', configDir: other })], []],
    ['a gone session', [entry('a', { cwd: '/tmp/x', state: 'gone' })], []],
    ['two in one folder: the first', [entry('a', { cwd: '/tmp/x', state: 'done' }), entry('b', { cwd: '/tmp/x' })], ['a']],
    ['a gone one does not hide a live one', [entry('a', { cwd: '/tmp/x', state: 'gone' }), entry('b', { cwd: '/tmp/x' })], ['b']],
  ])('%s', (_name, sessions, want) => {
    expect(runningNotProjects(sessions, me, listed).map((s) => s.sessionId)).toEqual(want);
  });

  it('disappears once its folder is a project', () => {
    const s = [entry('a', { cwd: '/tmp/new' })];
    expect(runningNotProjects(s, me, listed)).toHaveLength(1);
    expect(runningNotProjects(s, me, [...listed, project('/tmp/new')])).toHaveLength(0);
  });

  it('names a session by its project, else its folder', () => {
    expect(sessionName(entry('a', { project: 'shop', cwd: '/x/y' }), helpers)).toBe('shop');
    expect(sessionName(entry('a', { project: undefined, cwd: '/x/y/' }), helpers)).toBe('y');
    expect(sessionName(entry('a', { project: '', cwd: '/x/z' }), helpers)).toBe('z');
  });
});

describe('words', () => {
  it.each([
    ['idle', 'waiting'],
    ['working', 'working'],
    ['needsYou', 'needs you'],
    ['done', 'done'],
    ['leaving', 'leaving'],
    ['gone', 'gone'],
  ])('state %s', (state, word) => expect(stateWord(state)).toBe(word));

  it.each([
    [1, 'Filter 1 project by name or path'],
    [0, 'Filter 0 projects by name or path'],
    [4, 'Filter 4 projects by name or path'],
  ])('placeholder for %i', (n, want) => expect(filterPlaceholder(n)).toBe(want));

  it('names the other setups listing the folder, in setup order', () => {
    const setups = [
      { configDir: other, profile: 'Work' },
      { configDir: me, profile: 'Personal' },
      { configDir: '/h/.third', profile: 'Third' },
    ];
    const list = [...projects, project('/src/alpha', {}, null, '/h/.third')];
    expect(alsoUsedBy(setups, list, projects[2])).toEqual(['Work', 'Third']);
    expect(alsoUsedBy(setups, list, projects[0])).toEqual([]);
  });
});

describe('changeChips', () => {
  it.each([
    [{}, []],
    [{ profile: 'Work', projectOverrides: false }, []],
    [{ color: '#d97757' }, ['Colour #D97757']],
    [{ size: 'S' }, ['Small']],
    [{ size: 'L' }, ['Large']],
    [{ character: 'bee' }, ['Drawn as bee']],
    [{ onDone: 'pester' }, ['Pesters when done']],
    [{ onDone: 'stop' }, ['Just stops when done']],
    [{ sound: true }, ['Sound on']],
    [{ sound: false }, ['Silent']],
    [{ nudgeAfterSec: 3, knockAfterSec: 9 }, ['Own pester timing']],
    [{ knockAfterSec: 9 }, ['Own pester timing']],
    [{ maxVisibleSubagents: 1 }, ['Up to 1 subagent']],
    [{ maxVisibleSubagents: 4 }, ['Up to 4 subagents']],
    [{ sizeByModel: false, subagentBubbles: true }, ['Subagents all one size', 'Subagents speak']],
    [{ subagentCommands: false }, ['Subagents keep to their task']],
    [{ typewriterBubbles: false, bubblesOnHover: true }, ['Bubbles appear whole', 'Bubbles on hover']],
    [{ bubbleTextSize: 'huge' }, ['Huge bubbles']],
    // the fixed order, whatever the patch's key order
    [
      { bubbleTextSize: 'big', sound: false, color: '#5e9e96', onDone: 'sleep', size: 'M', character: 'shiba' },
      ['Colour #5E9E96', 'Medium', 'Drawn as shiba', 'Sleeps when done', 'Silent', 'Big bubbles'],
    ],
  ])('%j', (patch, want) => expect(changeChips(patch)).toEqual(want));
});
