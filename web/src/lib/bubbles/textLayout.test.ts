import { describe, expect, it } from 'vitest';
import {
  charCells, countLines, fitBubble, formatCount, mainMetrics, measureBubble, splitLines, statsText,
  subagentMetrics, textCells, textZoom, tokensText, zoomBox, lineHeight, dreamMetrics, charsPerLine,
  commandCharsPerLine, chunkByCells, contextShareOf, cellAdvance, sameAdvances,
} from './textLayout';

describe('cells', () => {
  it.each([
    ['日本語', 6],
    ['😀', 2],
    ['é', 1],
    ['e\u0301', 2],
    ['한글', 4],
    ['abc', 3],
    ['\u{20000}', 2],
    ['⌚', 2],
    ['ｱ', 1], // half-width katakana lies outside the wide ranges
    ['Ａ', 2],
  ])('%s is %i cells', (text, cells) => {
    expect(textCells(text)).toBe(cells);
  });

  it('counts a character outside the BMP once', () => {
    expect(charCells('😀')).toBe(2);
    expect(textCells('a😀b')).toBe(4);
  });
});

describe('splitLines and countLines', () => {
  it.each([
    ['a\r\nb', ['a', 'b']],
    ['a\n\nb', ['a', '', 'b']],
    ['a\rb\u2028c\u0085d\ve\ff\u2029g', ['a', 'b', 'c', 'd', 'e', 'f', 'g']],
    ['', ['']],
    ['\r\n', ['', '']],
  ])('splitLines(%j)', (text, lines) => {
    expect(splitLines(text)).toEqual(lines);
  });

  it.each([
    ['', 10, false, 1],
    ['   ', 10, false, 1],
    ['x'.repeat(120), 50, false, 3],
    ['aaa bbb ccc', 7, false, 2],
    ['aaa bbb ccc', 6, false, 3],
    ['aaa  \n bbb', 7, false, 1],
    ['a\r\nb', 10, true, 2],
    ['a\n\nb', 10, true, 3],
    ['日本語日本語', 5, false, 3],
    ['ab 日本語日本語', 5, false, 4],
  ])('countLines(%j, %i, %s) = %i', (text, n, breaks, lines) => {
    expect(countLines(text, n, breaks)).toBe(lines);
  });

  it('cuts greedily and gives an oversized item its own chunk', () => {
    expect(chunkByCells([1, 1, 3, 1, 1, 1], 2, (x) => x)).toEqual([[1, 1], [3], [1, 1], [1]]);
    expect(chunkByCells([], 2, (x: number) => x)).toEqual([]);
  });
});

describe('metrics', () => {
  it('line heights and cells per line', () => {
    expect([lineHeight(mainMetrics), lineHeight(dreamMetrics), lineHeight(subagentMetrics)]).toEqual([16, 16, 14]);
    expect(charsPerLine(mainMetrics, 7.2)).toBe(50);
    expect(charsPerLine(subagentMetrics, 6.6)).toBe(24);
    expect(commandCharsPerLine(mainMetrics, 7.2)).toBe(Math.floor(360 / 5.4));
    expect(charsPerLine(mainMetrics, 1e9)).toBe(1);
  });

  it.each([
    ['small', 1], ['medium', 1.15], ['big', 1.3], ['huge', 1.5], ['gigantic', 1], [null, 1], ['constructor', 1],
  ])('textZoom(%s) = %s', (size, z) => {
    expect(textZoom(size as string | null)).toBe(z);
  });
});

describe('measureBubble', () => {
  it.each([
    // text, extras, width, lines, height
    ['', {}, 20, 1, 28],
    ['', { header: 'Opus' }, Math.ceil(4 * 7.2 * 9 / 12) + 20, 1, 40],
    ['', { stats: '+3 -0' }, Math.ceil(5 * 7.2 * 10 / 12) + 20, 1, 41],
    ['hello', {}, 56, 1, 28],
    ['x'.repeat(120), {}, 380, 2, 44],
    ['a b', { header: 'Opus', tokens: '12k (6%)' }, Math.ceil(14 * 7.2 * 9 / 12) + 20, 1, 40],
    ['a', { command: 'ls', commandLines: 3 }, 31, 1, 40],
  ])('%j %j', (text, extras, width, lines, height) => {
    expect(measureBubble(text, mainMetrics, 7.2, extras)).toEqual({ width, lines, height });
  });

  it('a text with a line break reserves two lines even when it fits', () => {
    const m = { ...mainMetrics, lineBreaks: true, maxLines: 5 };
    expect(measureBubble('a\nb', m, 7.2).lines).toBe(2);
    expect(measureBubble('a\nb\nc', m, 7.2).lines).toBe(3);
    expect(measureBubble('a\nb', mainMetrics, 7.2).lines).toBe(1);
  });

  it('uses the default advance when none is given', () => {
    expect(measureBubble('hello', mainMetrics)).toEqual(measureBubble('hello', mainMetrics, 7.2));
  });
});

describe('fitBubble', () => {
  const long = 'word '.repeat(200);
  it('grows a long text up to the room', () => {
    const box = fitBubble(long, mainMetrics, 7.2, {}, 100);
    expect(box.height).toBeLessThanOrEqual(100);
    expect(box.lines).toBe(Math.floor((100 - 12) / 16));
    expect(box.commandLines).toBe(1);
    expect(fitBubble(long, mainMetrics, 7.2, {}).lines).toBe(20);
  });
  it('returns the two-line box when even that is too tall', () => {
    const box = fitBubble(long, mainMetrics, 7.2, {}, 5);
    expect(box.lines).toBe(2);
    expect(box.height).toBe(44);
  });
  it('gives a command up to 20 lines and keeps the text at two', () => {
    const cmd = 'rm -rf '.repeat(100);
    const box = fitBubble(long, subagentMetrics, 6.6, { command: cmd }, 1000);
    expect(box.lines).toBe(2);
    expect(box.commandLines).toBe(20);
    const tight = fitBubble(long, subagentMetrics, 6.6, { command: cmd }, 10);
    expect(tight.commandLines).toBe(2);
  });
});

describe('zoomBox', () => {
  it.each([
    [{ width: 101, height: 40 }, 1.5, { width: 152, height: 60 }],
    [{ width: 10, height: 100 }, 1.3, { width: 13, height: 130 }],
    [{ width: 100, height: 20 }, 1.15, { width: 115, height: 23 }],
    [{ width: 7, height: 9 }, 1, { width: 7, height: 9 }],
  ])('%j x %s', (box, z, out) => {
    expect(zoomBox(box, z)).toEqual(out);
  });
});

describe('header and stats texts', () => {
  it.each([
    [0, '0'], [-5, '0'], [999, '999'], [999.4, '999'], [1000, '1k'], [1234, '1.2k'], [9949, '9.9k'], [9950, '10k'],
    [12345, '12k'], [999499, '999k'], [999500, '1M'], [1_500_000, '1.5M'], [12_000_000, '12M'],
  ])('formatCount(%d) = %s', (n, text) => {
    expect(formatCount(n)).toBe(text);
  });

  it('tokens, shares and stats', () => {
    expect(tokensText(12345, 200000)).toBe('12k (6%)');
    expect(tokensText(12345, null)).toBe('12k');
    expect(tokensText(12345, 0)).toBe('12k');
    expect(tokensText(null, 200000)).toBeUndefined();
    expect(contextShareOf(50, 200)).toBe(0.25);
    expect(contextShareOf(50, 0)).toBeUndefined();
    expect(contextShareOf(null, 200)).toBeUndefined();
    expect(statsText(3, 0)).toEqual({ added: '+3', removed: '-0', text: '+3 -0' });
    expect(statsText(0, 0)).toBeUndefined();
  });
});

describe('cellAdvance', () => {
  // Widths per character as a hinted upright face and an unhinted italic one report them.
  it.each([
    [7, 1, 7],
    [7.200059, 1, 7.203125], // each glyph box is laid out in 1/64 px, rounded up
    [7.203125, 1, 7.203125],
    [11, 1.5, 11 / 1.5], // 18 px upright is hinted to 11 px, wider than 1.5 x 7
    [8.278144, 1.15, 8.28125 / 1.15],
  ])('%f px at zoom %f takes %f unzoomed px a cell', (measured, zoom, want) => {
    expect(cellAdvance(measured, zoom)).toBeCloseTo(want, 9);
  });

  it('a dream line measured with its italic advance holds all its glyphs as drawn', () => {
    const line = "wake me when it's merged";
    const italic = cellAdvance(7.200059);
    const box = measureBubble(line, dreamMetrics, italic);
    expect(box.width - 2 * dreamMetrics.padX).toBeGreaterThanOrEqual(textCells(line) * 7.203125);
    // With the upright face's 7 px the drawn line would not fit.
    expect(measureBubble(line, dreamMetrics, 7).width - 2 * dreamMetrics.padX).toBeLessThan(textCells(line) * 7.203125);
  });
});

describe('sameAdvances', () => {
  // A measure equal to the one held must not lay every box out again; any other must.
  const held = new Map([['main@1', 7], ['subagent@1', 6.6]]);
  it.each([
    [new Map([['subagent@1', 6.6], ['main@1', 7]]), true],
    [new Map([['main@1', 7], ['subagent@1', 7]]), false],
    [new Map([['main@1', 7], ['dream@1', 6.6]]), false],
    [new Map([['main@1', 7]]), false],
    [new Map(), false],
  ])('%o against the held measure: %s', (measured, same) => {
    expect(sameAdvances(measured, held)).toBe(same);
    expect(sameAdvances(held, measured)).toBe(same);
  });
});
