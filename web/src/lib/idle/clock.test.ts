import { describe, expect, it } from 'vitest';
import { PageClock, TICK_MS, type ClockTimers } from './clock';

function fakeTimers(reduced = false) {
  let now = 0;
  const timers = new Set<() => void>();
  let onReduced: (r: boolean) => void = () => {};
  const t: ClockTimers & { advance(ms: number): void; count(): number; reduce(r: boolean): void } = {
    now: () => now,
    every(ms, fn) {
      expect(ms).toBeGreaterThanOrEqual(125);
      timers.add(fn);
      return () => timers.delete(fn);
    },
    reducedMotion(cb) {
      onReduced = cb;
      return reduced;
    },
    advance(ms) {
      for (let i = 0; i < ms / TICK_MS; i++) {
        now += TICK_MS;
        for (const fn of [...timers]) fn();
      }
    },
    count: () => timers.size,
    reduce: (r) => onReduced(r),
  };
  return t;
}

// An element that counts the style values written to it.
function element() {
  const writes: string[] = [];
  const style: Record<string, string> = {};
  const proxy = new Proxy(style, {
    set(target, key: string, value: string) {
      writes.push(`${key}=${value}`);
      target[key] = value;
      return true;
    },
  });
  return { el: { style: proxy } as unknown as HTMLElement, writes, style };
}

describe('the page clock', () => {
  it('runs one timer for every effect shown, and none once they are gone', () => {
    const timers = fakeTimers();
    const clock = new PageClock(timers);
    const a = element();
    const b = element();
    clock.add(a.el, { kind: 'trail' });
    clock.add(b.el, { kind: 'glyph', motion: 'wave', index: 0 });
    expect(timers.count()).toBe(1);
    clock.remove(a.el);
    clock.remove(b.el);
    expect(timers.count()).toBe(0);
    // Put back at rest.
    expect(a.style.transform).toBe('');
  });

  it('writes a value only when its whole pixel changes', () => {
    const timers = fakeTimers();
    const clock = new PageClock(timers);
    const trail = element();
    clock.add(trail.el, { kind: 'trail' });
    timers.advance(2600 * 3);
    // 31 ticks over three drift periods, but the trail is only ever at 0 or
    // -1 px: its first pose, then two changes a period.
    expect(clock.ticks).toBeGreaterThan(30);
    expect(trail.writes.length).toBeLessThanOrEqual(1 + 2 * 4);
    expect(new Set(trail.writes)).toEqual(new Set(['transform=translateY(0px)', 'transform=translateY(-1px)']));
  });

  it('leaves everything at rest under reduced motion, and stops when it is asked for', () => {
    const timers = fakeTimers(true);
    const clock = new PageClock(timers);
    const z = element();
    clock.add(z.el, { kind: 'z', delayMs: 0, size: 11 });
    timers.advance(3000);
    expect(z.writes).toEqual([]);
    expect(timers.count()).toBe(0);

    timers.reduce(false);
    expect(timers.count()).toBe(1);
    timers.advance(500);
    expect(z.style.opacity).not.toBe('');
    timers.reduce(true);
    expect(timers.count()).toBe(0);
    expect([z.style.transform, z.style.opacity]).toEqual(['', '']);
  });
});
