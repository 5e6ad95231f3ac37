// How the "When a turn finishes" tiles picture each choice: as it ends up,
// so the three do not all show the same standing pebbler.
import { spriteMoods } from '../sprites/format';
import type { PlaybackState } from '../sprites/playback';

/**
 * Sleep: the first sleep played out to its resting frame; pester: the last
 * alert animation at its first knock (a frame with the ink mark), when the
 * character draws one; anything else: none, the mood's first frame.
 */
export function donePicture(mood: string, character: string): PlaybackState | undefined {
  const table = spriteMoods(character);
  if (mood === 'sleep') return { animation: 0, position: table.sleep[0].length - 1, loop: 0 };
  if (mood === 'alert') {
    const animation = table.alert.length - 1;
    const knock = table.alert[animation].findIndex((frame) => frame.some((row) => row.includes('P')));
    return { animation, position: Math.max(0, knock), loop: 0 };
  }
  return undefined;
}
