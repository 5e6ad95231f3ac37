import { describe, expect, it } from 'vitest';
import { hashUnit } from './hash';

describe('hashUnit', () => {
  it.each([
    ['', 0x811c9dc5],
    ['a', 0xe40c292c],
    ['foobar', 0xbf9cf968],
  ])('%j', (text: string, fnv: number) => {
    const u = hashUnit(text);
    expect(u).toBeGreaterThanOrEqual(0);
    expect(u).toBeLessThan(1);
    expect(u).toBe(fnv / 2 ** 32);
  });
  it('hashes code units, not bytes', () => {
    let h = 0x811c9dc5;
    for (const unit of [0xd83d, 0xde00]) h = Math.imul(h ^ unit, 0x01000193) >>> 0;
    expect(hashUnit('\u{1F600}')).toBe(h / 2 ** 32);
  });
});
