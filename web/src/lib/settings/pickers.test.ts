import { describe, expect, it } from 'vitest';
import { liveColourShown, PickerState } from './colourPicker';
import { duplicateLabels, fitScreens, screenChoice, screenDetails, screenLabel, selectedIndex } from './displays';
import { PreviewPlayback, previewStates, subagentRow } from './preview';
import { makePlaybackRegistry } from '../sprites/playback';
import { resolveAppearance } from './model';
import type { Screen } from './types';

function picker(value: string) {
  const live: string[] = [];
  const commits: string[] = [];
  const timers: Array<{ fn: () => void; live: boolean }> = [];
  const p = new PickerState(value, {
    onlive: (c) => live.push(c),
    oncommit: (c) => commits.push(c),
    setTimer: (fn) => {
      const t = { fn, live: true };
      timers.push(t);
      return t;
    },
    clearTimer: (t) => ((t as { live: boolean }).live = false),
  });
  const runTimers = () => timers.filter((t) => t.live).forEach((t) => ((t.live = false), t.fn()));
  return { p, live, commits, runTimers };
}

describe('colour picker', () => {
  it.each([
    ['nope', '#D97757'],
    ['#abc', '#AABBCC'],
    [' #5e9e96 ', '#5E9E96'],
  ])('value %j starts at %s', (v, c) => expect(picker(v).p.colour).toBe(c));

  it('five arrow presses: five live colours, one commit after the pause', () => {
    const r = picker('#808080');
    for (let i = 0; i < 5; i++) expect(r.p.squareKey('ArrowRight', false)).toBe(true);
    expect(r.live).toHaveLength(5);
    expect(r.commits).toEqual([]);
    r.runTimers();
    expect(r.commits).toEqual([r.live[4]]);
  });

  it('leaving the square within the pause commits at once, exactly once', () => {
    const r = picker('#808080');
    r.p.squareKey('ArrowUp', true);
    r.p.flush();
    r.p.flush();
    r.runTimers();
    expect(r.commits).toHaveLength(1);
  });

  it.each([
    ['#abc', [], '#AABBCC', ['#AABBCC']],
    ['abc', [], '#AABBCC', ['#AABBCC']],
    ['#zzzzzz', [], '#D97757', []],
    ['5e9e96', ['#5E9E96'], '#5E9E96', ['#5E9E96']],
  ])('typing %j then leaving', (text, liveWhileTyping, shown, commits) => {
    const r = picker('#D97757');
    r.p.hexInput(text);
    expect(r.live).toEqual(liveWhileTyping);
    r.p.hexLeave();
    expect(r.p.hexText).toBe(shown);
    expect(r.commits).toEqual(commits);
  });

  it('a drag reports every move and commits once on release; the hue never reaches 360', () => {
    const r = picker('#FF0000');
    r.p.pointerDown(() => r.p.hueAt(0.5));
    r.p.pointerMove(() => r.p.hueAt(0.9));
    r.p.pointerMove(() => r.p.hueAt(1.4));
    expect(r.p.follow('#00FF00')).toBe(false);
    r.p.pointerUp(() => r.p.hueAt(2));
    expect(r.p.h).toBe(359.9);
    expect(r.live).toHaveLength(4);
    expect(r.commits).toHaveLength(1);
  });

  it('hue keys stay within 0 and 359.9', () => {
    const r = picker('#FF0000');
    r.p.hueKey('ArrowDown', true);
    expect(r.p.h).toBe(0);
    r.p.hueKey('ArrowLeft', false);
    expect(r.p.h).toBe(0);
  });

  it('the system dialog shows live input and commits its final choice at once', () => {
    const r = picker('#D97757');
    r.p.dialogInput('#112233');
    expect(r.live).toEqual(['#112233']);
    r.p.dialogChange('#112233');
    expect(r.commits).toEqual(['#112233']);
  });

  it('a new value is followed, without live calls', () => {
    const r = picker('#D97757');
    expect(r.p.follow('#5e9e96')).toBe(true);
    expect(r.p.colour).toBe('#5E9E96');
    expect(r.live).toEqual([]);
  });
});

const scr = (x: number, y: number, w: number, h: number, key: string, extra: Partial<Screen> = {}): Screen => ({
  primary: false,
  width: w,
  height: h,
  x,
  y,
  display: { name: null, token: null, width: w, height: h, x, y },
  key,
  about: null,
  ...extra,
});

describe('display picker', () => {
  it.each([
    ['wide single display fills the width', [scr(0, 0, 3000, 1000, 'a')], [{ left: 0, top: 18, width: 300, height: 100 }]],
    ['tall single display fills the height', [scr(0, 0, 1000, 1360, 'a')], [{ left: 100, top: 0, width: 100, height: 136 }]],
    [
      'two side by side share one scale',
      [scr(0, 0, 1920, 1080, 'a'), scr(1920, 0, 1920, 1080, 'b')],
      [
        { left: 0, top: 25.8125, width: 150, height: 84.375 },
        { left: 150, top: 25.8125, width: 150, height: 84.375 },
      ],
    ],
    ['no screens', [], []],
    ['an empty box', [scr(0, 0, 0, 0, 'a')], []],
  ])('%s', (_n, screens, rects) => {
    const got = fitScreens(screens);
    expect(got).toHaveLength(rects.length);
    got.forEach((g, i) => Object.entries(rects[i]).forEach(([k, v]) => expect(g[k as keyof typeof g]).toBeCloseTo(v, 6)));
  });

  it.each([
    [scr(0, 0, 1280, 800, 'a'), '1280×800 display', '1280×800'],
    [scr(0, 0, 1920, 1080, 'a', { about: { name: 'Studio', maker: 'Acme', id: '42', refreshHz: 60 } }), 'Studio', 'Acme · 1920×1080 · 60 Hz · ID 42'],
    [scr(0, 0, 1920, 1080, 'a', { display: { name: 'HDMI-1', width: 1920, height: 1080, x: 0, y: 0 } }), 'HDMI-1', '1920×1080'],
  ])('label and details %#', (s, label, details) => {
    expect(screenLabel(s)).toBe(label);
    expect(screenDetails(s)).toBe(details);
  });

  it('identical displays: the first is selected and the hint appears once', () => {
    const twins = [scr(0, 0, 1920, 1080, 'k', { display: { name: 'DELL', width: 1920, height: 1080, x: 0, y: 0 } }), scr(0, 0, 1920, 1080, 'k')];
    expect(selectedIndex(twins, 'k')).toBe(0);
    expect(duplicateLabels(twins)).toEqual(['DELL']);
    expect(selectedIndex(twins, 'gone')).toBe(-1);
  });

  it.each([
    [null, { cleared: true, display: null }],
    ['a', { cleared: false, display: scr(0, 0, 10, 10, 'a').display }],
    ['gone', { cleared: false, display: null }],
  ])('choice %j', (key, sent) => expect(screenChoice([scr(0, 0, 10, 10, 'a')], key)).toEqual(sent));
});

describe('preview', () => {
  it.each([
    [1, 1, 0],
    [3, 3, 0],
    [10, 3, 7],
  ])('at most %d subagents: %d drawn, +%d', (max, drawn, extra) => {
    const row = subagentRow({ ...resolveAppearance(0, {}), maxVisibleSubagents: max });
    expect(row.widths).toHaveLength(drawn);
    expect(row.extra).toBe(extra);
    expect(row.widths[0].family).toBe('opus');
  });

  it('without sizing by model all subagents are one width', () => {
    const row = subagentRow({ ...resolveAppearance(0, {}), sizeByModel: false });
    expect(new Set(row.widths.map((w) => w.width)).size).toBe(1);
  });

  it.each([
    ['sleep', 'Sleeping', 'sleep'],
    ['pester', 'Pestering', 'alert'],
    ['stop', 'Standing still', 'idle'],
  ])('done look of %s', (onDone, label, mood) => {
    expect(previewStates(onDone)[0]).toEqual({ label, mood });
    expect(previewStates(onDone).map((s) => s.label).slice(1)).toEqual(['Working', 'Thinking', 'Asking']);
  });

  it('going back to sleep raises the nap count', () => {
    const pb = new PreviewPlayback();
    pb.stateFor('own', 'sleep', 'crab', 0);
    expect(pb.naps('own')).toBe(1);
    pb.stateFor('own', 'work', 'crab', 1);
    pb.stateFor('own', 'sleep', 'crab', 2);
    expect(pb.naps('own')).toBe(2);
  });

  it.each([
    [['sleep']],
    [['idle', 'sleep']],
    [['sleep', 'work', 'sleep']],
    [['alert', 'sleep', 'idle', 'sleep', 'work', 'sleep']],
  ])('plays the sleep the overlay plays after %j', (moods) => {
    const pb = new PreviewPlayback();
    const overlay = makePlaybackRegistry();
    for (const seed of ['own', 'compare', 'a1b2']) {
      for (const character of ['crab', 'shiba', 'bee', 'dumbo']) {
        moods.forEach((mood, tick) => {
          expect(pb.stateFor(seed + character, mood, character, tick)).toEqual(overlay.playbackFor(seed + character, mood, tick, character));
        });
      }
    }
  });
});

describe('the live colour', () => {
  const under = { color: '#D97757' };
  it.each([
    ['shows while the patch it was picked under stands', { colour: '#112233', under }, under, '#112233'],
    ['lapses when the patch is saved or reloaded, even unchanged', { colour: '#112233', under }, { color: '#D97757' }, null],
    ['lapses when another key changes', { colour: '#112233', under }, { ...under, size: 'L' }, null],
    ['is none before any pick', null, under, null],
  ])('%s', (_name, live, patch, shown) => {
    expect(liveColourShown(live, patch)).toBe(shown);
  });
});
