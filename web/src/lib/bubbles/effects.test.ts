import { describe, expect, it } from 'vitest';
import { clampLines, commandTokens, dangerRuns, glyphLines, hasRightToLeft, isDangerFlag, layoutGlyphs, parseTags, typewriterDelay, wordPieces, type Run } from './effects';
import { charCells, countLines } from './textLayout';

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

describe('drawn lines are the measured lines', () => {
  const lineTexts = (text: string, n: number, breaks: boolean) =>
    glyphLines(layoutGlyphs(text, [], 'still', n, breaks, true)).map((l) =>
      l.map((g) => g.glyphs.map((x) => x.char).join('') + (g.space ? ' ' : '')).join(''));

  it.each<[string, number, boolean, string[]]>([
    ['the quick brown fox jumps', 10, false, ['the quick', 'brown fox', 'jumps']],
    ['exactly ten', 11, false, ['exactly ten']],
    ['a ' + 'x'.repeat(25) + ' b', 10, false, ['a', 'xxxxxxxxxx', 'xxxxxxxxxx', 'xxxxx b']],
    ['日本語の文章です', 5, false, ['日本', '語の', '文章', 'です']],
    ['ok 🚀🚀 go', 6, false, ['ok', '🚀🚀', 'go']],
    ['ok 🚀 go', 8, false, ['ok 🚀 go']],
    ['one\n\ntwo three four', 9, true, ['one', '', 'two three', 'four']],
    ['  spaced   out  ', 6, false, ['spaced', 'out']],
    ['x', 0, false, ['x']],
  ])('%j at %i cells', (text, n, breaks, lines) => {
    expect(lineTexts(text, n, breaks)).toEqual(lines);
  });

  it.each([
    'find . -name "*.orig" -delete && git clean -fdx && git reset --hard origin/main && npm ci',
    'supercalifragilisticexpialidocious '.repeat(4),
    'a b c d e f g h i j k l m n o p q r s t u v w x y z '.repeat(3),
    'mixed 漢字 and 🙂 emoji, cut: ' + 'y'.repeat(70),
    'line one\r\nline two is a little longer than the rest\n\u2028last',
  ])('takes as many lines as countLines says, none wider than a line: %j', (text) => {
    for (const n of [1, 7, 23, 54]) {
      for (const breaks of [false, true]) {
        const lines = glyphLines(layoutGlyphs(text, [], 'still', n, breaks, true));
        expect(lines.length).toBe(countLines(text, n, breaks));
        for (const line of lines) {
          const cells = line.reduce((c, g) => c + g.glyphs.reduce((k, x) => k + charCells(x.char), 0) + (g.space ? 1 : 0), 0);
          // a glyph wider than the line stands alone
          if (!(line.length === 1 && line[0].glyphs.length === 1)) expect(cells).toBeLessThanOrEqual(n + 1);
        }
      }
    }
  });

  it('without wrap only forced breaks start lines', () => {
    expect(glyphLines(layoutGlyphs('a b c d e f', [], 'still', 3)).length).toBe(1);
  });
});

describe('wordPieces', () => {
  const pieces = (text: string, runs: Run[], enter = false) =>
    layoutGlyphs(text, runs, 'still').map((g) => wordPieces(g.glyphs, enter).map((p) => ('text' in p ? p.text : `[${p.glyph.char}]`)));

  it.each<[string, string, Run[], boolean, string[][]]>([
    ['still text stays one run, so scripts shape and order', 'שלום עולם', [], false, [['שלום'], ['עולם']]],
    ['a moving or marked glyph stands alone', 'rm -rf x', dangerRuns('rm -rf x'), false, [['[r]', '[m]'], ['[-]', '[r]', '[f]'], ['x']]],
    ['a run breaks around an effect', 'abcd', [{ start: 1, end: 2, effect: 'wave' }], false, [['a', '[b]', 'cd']]],
    ['typing in draws every glyph on its own', 'ab', [], true, [['[a]', '[b]']]],
    ['a wide glyph gets a box of its own', 'ok🚀go', [], false, [['ok', '[🚀]', 'go']]],
  ])('%s', (_name, text, runs, enter, want) => {
    expect(pieces(text, runs, enter)).toEqual(want);
  });
});

describe('hasRightToLeft', () => {
  it.each<[string, boolean]>([
    ['git push origin main', false],
    ['שלום עולם', true],
    ['مرحبا', true],
    ['cat /srv/docs/מסמכים/notes.txt', true],
    ['日本語 and émoji 🙂', false],
  ])('%s', (text, want) => {
    expect(glyphLines(layoutGlyphs(text, [], 'still')).some(hasRightToLeft)).toBe(want);
  });
});

describe('clampLines', () => {
  const drawn = (text: string, n: number, shown: number) =>
    clampLines(glyphLines(layoutGlyphs(text, dangerRuns(text), 'still', n, false, true)), shown, n).map((l) =>
      l.map((g) => g.glyphs.map((x) => x.char).join('') + (g.space ? ' ' : '')).join(''));

  it.each<[string, string, number, number, string[]]>([
    ['all lines fit', 'one two three', 9, 2, ['one two', 'three']],
    ['the last shown line ends in an ellipsis', 'one two three four', 9, 2, ['one two', 'three…']],
    ['a full last line gives way to the ellipsis', 'abcdefghi jklmnopqr stu', 9, 2, ['abcdefghi', 'jklmnopq…']],
    ['a blank gives way first', 'abcdefgh jklmnopq stu', 9, 2, ['abcdefgh', 'jklmnopq…']],
    ['moving glyphs count as any other', 'sudo rm -rf /var/cache/shop now', 12, 1, ['sudo rm -rf…']],
    ['one line at least', 'aaa bbb', 3, 0, ['aa…']],
  ])('%s', (_name, text, n, shown, want) => {
    expect(drawn(text, n, shown)).toEqual(want);
  });

  it('never leaves a line wider than the measure', () => {
    for (const n of [2, 5, 9, 23]) {
      const lines = clampLines(glyphLines(layoutGlyphs('lorem ipsum dolor sit amet '.repeat(9), [], 'still', n, false, true)), 2, n);
      for (const l of lines) {
        expect(l.reduce((c, g) => c + g.glyphs.length + (g.space ? 1 : 0), 0)).toBeLessThanOrEqual(n);
      }
    }
  });
});
