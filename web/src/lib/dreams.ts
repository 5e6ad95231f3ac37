// What a sleeping pebbler dreams: one of a fixed list, changing every two
// minutes, never the same line twice in a row.
import { fnv1a } from './hash';

export const dreamLines: readonly string[] = [
  'counting sheep… 1 sheep, 2 sheep, 3 sh',
  'dreaming of green CI',
  'a merge with no conflicts…',
  'mmm… infinite context',
  'rebasing onto a cloud',
  'all tests passing, forever',
  'zero warnings. <shake>zero.</shake>',
  'chasing a semicolon',
  'a codebase with no TODOs',
  'the bug was in the other file',
  'resting my eyes, not sleeping',
  'dreaming in stack traces',
  'a nap between commits',
  'a pillow made of README',
  'five more minutes…',
  'compiling dreams…',
  "grep -r 'sleep' ~/dreams",
  'the shelf goes on forever',
  'an off-by-one sheep',
  'nobody force-pushed',
  'the linter said nice things',
  'reviewing a one-line PR',
  'no flaky tests here',
  'snoozing on the diff',
  'a cache that never misses',
  'undefined is not a dream',
  'sideways through the heap',
  'hush… tokens recharging',
  'a clean working tree',
  'fixed it in my sleep',
  'the docs were up to date',
  'just one more refactor',
  'O(1) everything',
  'the build took no time at all',
  'tabs and spaces made peace',
  'dozing on main',
  'a shell full of snacks',
  'shipped on a friday, nothing broke',
  "wake me when it's merged",
  '<shake>50000</shake>-line PR… looks good to me',
  'exited vim on the <bounce>first</bounce> try',
  'not DNS. <bounce>for once.</bounce>',
  'a regex I can still read',
  'works on every machine',
  'two weeks. it really was.',
  'the issue author finally replied',
  'a variable named perfectly',
  "git blame said it wasn't me",
  'rm -rf node_modules… <bounce>so light</bounce>',
  'segfault (core <shake>dreamt</shake>)',
  'while (true) { sleep(); }',
  'sudo make me a pillow',
  'Stack Overflow said: <bounce>great question!</bounce>',
  "this is fine. it's <shake>actually</shake> fine.",
];

export const DREAM_PERIOD_MS = 120_000;

/** FNV-1a, then MurmurHash3's 32-bit finaliser to spread nearby keys. */
export function dreamHash(text: string): number {
  let h = fnv1a(text);
  h ^= h >>> 16;
  h = Math.imul(h, 0x85ebca6b) >>> 0;
  h ^= h >>> 13;
  h = Math.imul(h, 0xc2b2ae35) >>> 0;
  h ^= h >>> 16;
  return h >>> 0;
}

/** Every line once, in an order the key fixes; never starting with `previous`. */
export function dreamDeck(key: string, previous: string | null): string[] {
  const deck = [...dreamLines];
  for (let i = deck.length - 1; i >= 1; i--) {
    const j = dreamHash(key + ':' + i) % (i + 1);
    [deck[i], deck[j]] = [deck[j], deck[i]];
  }
  if (deck[0] === previous) deck.push(deck.shift() as string);
  return deck;
}

export function dreamLine(key: string, elapsedMs: number): string {
  const period = elapsedMs < 0 ? 0 : Math.floor(elapsedMs / DREAM_PERIOD_MS) || 0;
  const first = dreamLines[dreamHash(key) % dreamLines.length];
  if (period === 0) return first;
  let previous = first;
  let deck: string[] = [];
  const decks = Math.floor((period - 1) / dreamLines.length);
  for (let t = 0; t <= decks; t++) {
    deck = dreamDeck(key + ':deck' + t, previous);
    previous = deck[deck.length - 1];
  }
  return deck[(period - 1) % dreamLines.length];
}
