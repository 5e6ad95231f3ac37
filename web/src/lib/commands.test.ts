// The pages' commands against the native side's table: the same names, and
// each granted to the windows the table says.
import { describe, expect, it } from 'vitest';

import table from '../../../app/commands/table.cpp?raw';
import { commandNames } from './commands';

function nativeTable(): Map<string, string[]> {
  const windows = new Map<string, string[]>();
  for (const m of table.matchAll(/constexpr std::string_view (k\w+)\[\] = \{([^}]*)\};/g))
    windows.set(m[1], [...m[2].matchAll(/"([^"]*)"/g)].map((w) => w[1]));
  const out = new Map<string, string[]>();
  for (const m of table.matchAll(/^\s*\{"(\w+)", (k\w+), [\w:]+, on_\w+\},$/gm)) out.set(m[1], windows.get(m[2]) ?? []);
  return out;
}

describe('commands', () => {
  it('names every command of the native table, and no other', () => {
    const native = nativeTable();
    expect(native.size).toBe(28);
    expect([...commandNames].sort()).toEqual([...native.keys()].sort());
  });

  it('reads a window list for every command', () => {
    for (const [name, windows] of nativeTable()) expect(windows.length, name).toBeGreaterThan(0);
  });
});
