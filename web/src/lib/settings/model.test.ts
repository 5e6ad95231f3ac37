import { describe, expect, it } from 'vitest';
import {
  boundNumber,
  changeCount,
  changePill,
  folderName,
  hasAppearanceKeys,
  otherSetupNames,
  resolveAppearance,
  statusLine,
  summary,
  viewFor,
  emptyOverview,
} from './model';
import type { SettingsView } from './types';

describe('resolveAppearance', () => {
  const cases: Array<[string, Parameters<typeof resolveAppearance>, Partial<ReturnType<typeof resolveAppearance>>]> = [
    ['start values, palette by index', [2, {}], { color: '#9A86C6', size: 'M', nudgeAfterSec: 6, knockAfterSec: 14 }],
    ['index wraps at six', [7, {}], { color: '#5E9E96' }],
    ['defaults nudge above knock are exchanged', [0, { nudgeAfterSec: 20 }], { nudgeAfterSec: 14, knockAfterSec: 20 }],
    ['setup over defaults', [0, { size: 'S', sound: true }, { size: 'L' }], { size: 'L', sound: true }],
    ['project over setup', [0, {}, { color: '#111111' }, { color: '#222222' }], { color: '#222222' }],
    ['setup refusing projects ignores the project', [0, {}, { projectOverrides: false, size: 'S' }, { size: 'L' }], { size: 'S' }],
    ['null values do not replace', [0, { size: null }], { size: 'M' }],
    ['profile is not an appearance key', [0, { profile: 'x' }], { character: 'crab' }],
  ];
  it.each(cases)('%s', (_name, args, expected) => {
    expect(resolveAppearance(...args)).toMatchObject(expected);
  });
});

describe('small helpers', () => {
  it.each([
    ['/home/a/proj', 'proj'],
    ['/home/a/proj/', 'proj'],
    ['/', '/'],
    ['', ''],
  ])('folderName(%j) is %j', (p, n) => expect(folderName(p)).toBe(n));

  it.each([
    ['connected', '● Connected'],
    ['needsRepair', '▲ Needs repair'],
    ['notConnected', '● Not connected'],
    ['other', '● Not connected'],
  ])('status %s', (s, t) => expect(statusLine(s)).toBe(t));

  it.each([
    ['', 1, 10, undefined],
    ['  ', 1, 10, undefined],
    ['abc', 1, 10, undefined],
    ['0', 1, 10, 1],
    ['4.5', 1, 10, 5],
    ['6.6', 2, 3600, 7],
    ['99999', 2, 3600, 3600],
    ['1', 2, 3600, 2],
    [11, 1, 10, 10],
  ] as const)('boundNumber(%j, %d, %d) is %j', (entry, min, max, out) => expect(boundNumber(entry, min, max)).toBe(out));

  it('a patch with only a name has no appearance keys but counts one change', () => {
    expect(hasAppearanceKeys({ profile: 'x' })).toBe(false);
    expect(changeCount({ profile: 'x' }, false)).toBe(1);
    expect(changePill(1, 'Work')).toBe('1 change');
    expect(changePill(0, 'Work')).toBe('Same as Work');
    expect(changePill(changeCount({ size: 'S' }, true), 'Work')).toBe('2 changes');
  });

  it.each([
    [{ onDone: 'sleep', nudgeAfterSec: 6, sound: false }, 'When a turn finishes it waves for 6 s, then curls up until you type again. Clicking it settles it at once.'],
    [
      { onDone: 'pester', nudgeAfterSec: 6, knockAfterSec: 14, sound: true },
      'When a turn finishes it nudges you at 6 s and knocks on the glass at 14 s, until you click it and it goes to sleep. A sound plays on permission prompts and when it is done.',
    ],
    [{ onDone: 'stop', sound: false }, 'When a turn finishes it stands still. No animation.'],
  ])('summary %#', (look, text) => expect(summary({ ...resolveAppearance(0, {}), ...look })).toBe(text));
});

describe('views and names', () => {
  const view: SettingsView = {
    ...emptyOverview(),
    setups: [
      { configDir: '/a', agent: 'claude-code', profile: 'Work', patch: {}, warnings: [], error: null, index: 0, status: 'connected', installError: null, speechStatus: 'notConnected' },
      { configDir: '/b', agent: 'codex', profile: 'Codex', patch: {}, warnings: [], error: null, index: 1, status: 'notConnected', installError: null, speechStatus: 'notConnected' },
    ],
    projects: [
      { projectDir: '/p', file: '/p/.pebblers.json', configDir: '/a', patch: {}, warnings: [], error: null },
      { projectDir: '/p', file: '/p/.pebblers.json', configDir: '/b', patch: {}, warnings: [], error: null },
    ],
  };
  it.each([
    [null, 'setup'],
    [{ kind: 'general' }, 'general'],
    [{ kind: 'setup', configDir: '/gone', tab: 'appearance' }, 'none'],
    [{ kind: 'project', projectDir: '/p', configDir: '/b' }, 'project'],
    [{ kind: 'setup', configDir: '/a', tab: 'projects' }, 'setup'],
  ] as const)('location %j shows %s', (loc, shown) => {
    expect(viewFor(view, loc ?? { kind: 'setup', configDir: '/a', tab: 'appearance' })).toBe(shown);
  });
  it('no setups always shows General', () => {
    expect(viewFor(emptyOverview(), { kind: 'setup', configDir: '/a', tab: 'appearance' })).toBe('general');
    expect(viewFor(emptyOverview(), null)).toBe('general');
  });
  it('a folder used by two setups names the other one', () => {
    expect(otherSetupNames(view, view.projects[0])).toEqual(['Codex']);
    expect(otherSetupNames(view, view.projects[1])).toEqual(['Work']);
  });
});
