// Frame stepping for a full shelf: 20 pebblers, each brought to its frame
// counter and cut into its coloured rectangles, once per frame.
import { bench, describe } from 'vitest';
import { paletteColors } from '../colors';
import { characterList, moods } from './format';
import { spriteRects } from './draw';
import { makePlaybackRegistry } from './playback';

const pebblers = Array.from({ length: 20 }, (_, i) => ({
  key: `session-${i}`,
  character: characterList[i % characterList.length],
  mood: moods[i % moods.length],
  color: paletteColors[i % paletteColors.length],
  facing: i % 2 ? 1 : -1,
}));

describe('20 pebblers', () => {
  const { playbackFor } = makePlaybackRegistry();
  let clock = 0;
  bench('one frame', () => {
    clock += 33;
    for (const p of pebblers) {
      const playback = playbackFor(p.key, p.mood, Math.floor(clock / 100), p.character);
      spriteRects({ character: p.character, seed: p.key, facing: p.facing, color: p.color, mood: p.mood, playback });
    }
  });
});
