import { describe, expect, it } from 'vitest';
import {
  contextColor, darkInk, darken, diffColors, hexToHsv, hsvToHex, inkFor, lightInk, lighten, normalizeHex,
  paletteColors, parseHex, toHex,
} from './colors';

describe('parseHex', () => {
  it.each([
    ['#D97757', [217, 119, 87]],
    ['#abc', [0, 10, 188]],
    ['d97757', [217, 119, 87]],
    ['  #0x10zz', [0, 0, 16]],
    ['##d97757', null],
    ['zz', null],
    ['', null],
    ['#-1', [255, 255, 255]],
    ['#1ffffff', [255, 255, 255]],
  ])('%s', (text, want) => expect(parseHex(text)).toEqual(want));
});

describe('toHex', () => {
  it('rounds halves up, pads and does not clamp', () => {
    expect(toHex([127.5, 0.49, 15])).toBe('#80000f');
    expect(toHex([256, 0, 0])).toBe('#1000000');
  });
});

describe('darken and lighten', () => {
  it.each([
    [darken, '#D97757', 0.5, '#6d3c2c'],
    [lighten, '#D97757', 0.3, '#e4a089'],
    [darken, '#D97757', 0.83, '#b46348'],
    [darken, '#D97757', 1, '#d97757'],
    [darken, 'zz', 0.5, '#5a3a2c'],
    [lighten, 'zz', 0.3, '#5a3a2c'],
  ])('%o(%s, %d)', (fn, color, f, want) => expect(fn(color, f)).toBe(want));
});

describe('inkFor', () => {
  it('gives dark ink on every palette colour', () => {
    for (const c of paletteColors) expect(inkFor(c)).toBe(darkInk);
  });
  it.each([
    ['#141413', lightInk],
    ['zz', lightInk],
    ['#FAF9F5', darkInk],
    ['#B5392F', lightInk],
    // Either side of the change-over at L = 0.17913 (grey 118 has L 0.1812, 117 has 0.1779).
    ['#767676', darkInk],
    ['#757575', lightInk],
  ])('%s', (bg, want) => expect(inkFor(bg)).toBe(want));
});

describe('normalizeHex', () => {
  it.each([
    [' #d97757 ', '#D97757'],
    ['abc', '#AABBCC'],
    ['#12345', null],
    ['##d97757', null],
    ['#d97757ff', null],
    ['xyz', null],
  ])('%j', (text, want) => expect(normalizeHex(text)).toBe(want));
});

describe('HSV', () => {
  it.each([
    ['#FF00FF', { h: 300, s: 1, v: 1 }],
    ['#FFFFFF', { h: 0, s: 0, v: 1 }],
    ['#000000', { h: 0, s: 0, v: 0 }],
    ['not a colour', { h: 0, s: 0, v: 0 }],
    ['#FF0080', { h: 329.88235294117646, s: 1, v: 1 }],
  ])('hexToHsv(%s)', (c, want) => expect(hexToHsv(c)).toEqual(want));

  it.each([
    [-60, 1, 1, '#FF00FF'],
    [360, 1, 1, '#FF0000'],
    [120, 0.5, 0.5, '#408040'],
    [-420, 1, 1, '#FF00FF'],
  ])('hsvToHex(%d, %d, %d)', (h, s, v, want) => expect(hsvToHex(h, s, v)).toBe(want));

  it('round-trips every palette colour', () => {
    for (const c of paletteColors) {
      const { h, s, v } = hexToHsv(c);
      expect(hsvToHex(h, s, v)).toBe(c);
    }
  });
});

describe('figure colours', () => {
  it.each([
    [0, '#2f7d5b'], [0.4, '#9a7400'], [0.6, '#a55f1e'], [0.8, '#b0493c'],
    [1, '#7a3fb0'], [1.5, '#7a3fb0'], [-1, '#2f7d5b'],
  ])('contextColor(%d) on a light fill', (share, want) => expect(contextColor(share, '#FAF9F5')).toBe(want));
  it('blends the dark-fill table', () => expect(contextColor(0.5, '#141413')).toBe('#f1bd5d'));
  it('picks the lines-changed pair by ink', () => {
    expect(diffColors('#141413')).toEqual({ added: '#7FCBA4', removed: '#EE9A8E' });
    expect(diffColors('#D97757')).toEqual({ added: '#2F7D5B', removed: '#B0493C' });
  });
});
