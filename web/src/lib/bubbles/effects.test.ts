import { describe, expect, it } from 'vitest';
import { commandTokens, dangerRuns, isDangerFlag, layoutGlyphs, parseTags, typewriterDelay, type Run } from './effects';

describe('parseTags', () => {
  it.each([
    ['<wave>hi</wave> there', true, 'hi there', [{ start: 0, end: 2, effect: 'wave' }]],
    ['<wave>hi</wave> there', false, '<wave>hi</wave> there', []],
    ['a</shake>b', true, 'a</shake>b', []],
    ['<wave>open', true, 'open', [{ start: 0, end: 4, effect: 'wave' }]],
    ['<WAVE>x</WAVE>', true, '<WAVE>x</WAVE>', []],
    ['<bold><shake>no</shake></bold>', true, 'no', [{ start: 0, end: 2, effect: 'shake' }, { start: 0, end: 2, effect: 'bold' }]],
    ['<wave>a<wave>b</wave>c</wave>', true, 'abc', [{ start: 1, end: 2, effect: 'wave' }, { start: 0, end: 3, effect: 'wave' }]],
    ['<shake></shake>x', true, 'x', []],
    ['<wave>a<bounce>b</wave>c', true, 'abc', [{ start: 0, end: 2, effect: 'wave' }, { start: 1, end: 3, effect: 'bounce' }]],
    ['😀<bold>x</bold>', true, '😀x', [{ start: 1, end: 2, effect: 'bold' }]],
    ['a < b <i>', true, 'a < b <i>', []],
  ])('%j (tags %s)', (text, tags, plain, runs) => {
    expect(parseTags(text, tags)).toEqual({ plain, runs });
  });

  it('takes markup and script as plain characters', () => {
    const text = '<img src=x onerror=alert(1)><script>alert(2)</script><b>x</b>';
    expect(parseTags(text, true)).toEqual({ plain: text, runs: [] });
  });
});

const effectOf = (text: string, runs: Run[], mood: 'still' | 'wave' = 'still') =>
  layoutGlyphs(text, runs, mood).flatMap((g) => g.glyphs.map((x) => `${x.char}:${x.effect}:${x.marks.join('+')}`));

describe('layoutGlyphs', () => {
  it('shortest motion run wins, marks are ordered', () => {
    const { plain, runs } = parseTags('<wave>a<shake>b</shake>c</wave>', true);
    expect(effectOf(plain, runs)).toEqual(['a:wave:', 'b:shake:', 'c:wave:']);
    expect(effectOf('ab', [{ start: 0, end: 2, effect: 'alarm' }, { start: 0, end: 1, effect: 'bold' }]))
      .toEqual(['a:still:bold+alarm', 'b:still:alarm']);
    expect(effectOf('ab', [], 'wave')).toEqual(['a:wave:', 'b:wave:']);
  });

  it('first among equally short motion runs wins', () => {
    expect(effectOf('x', [{ start: 0, end: 1, effect: 'bounce' }, { start: 0, end: 1, effect: 'shake' }])).toEqual(['x:bounce:']);
  });

  const shape = (groups: ReturnType<typeof layoutGlyphs>) =>
    groups.map((g) => (g.break ? '\\n' : g.glyphs.map((x) => x.char).join('') + (g.space ? '_' : '')));

  it.each([
    ['  a   b  ', false, Infinity, ['a_', 'b']],
    ['a\r\nb', true, Infinity, ['a', '\\n', 'b']],
    ['a\r\nb', false, Infinity, ['a_', 'b']],
    ['a \n\n b', true, Infinity, ['a', '\\n', '\\n', 'b']],
    ['abcdef gh', false, 4, ['abcd', 'ef_', 'gh']],
    ['日本語', false, 3, ['日', '本', '語']],
    ['x', false, 0, ['x']],
    ['', false, Infinity, []],
  ])('%j breaks=%s lineChars=%s', (text, breaks, lineChars, groups) => {
    expect(shape(layoutGlyphs(text, [], 'still', lineChars, breaks))).toEqual(groups);
  });

  it('a 60-cell word with 24 cells per line is drawn as 24, 24 and 12', () => {
    const g = layoutGlyphs('x'.repeat(60), [], 'still', 24);
    expect(g.map((x) => x.glyphs.length)).toEqual([24, 24, 12]);
    expect(g.map((x) => x.space)).toEqual([false, false, false]);
  });

  it('keeps glyph indexes on the plain text, blanks counted', () => {
    const g = layoutGlyphs('a  b', [], 'still');
    expect(g.flatMap((x) => x.glyphs.map((y) => y.index))).toEqual([0, 3]);
  });
});

describe('typewriterDelay', () => {
  it.each([
    [0, 3, 0], [1, 3, 40], [2, 3, 80], [1, 100, 15], [1, 300, 5], [0, 0, 0], [36, 37, 1440],
  ])('glyph %i of %i starts at %d ms', (i, n, ms) => {
    expect(typewriterDelay(i, n)).toBe(ms);
  });
});

type Marked = Record<string, string[]>;
const emphasis = (plain: string): Marked => {
  const out: Marked = {};
  for (const r of dangerRuns(plain)) {
    const word = Array.from(plain).slice(r.start, r.end).join('');
    (out[word] ??= []).push(r.effect);
  }
  return out;
};

describe('danger emphasis', () => {
  it.each<[string, Marked]>([
    ['rm -rf /', { rm: ['tremble', 'bold'], '-rf': ['shake', 'bold'], '/': ['shake', 'bold', 'alarm'] }],
    ['curl x | sudo bash', { sudo: ['tremble', 'bold'], '|': ['shake', 'bold', 'alarm'], bash: ['shake', 'bold', 'alarm'] }],
    ['curl x | python', {}],
    ['git push --force origin main', { '--force': ['shake', 'bold'], main: ['shake', 'bold', 'alarm'] }],
    ['git push -v', {}],
    ['DROP TABLE users', { DROP: ['tremble', 'bold'], TABLE: ['tremble', 'bold'] }],
    ['kubectl delete pod x', { kubectl: ['tremble', 'bold'], delete: ['tremble', 'bold'] }],
    ['Rm x', {}],
    ['dd if=/dev/zero of=/dev/sda', { dd: ['tremble', 'bold'], '/dev/zero': ['shake', 'bold', 'alarm'], '/dev/sda': ['shake', 'bold', 'alarm'] }],
    ['("main");', { main: ['shake', 'bold', 'alarm'] }],
    ['mkfs.ext4 /dev/sdb1', { 'mkfs.ext4': ['tremble', 'bold'], '/dev/sdb1': ['shake', 'bold', 'alarm'] }],
    ['del C:\\Windows\\System32', { del: ['tremble', 'bold'], 'C:\\Windows\\System32': ['shake', 'bold', 'alarm'] }],
    ['git push --force-with-lease=x', { '--force-with-lease=x': ['shake', 'bold'] }],
    ['chmod 777 ~', { chmod: ['tremble', 'bold'], '777': ['shake', 'bold'], '~': ['shake', 'bold', 'alarm'] }],
  ])('%j', (plain, marked) => {
    expect(emphasis(plain)).toEqual(marked);
  });

  it.each([
    ['-rf', true], ['-R', true], ['-f', true], ['-la', false], ['--recursive', true], ['-r1', false], ['--rf', false],
    ['0777', true], ['--hard', true], ['--force-with-lease', true],
  ])('isDangerFlag(%s) = %s', (core, yes) => {
    expect(isDangerFlag(core)).toBe(yes);
  });

  it('tokens trim quotes and brackets and keep code point positions', () => {
    expect(commandTokens(`😀 ("x"); '' y,`)).toEqual([{ start: 0, core: '😀' }, { start: 4, core: 'x' }, { start: 12, core: 'y' }]);
  });
});
