import { describe, expect, it } from 'vitest';
import { characterList, spriteMoods } from '../sprites/format';
import { frameOf } from '../sprites/playback';
import { donePicture } from './donePictures';

describe('donePicture', () => {
  it.each(characterList)('pictures %s asleep at rest, unlike standing', (character) => {
    const state = donePicture('sleep', character)!;
    const shown = frameOf('sleep', state, character);
    expect(shown).toBe(spriteMoods(character).sleep[0].at(-1));
    expect(shown).not.toEqual(frameOf('idle', { animation: 0, position: 0, loop: 0 }, character));
  });

  it('pictures the crab mid-knock, with its mark, and others in their one alert frame', () => {
    const crab = frameOf('alert', donePicture('alert', 'crab')!, 'crab');
    expect(crab.some((row) => row.includes('P'))).toBe(true);
    expect(donePicture('alert', 'bee')).toEqual({ animation: 0, position: 0, loop: 0 });
  });

  it('leaves standing still to the first frame', () => {
    expect(donePicture('idle', 'shiba')).toBeUndefined();
  });
});
