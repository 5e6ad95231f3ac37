import { describe, expect, it } from 'vitest';
import { art } from './art';
import { characterList, liftBand, normalizeCharacter, pixelColors, pixelRuns, spriteMoods, type Frame } from './format';

const shibaFirst = spriteMoods('shiba').work[0][0];
const crabFirst = spriteMoods('crab').work[0][0];
const blank = '.'.repeat(32);

describe('the art', () => {
  it.each([
    ['crab', 'work', [2]], ['crab', 'alert', [10, 22]], ['crab', 'sleep', [14, 7]],
    ['bee', 'work', [4]], ['bee', 'sleep', [7]],
    ['dumbo', 'work', [2]], ['dumbo', 'sleep', [6]],
    ['shiba', 'work', [2, 2]], ['shiba', 'sleep', [6, 6]],
  ])('%s %s has animations of %j frames', (name, mood, counts) => {
    expect(art[name][mood].map((a) => a.length)).toEqual(counts);
  });

  it('draws 90 frames, each 31 rows of 32 known codes', () => {
    const frames = Object.values(art).flatMap((moods) => Object.values(moods).flat(2));
    expect(frames).toHaveLength(90);
    for (const text of frames) {
      expect(text).toHaveLength(1022);
      expect(text).toMatch(/^([.oblwdpOBLDWP]{32},){30}[.oblwdpOBLDWP]{32}$/);
    }
  });

  it('draws only the moods it names', () => {
    expect(Object.keys(art)).toEqual(['crab', 'bee', 'dumbo', 'shiba']);
    expect(Object.keys(art.crab)).toEqual(['work', 'alert', 'sleep']);
    for (const name of ['bee', 'dumbo', 'shiba']) expect(Object.keys(art[name])).toEqual(['work', 'sleep']);
  });

  it('keeps the crab alert\'s sixth and seventh frames equal', () => {
    expect(art.crab.alert[0][5]).toBe(art.crab.alert[0][6]);
  });

  it('rests the folded crab for the last 8 sleep frames and sinks its stalks away', () => {
    const fold = art.crab.sleep[0];
    expect(new Set(fold.slice(6)).size).toBe(1);
    expect(fold[5]).not.toBe(fold[6]);
    const sunk = art.crab.sleep[1][6].split(',');
    expect(sunk.slice(0, 12).every((r) => r === blank)).toBe(true);
  });

  it('marks only the crab\'s knocking frames with translucent ink', () => {
    const marked = art.crab.alert[1].map((f, i) => (f.includes('P') ? i : -1)).filter((i) => i >= 0);
    expect(marked).toHaveLength(3);
  });

  it('gives the shiba its drawn first frame: a dog from the front, its tail curled at the left', () => {
    expect(shibaFirst.slice(0, 2)).toEqual([blank, blank]);
    expect(shibaFirst[2]).toBe('.........o............o.........');
    expect(shibaFirst[13]).toBe('........ollbbwppppwbbllo........');
    expect(shibaFirst[29]).toBe('.........odowwwoowwwodo.........');
    expect(shibaFirst[30]).toBe('.........oooooo..oooooo.........');
  });

  // The box of a frame's drawn cells.
  const box = (text: string) => {
    const rows = text.split(',');
    const ys = rows.map((r, y) => (/[^.]/.test(r) ? y : -1)).filter((y) => y >= 0);
    const xs = rows.flatMap((r) => [...r].map((c, x) => (c === '.' ? -1 : x)).filter((x) => x >= 0));
    return { top: Math.min(...ys), bottom: Math.max(...ys), width: Math.max(...xs) - Math.min(...xs) + 1, height: Math.max(...ys) - Math.min(...ys) + 1 };
  };

  it('ends every sleep on the ground, and the bee\'s lying down rather than standing on end', () => {
    for (const [name, moods] of Object.entries(art))
      for (const anim of moods.sleep) expect(box(anim[anim.length - 1]).bottom, name).toBe(30);
    const [bee] = art.bee.sleep;
    const last = box(bee[bee.length - 1]);
    expect(last.height).toBeLessThan(last.width);
  });
});

describe('pixelRuns', () => {
  it('cuts the shiba frame into 209 runs, row by row', () => {
    const runs = pixelRuns(shibaFirst);
    expect(runs).toHaveLength(209);
    expect(runs.slice(0, 2)).toEqual([
      { x: 9, y: 2, width: 1, pixel: 'o' },
      { x: 22, y: 2, width: 1, pixel: 'o' },
    ]);
  });

  it.each([
    ['an empty row', blank, []],
    ['a full row', 'b'.repeat(32), [{ x: 0, y: 0, width: 32, pixel: 'b' }]],
    ['mixed codes', '..oo.Lb' + '.'.repeat(25), [
      { x: 2, y: 0, width: 2, pixel: 'o' }, { x: 5, y: 0, width: 1, pixel: 'L' }, { x: 6, y: 0, width: 1, pixel: 'b' },
    ]],
  ])('%s', (_name, row, want) => expect(pixelRuns([row])).toEqual(want));
});

describe('liftBand and the derived moods', () => {
  it('lifts columns 24 to 31 of the crab five rows for its wave', () => {
    const [wave] = spriteMoods('crab').wave[0];
    for (let y = 0; y < 31; y++) {
      expect(wave[y].slice(0, 24)).toBe(crabFirst[y].slice(0, 24));
      expect(wave[y].slice(24)).toBe(y + 5 < 31 ? crabFirst[y + 5].slice(24) : '........');
    }
    // Above the legs, which also reach into the band.
    const clawRows = wave.slice(0, 18).map((r, y) => (/[^.]/.test(r.slice(26)) ? y : -1)).filter((y) => y >= 0);
    expect(clawRows).toEqual([9, 10, 11, 12, 13, 14]);
  });

  it('lifts the left band, then the right, two rows for a derived alert', () => {
    const [alert] = spriteMoods('shiba').alert[0];
    const want: Frame = liftBand(liftBand(shibaFirst, [0, 8], 2), [24, 32], 2);
    expect(alert).toEqual(want);
    // The tail, two rows up.
    expect(shibaFirst[18].slice(0, 8)).toBe('...oooo.');
    expect(alert[16].slice(0, 8)).toBe('...oooo.');
    expect(alert[21].slice(0, 8)).toBe('....ooo.');
  });

  it('derives the moods a character does not draw', () => {
    const bee = spriteMoods('bee');
    const w = bee.work[0][0];
    expect(bee.think).toBe(bee.work);
    expect(bee.idle).toEqual([[w]]);
    expect(bee.alert).toEqual([[liftBand(liftBand(w, [0, 8], 2), [24, 32], 2)]]);
    expect(bee.wave).toEqual([[liftBand(w, [24, 32], 5)]]);
    expect(bee.sleep.map((a) => a.length)).toEqual([7]);
    expect(spriteMoods('crab').alert.map((a) => a.length)).toEqual([10, 22]);
  });
});

describe('characters', () => {
  it('lists the default first, then the rest in code-unit order', () => {
    expect(characterList).toEqual(['crab', 'bee', 'dumbo', 'shiba']);
  });
  it.each([
    [undefined, 'crab'], [null, 'crab'], ['', 'crab'], ['Crab', 'crab'], ['shiba', 'shiba'], ['SHIBA', 'crab'],
    ['__proto__', 'crab'], ['constructor', 'crab'], ['toString', 'crab'], ['hasOwnProperty', 'crab'],
  ])('normalizeCharacter(%j) is %j', (name, want) => expect(normalizeCharacter(name)).toBe(want));
  it('gives the crab for spriteMoods of nothing or of an unknown name', () => {
    expect(spriteMoods()).toBe(spriteMoods('crab'));
    expect(spriteMoods('__proto__')).toBe(spriteMoods('crab'));
  });
});

describe('pixelColors', () => {
  it('colours every code from the pebbler colour', () => {
    expect(pixelColors('#D97757')).toEqual({
      o: '#6d3c2c', b: '#D97757', l: '#e4a089', d: '#b46348', w: '#FAF9F5', p: '#141413',
      O: '#6d3c2c66', B: '#d9775766', L: '#e4a08966', D: '#b4634866', W: '#FAF9F566', P: '#14141366',
    });
  });
  it('falls back for a colour that does not parse', () => {
    const c = pixelColors('teal');
    expect([c.b, c.o, c.l, c.d]).toEqual(['teal', '#5a3a2c', '#5a3a2c', '#5a3a2c']);
    expect([c.O, c.B, c.L, c.D]).toEqual(['#5a3a2c66', '#5a3a2c66', '#5a3a2c66', '#5a3a2c66']);
  });
});
