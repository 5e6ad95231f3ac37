// Draws the four characters' frames from a few hand-drawn parts and writes
// them as frame texts to src/lib/sprites/art.ts, and the pages' icon, the
// crab in its default colour, to static/favicon.png. Run: node scripts/draw-sprites.mjs
import { writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { encodePng } from './png.mjs';

const W = 32;
const H = 31;

class Frame {
  constructor(rows) {
    this.g = rows ? rows.map((r) => [...r]) : Array.from({ length: H }, () => Array(W).fill('.'));
  }
  get(x, y) {
    return x >= 0 && x < W && y >= 0 && y < H ? this.g[y][x] : '.';
  }
  put(x, y, c) {
    if (x >= 0 && x < W && y >= 0 && y < H) this.g[y][x] = c;
    return this;
  }
  // '.' and ' ' in a part leave the cell alone; '_' clears it.
  stamp(part, x, y) {
    part.forEach((row, j) =>
      [...row].forEach((c, i) => {
        if (c === '_') this.put(x + i, y + j, '.');
        else if (c !== '.' && c !== ' ') this.put(x + i, y + j, c);
      }),
    );
    return this;
  }
  // Moves the cells of a rectangle by (dx, dy); what it leaves is cleared.
  move(x0, y0, x1, y1, dx, dy) {
    const cells = [];
    for (let y = y0; y <= y1; y++) for (let x = x0; x <= x1; x++) cells.push([x, y, this.get(x, y)]);
    for (const [x, y] of cells) this.put(x, y, '.');
    for (const [x, y, c] of cells) if (c !== '.') this.put(x + dx, y + dy, c);
    return this;
  }
  clear(x0, y0, x1, y1) {
    for (let y = y0; y <= y1; y++) for (let x = x0; x <= x1; x++) this.put(x, y, '.');
    return this;
  }
  recolor(x0, y0, x1, y1, map) {
    for (let y = y0; y <= y1; y++)
      for (let x = x0; x <= x1; x++) {
        const c = this.get(x, y);
        if (map[c]) this.put(x, y, map[c]);
      }
    return this;
  }
  line(x0, y0, x1, y1, c) {
    const dx = Math.abs(x1 - x0);
    const dy = -Math.abs(y1 - y0);
    const sx = x0 < x1 ? 1 : -1;
    const sy = y0 < y1 ? 1 : -1;
    let err = dx + dy;
    for (let guard = 0; guard < 200; guard++) {
      this.put(x0, y0, c);
      if (x0 === x1 && y0 === y1) break;
      const e2 = 2 * err;
      if (e2 >= dy) { err += dy; x0 += sx; }
      if (e2 <= dx) { err += dx; y0 += sy; }
    }
    return this;
  }
  // A filled ellipse outlined in `outline`; `shade` darkens its lower part,
  // `light` brightens a patch at its upper left.
  ellipse(cx, cy, rx, ry, { fill = 'b', outline = 'o', shade = 0.55, light = true } = {}) {
    const inside = (x, y) => ((x + 0.5 - cx) / rx) ** 2 + ((y + 0.5 - cy) / ry) ** 2 <= 1;
    for (let y = 0; y < H; y++)
      for (let x = 0; x < W; x++) {
        if (!inside(x, y)) continue;
        const edge = !inside(x - 1, y) || !inside(x + 1, y) || !inside(x, y - 1) || !inside(x, y + 1);
        const nx = (x + 0.5 - cx) / rx;
        const ny = (y + 0.5 - cy) / ry;
        let c = fill;
        if (edge) c = outline;
        else if (shade !== null && ny > shade) c = 'd';
        else if (light && nx < -0.15 && ny < -0.1 && nx * nx + ny * ny > 0.25) c = 'l';
        if (c) this.put(x, y, c);
      }
    return this;
  }
  text() {
    return this.g.map((r) => r.join('')).join(',');
  }
}

// ---------------------------------------------------------------- crab ----

const crabShell = [
  '...oooooooooo...',
  '.oobllllbbbbboo.',
  'obblllbbbbbbbbbo',
  'obllbbbbbbbbbbbo',
  'obbbbbbbbbbbbbbo',
  'obbbbbbbbbbbbbbo',
  'odbbbbpbbpbbbbdo',
  'oddbbbbppbbbbddo',
  '.oddddbbbbddddo.',
  '..oddddddddddo..',
  '...oooooooooo...',
];
const crabEye = ['.oo.', 'owwo', 'owpo', '.oo.'];
const crabEyeShut = ['.oo.', 'oddo', 'oooo', '.oo.'];
const crabEyeDark = ['.oo.', 'oddo', 'oooo', '.oo.'];
const clawOpen = [
  'oo..oo',
  'lo..lo',
  'lboobo',
  'olbbbo',
  'obbbdo',
  '.oooo.',
];
const clawShut = [
  '.oooo.',
  'olbbbo',
  'olbbbo',
  'olbbbo',
  'obbbdo',
  '.oooo.',
];
const pincerBig = [
  '.ooo..ooo.',
  'olbbo.olbo',
  'olbbo.obbo',
  'olbbooobbo',
  'olbbbbbbbo',
  'olbbbbbbdo',
  'odbbbbbbdo',
  '.oddddddo.',
  '..oooooo..',
];
const pincerMid = [
  '.oo..oo.',
  'olbo.lbo',
  'olbooobo',
  'olbbbbbo',
  'obbbbbdo',
  '.oddddo.',
  '..oooo..',
];

// One crab: `lift` raises the whole upper body, claws give their rise and shape.
function crab({ down = 0, legs = 'stand', left = { rise: 0, part: clawOpen }, right = { rise: 0, part: clawOpen },
  eyes = 'open', stalk = 0, big = null } = {}) {
  const f = new Frame();
  const top = 12 + down;
  f.stamp(crabShell, 8, top);
  // Eye stalks: `stalk` 0 upright .. 3 folded onto the shell; negative sinks them into it.
  const eyePart = eyes === 'open' ? crabEye : eyes === 'shut' ? crabEyeShut : crabEyeDark;
  if (stalk >= 0) {
    const bends = [[0, 0], [1, 1], [2, 2], [3, 3]][Math.min(stalk, 3)];
    const [out, sink] = bends;
    const stalkColor = eyes === 'open' ? 'b' : 'd';
    for (const side of [0, 1]) {
      const ex = side === 0 ? 10 - out : 18 + out;
      const ey = top - 6 + sink;
      if (stalk < 3) {
        for (let y = ey + 4; y < top; y++) {
          f.put(side === 0 ? 11 : 20, y, 'o');
          f.put(side === 0 ? 12 : 19, y, stalkColor);
        }
      }
      f.stamp(eyePart, ex, ey);
    }
  } else {
    const sink = -stalk;
    for (const side of [0, 1]) {
      const ex = side === 0 ? 10 : 18;
      const ey = top - 6 + sink;
      const part = eyePart.slice(0, Math.max(0, 4 - Math.max(0, ey + 4 - top)));
      for (let y = ey + 4; y < top; y++) {
        f.put(side === 0 ? 11 : 20, y, 'o');
        f.put(side === 0 ? 12 : 19, y, 'd');
      }
      if (ey < top) f.stamp(part.slice(0, top - ey), ex, ey);
    }
  }
  // Claws and arms.
  const arm = (side, rise, part) => {
    const cx = side === 0 ? 0 : 26;
    const cy = 14 + down - rise;
    const p = side === 0 ? part : part.map((r) => [...r].reverse().join(''));
    const ax = side === 0 ? 6 : 24;
    const joint = 17 + down;
    const from = Math.min(joint, cy + 4);
    for (let y = from; y <= joint + 1; y++) {
      f.put(ax, y, y === joint + 1 ? 'o' : 'b');
      f.put(ax + 1, y, y === joint + 1 ? 'o' : 'b');
    }
    f.put(ax, from - 1, 'o').put(ax + 1, from - 1, 'o');
    if (rise > 0) for (let y = from; y <= joint; y++) f.put(side === 0 ? ax : ax + 1, y, 'o');
    f.stamp(p, cx, cy);
  };
  if (big) {
    const [part, x, y] = big;
    for (let yy = y + part.length - 1; yy <= 18 + down; yy++) {
      f.put(5, yy, 'o').put(6, yy, 'b').put(7, yy, 'o');
    }
    f.stamp(part, x, y);
  } else arm(0, left.rise, left.part);
  arm(1, right.rise, right.part);
  // Legs.
  const base = 22 + down;
  const legSets = {
    stand: [[[9, base], [6, base + 2], [4, base + 4], [4, 30]], [[11, base + 1], [10, base + 3], [9, base + 5], [9, 30]]],
    spread: [[[9, base], [5, base + 2], [3, base + 4], [2, 30]], [[11, base + 1], [9, base + 3], [7, base + 5], [7, 30]]],
    tucked: [[[9, base], [7, base + 1], [6, 30]], [[11, base], [10, 30]]],
  };
  for (const leg of legSets[legs]) {
    for (let i = 0; i + 1 < leg.length; i++) {
      const [x0, y0] = leg[i];
      const [x1, y1] = leg[i + 1];
      f.line(x0, Math.min(y0, 30), x1, Math.min(y1, 30), 'o');
      f.line(31 - x0, Math.min(y0, 30), 31 - x1, Math.min(y1, 30), 'o');
    }
  }
  return f;
}

function crabFrames() {
  const open = (rise) => ({ rise, part: clawOpen });
  const shut = (rise) => ({ rise, part: clawShut });
  const work = [crab(), crab({ down: 1, legs: 'spread' })];
  const snap = [
    [open(2), open(2)], [open(4), open(4)], [shut(6), shut(5)], [open(5), open(7)], [shut(7), shut(7)],
    [open(6), open(6)], [open(6), open(6)], [shut(7), shut(5)], [open(4), open(6)], [shut(2), shut(3)],
  ].map(([left, right]) => crab({ left, right }));
  // The big pincer: swells, is held up beside the eyes, knocks three times, sinks.
  const knockMark = (f) => f.stamp(['P.P', '...', 'P.P'], 0, 0).put(1, 0, '.').stamp(['.P.', 'P.P', '.P.'], 0, 0);
  const held = (x, y, part = pincerBig) => crab({ big: [part, x, y] });
  const knock = [];
  knock.push(crab({ left: open(3) }), crab({ big: [pincerMid, 0, 10] }), held(0, 8, pincerMid), held(0, 6));
  knock.push(held(0, 4), held(0, 4));
  for (let k = 0; k < 3; k++) {
    knock.push(held(0, 5));
    const hit = held(0, 2);
    knockMark(hit);
    knock.push(hit);
    knock.push(held(0, 4));
  }
  knock.push(held(0, 4), held(0, 4), held(0, 4));
  knock.push(held(0, 6), crab({ big: [pincerMid, 0, 9] }), crab({ left: open(3) }), crab());
  const fold = [
    crab(),
    crab({ eyes: 'shut' }),
    crab({ eyes: 'shut', stalk: 1 }),
    crab({ eyes: 'dark', stalk: 1 }),
    crab({ eyes: 'dark', stalk: 2, left: open(0) }),
    crab({ eyes: 'dark', stalk: 3, left: shut(0), right: shut(0) }),
  ];
  const rest = crab({ eyes: 'dark', stalk: 3, left: shut(0), right: shut(0), legs: 'tucked', down: 1 });
  for (let i = 0; i < 8; i++) fold.push(rest);
  const sink = [
    crab({ eyes: 'shut' }),
    crab({ eyes: 'dark' }),
    crab({ eyes: 'dark', stalk: -1 }),
    crab({ eyes: 'dark', stalk: -2 }),
    crab({ eyes: 'dark', stalk: -3, left: shut(0), right: shut(0) }),
    crab({ eyes: 'dark', stalk: -4, left: shut(0), right: shut(0), legs: 'tucked', down: 1 }),
    crab({ eyes: 'dark', stalk: -6, left: shut(0), right: shut(0), legs: 'tucked', down: 1 }),
  ];
  return { work: [work], alert: [snap, knock], sleep: [fold, sink] };
}

// ----------------------------------------------------------------- bee ----

// A round bee seen from the side, facing right: a plump body with broad ink
// bands and a sting, a round head with a big eye and knobbed antennae, short
// legs, and two large see-through wings.
const wingParts = {
  up: [['..llll...', '.lLLLLl..', 'lLLLLLLl.', 'lLLLLLLl.', '.lLLLLLl.', '..lLLLLl.', '...lLLl..', '....ll...'], 9, -14],
  mid: [['.llllll....', 'lLLLLLLlll.', 'lLLLLLLLLLl', '.lLLLLLLLl.', '..lllllll..'], 8, -11],
  down: [['..lllllll..', '.lLLLLLLLl.', 'lLLLLLLLl..', '.lllllll...'], 8, -8],
  folded: [['.lllllll..', 'lLLLLLLLll', '.lllllllll'], 8, -7],
};

function bee(wing, dy = 0, eyes = 'open', feelers = 'up') {
  const f = new Frame();
  const y = 20 + dy;
  // Legs under the body; the front one reaches forward into the right-hand
  // band, so a lifted band waves it.
  for (const x of [11, 15]) f.line(x, y + 5, x - 1, y + 7, 'p');
  f.line(19, y + 4, 21, y + 6, 'p').line(22, y + 6, 24, y + 6, 'p');
  // The body (kept within columns 8 to 23, so lifted bands leave it whole),
  // its bands and its sting.
  f.ellipse(14, y, 6.2, 6.2, { outline: 'p', shade: 0.45 });
  for (const x of [10, 11, 14, 15]) f.recolor(x, y - 7, x, y + 7, { b: 'p', l: 'p', d: 'p' });
  f.stamp(['ppp', '..pp'], 5, y).put(7, y - 1, 'p');
  // The head.
  f.ellipse(20.5, y - 3, 3.5, 3.8, { outline: 'p', shade: 0.6 });
  if (eyes === 'open') f.stamp(['w', 'p'], 21, y - 5);
  else f.stamp(['pp'], 21, y - 4);
  f.stamp(['p.p', '.p.'], 20, y - 2);
  if (feelers === 'up') {
    f.line(19, y - 7, 18, y - 10, 'p').stamp(['pp', 'pp'], 17, y - 12);
    f.line(21, y - 7, 22, y - 10, 'p').stamp(['pp', 'pp'], 22, y - 12);
  } else {
    // Limp, lying forward over the head.
    f.line(20, y - 7, 22, y - 8, 'p').put(23, y - 8, 'p');
    f.line(21, y - 7, 23, y - 6, 'p');
  }
  const [part, wx, wy] = wingParts[wing];
  f.stamp(part, wx, y + wy);
  return f;
}

// The bee rolled about its long axis: `k` 1 as drawn, -1 on its back.
function rollBee(f, k) {
  const out = new Frame();
  const cy = 20;
  for (let y = 0; y < H; y++)
    for (let x = 0; x < W; x++) {
      const sy = Math.floor(cy + (y + 0.5 - cy) / k);
      if (Math.abs(k) > 0.01) out.put(x, y, f.get(x, sy));
    }
  return out;
}

function beeFrames() {
  const work = [bee('up', -1), bee('mid'), bee('down', 1), bee('mid')];
  const still = bee('folded', 3, 'shut', 'limp');
  // Eyes shut, it settles, then it tips over onto its back, legs in the air.
  const sleep = [
    bee('folded', 2),
    bee('folded', 2, 'shut'),
    settle(still, false),
    settle(rollBee(still, 0.6), false),
    settle(rollBee(still, -0.45), false),
    settle(rollBee(still, -0.85), false),
    settle(rollBee(still, -1), false),
  ];
  return { work: [work], sleep: [sleep] };
}

// Drops a drawing so its lowest cell stands on the last row, and centres it.
function settle(f, centre = true) {
  let bottom = -1;
  let minX = W;
  let maxX = -1;
  for (let y = 0; y < H; y++)
    for (let x = 0; x < W; x++)
      if (f.get(x, y) !== '.') {
        bottom = y;
        minX = Math.min(minX, x);
        maxX = Math.max(maxX, x);
      }
  if (bottom < 0) return f;
  const dx = centre ? Math.round((W - 1 - maxX - minX) / 2) : 0;
  return f.move(0, 0, W - 1, H - 1, dx, H - 1 - bottom);
}

// --------------------------------------------------------------- dumbo ----

// A baby elephant seen from the front: a round head between two big ears,
// a thick trunk that hangs in front of the body and curls up at its tip,
// little tusks, and four stout legs with white toenails.
const dumboTrunk = [
  '.obbbbo...',
  '..obbo....',
  '..obbo....',
  '..obdo....',
  '..obbo....',
  '..obdo....',
  '..obbo....',
  '..obdo....',
  '..obbo..oo',
  '..obbbooblo',
  '...obbbbbo.',
  '....ooooo..',
];
function dumbo({ down = 0, earUp = 0, legs = 'stand', eyes = 'open', ears = 'open' } = {}) {
  const f = new Frame();
  const top = 4 + down;
  // Back legs, then the body and the front legs.
  const ground = 30;
  const bodyCy = top + 18.5;
  if (legs !== 'folded') {
    const front = legs === 'spread' ? [8, 19] : [9, 18];
    for (const x of [12, 17]) {
      for (let y = top + 19; y <= ground; y++) f.stamp(['oddo'], x - 1, y);
      f.stamp(['oooo'], x - 1, ground);
    }
    f.ellipse(16, bodyCy, 8, 6.5, { shade: 0.3, light: false });
    for (const x of front) {
      for (let y = top + 20; y <= ground; y++) f.stamp(['obbbbo'], x - 1, y);
      f.stamp(['obbbbo', 'owwwwo'], x - 1, ground - 1);
    }
  } else {
    f.ellipse(16, bodyCy, 8, 6.5, { shade: 0.3, light: false });
    f.stamp(['.oooo.', 'obbbbo', 'owwwwo'], 7, ground - 2).stamp(['.oooo.', 'obbbbo', 'owwwwo'], 19, ground - 2);
  }
  // Ears: wide fans behind the head, their insides light.
  if (ears === 'open') {
    // Wholly in the side bands, so a lifted band lifts a whole ear.
    for (const [cx, ix] of [[4, 4.3], [28, 27.7]]) {
      f.ellipse(cx, top + 8.5 - earUp, 4, 7.4, { shade: null, light: false });
      f.ellipse(ix, top + 9 - earUp, 2.3, 5.4, { fill: 'l', outline: 'l', shade: null, light: false });
    }
  } else {
    // Hanging down, relaxed, close to the head.
    for (const [cx, ix] of [[7, 7.5], [25, 24.5]]) {
      f.ellipse(cx, top + 11, 4.2, 6.5, { shade: null, light: false });
      f.ellipse(ix, top + 11.5, 2.2, 4.5, { fill: 'l', outline: 'l', shade: null, light: false });
    }
  }
  f.ellipse(16, top + 8.5, 8, 7.8, { shade: 0.8 });
  // Eyes, tusks and the trunk.
  if (eyes === 'open') f.stamp(['ww', 'wp'], 11, top + 7).stamp(['ww', 'pw'], 19, top + 7);
  else f.stamp(['o..o', '.oo.'], 10, top + 7).stamp(['o..o', '.oo.'], 18, top + 7);
  f.stamp(dumboTrunk, 12, top + 9);
  f.stamp(['w', 'w'], 12, top + 14).stamp(['w', 'w'], 19, top + 14);
  return f;
}

function dumboFrames() {
  const work = [dumbo(), dumbo({ down: 1, earUp: 2, legs: 'spread' })];
  const sleep = [
    dumbo({ eyes: 'shut' }),
    dumbo({ eyes: 'shut', earUp: -1, down: 1 }),
    dumbo({ eyes: 'shut', ears: 'folded', down: 2 }),
    dumbo({ eyes: 'shut', ears: 'folded', down: 3 }),
    settle(dumbo({ eyes: 'shut', ears: 'folded', down: 4, legs: 'folded' }), false),
    settle(dumbo({ eyes: 'shut', ears: 'folded', down: 5, legs: 'folded' }), false),
  ];
  return { work: [work], sleep: [sleep] };
}

// --------------------------------------------------------------- shiba ----

// The left half of the front-facing dog (the right half mirrors it): upright
// ears, a broad face with small dark eyes and brow spots, a white muzzle
// with a black nose, a white bib, two front legs with white paws and the
// hind legs behind them.
const shibaFrontHalf = [
  '................',
  '................',
  '.........o......',
  '........obo.....',
  '........olbo....',
  '........ollbo...',
  '........ollbbooo',
  '........obbbbbbb',
  '........obbbbbbb',
  '........obblbbbb',
  '........obbwpbbb',
  '........obbppbbw',
  '........olbbbbww',
  '........ollbbwpp',
  '........ollbwwwp',
  '.........olwwwwo',
  '..........owwoow',
  '.........ooooooo',
  '.........obbbbww',
  '.........obbbwww',
  '.........obbbwww',
  '.........obbbbww',
  '.........odbbbbw',
  '.........oddbbbb',
  '.........odoobbo',
  '.........odobbbo',
  '.........odobbbo',
  '.........odobbbo',
  '.........odobbbo',
  '.........odowwwo',
  '.........oooooo.',
];
// The curled tail at the left, against the body.
const shibaTail = [
  '.oooo.',
  'obllbo',
  'obo.bo',
  'oboobo',
  '.obbbo',
  '..ooo.',
];

function shibaFrontAt({ step = false, eyes = 'open' } = {}) {
  const f = new Frame(shibaFrontHalf.map((r) => r + [...r].reverse().join('')));
  f.stamp(shibaTail, 2, step ? 17 : 18).put(8, step ? 20 : 21, 'o');
  if (step) f.move(11, 25, 15, 30, 0, -2);
  if (eyes === 'shut') f.stamp(['bb', 'oo'], 11, 10).stamp(['bb', 'oo'], 19, 10);
  return f;
}


const shibaSide = [
  '..................o..o..........',
  '.................obooblo........',
  '.................obbbbbo........',
  '................obbwpbbbo.......',
  '..ooo...........obbbbblllloo....',
  '.oddlo..........olbbblllllpp....',
  '.odooo..........olllllllloo.....',
  '.odo....oooooooooollllloo.......',
  '.oddooooddddddddddollllo........',
  '..oddddddddddddddddlllbo........',
  '...odddddddddddddddllbbo........',
  '....oddddddddddddddlllbo........',
  '....olllllllllllllllllo.........',
  '.....olllllllllllllllo..........',
  '.....ooooooooooooooooo..........',
];

function shibaSideAt(step, { lie = 0, eyes = 'open' } = {}) {
  const f = new Frame();
  const y0 = 10 + lie;
  f.stamp(shibaSide, 2, y0);
  if (eyes === 'shut') f.put(21, y0 + 3, 'o').put(22, y0 + 3, 'o');
  const legTop = y0 + shibaSide.length;
  const legs = step === 0 ? [[8, 0], [11, 0], [18, 0], [21, 0]] : [[7, 1], [12, -1], [17, 1], [22, -1]];
  if (legTop <= 29) {
    for (const [x, lean] of legs) {
      f.line(x, legTop, x + lean, 29, 'o');
      f.put(x + lean, 30, 'o').put(x + lean + 1, 30, 'o');
    }
  }
  return f;
}

function shibaFrames() {
  // The step: one front paw lifts, the tail wags up a row.
  const front = shibaFrontAt();
  const front2 = shibaFrontAt({ step: true });
  const side = [shibaSideAt(0), shibaSideAt(1)];
  // Front: shuts its eyes, sinks on shortening legs and lies down with its
  // paws out in front, its ears laid back.
  const shut = shibaFrontAt({ eyes: 'shut' });
  const sink = (n) => new Frame([...Array(n).fill('.'.repeat(W)), ...shut.g.slice(0, 25).map((r) => r.join('')), ...shut.g.slice(25 + n).map((r) => r.join(''))]);
  const lying = (earsDown, dip) => {
    const g = new Frame([...Array(6).fill('.'.repeat(W)), ...shut.g.slice(0, 24).map((r) => r.join('')), '.'.repeat(W)]);
    g.clear(0, 29, 31, 30);
    g.stamp(['.oooooo.', 'obwwwwbo', '.oooooo.'], 8, 28).stamp(['.oooooo.', 'obwwwwbo', '.oooooo.'], 16, 28);
    if (earsDown) g.recolor(8, 8, 23, 12, { l: 'b' }).clear(8, 8, 12, 9).clear(19, 8, 23, 9).stamp(['ooo'], 8, 10).stamp(['ooo'], 21, 10);
    if (dip) g.move(3, 6, 28, 22, 0, 1);
    return g;
  };
  const frontSleep = [shut, sink(1), sink(3), lying(false, false), lying(true, false), lying(true, true)];
  const sideSleep = [
    shibaSideAt(0, { eyes: 'shut' }),
    shibaSideAt(0, { eyes: 'shut', lie: 2 }),
    shibaSideAt(0, { eyes: 'shut', lie: 4 }),
    settle(shibaSideAt(0, { eyes: 'shut', lie: 6 }), false),
    curl(1),
    curl(2),
  ];
  return { work: [[front, front2], side], sleep: [frontSleep, sideSleep] };
}

// Curled up asleep: the round back, the head laid on the front paws with
// an ear up and the eye shut, the tail wrapped round to the nose.
const curled = [
  '..........oooooo............',
  '.......oooddddddooo.....o...',
  '.....ooddddddddddddoo..obo..',
  '....odddddddddddddddooobbo..',
  '...oddddddddddddddddobbbbbo.',
  '..oddddddddddddddddobbbbbbo.',
  '..odddddddddddddddobbooobbbo',
  '.oddddddddddddddddobbbbbllpo',
  '.odddddddddddddddobbbbllllo.',
  'oddllllllllllllllobllwwwoo..',
  'odlllllllllllooowwwwwwwo....',
  'olllwwwwwwwwwwwwwwwwoo......',
  '.oooooooooooooooooooo.......',
];

function curl(n) {
  const f = new Frame();
  if (n === 1) {
    const g = shibaSideAt(0, { eyes: 'shut', lie: 6 });
    g.move(17, 10, 28, 22, 0, 2);
    return settle(g, false);
  }
  f.stamp(curled, 2, 30 - curled.length + 1);
  return f;
}

// -------------------------------------------------------------- output ----

const table = { crab: crabFrames(), bee: beeFrames(), dumbo: dumboFrames(), shiba: shibaFrames() };
let out = '// The characters\' frames: 31 rows of 32 pixel codes, joined by commas.\n';
out += '// Drawn by scripts/draw-sprites.mjs; edit there and run it again.\n\n';
out += 'export const art: Record<string, Record<string, string[][]>> = {\n';
for (const [name, moods] of Object.entries(table)) {
  out += `  ${name}: {\n`;
  for (const [mood, anims] of Object.entries(moods)) {
    out += `    ${mood}: [\n`;
    for (const anim of anims) {
      out += '      [\n';
      for (const frame of anim) out += `        '${frame.text()}',\n`;
      out += '      ],\n';
    }
    out += '    ],\n';
  }
  out += '  },\n';
}
out += '};\n';
const here = dirname(fileURLToPath(import.meta.url));
writeFileSync(join(here, '../src/lib/sprites/art.ts'), out);

// The icon: the crab's first frame in its default colour, on a clear 32x32.
function iconPng(frame, hex) {
  const rgb = [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
  const darken = (f) => rgb.map((v) => Math.round(v * f));
  const lighten = (f) => rgb.map((v) => Math.round(v + (255 - v) * f));
  const colours = { o: darken(0.5), b: rgb, l: lighten(0.3), d: darken(0.83), w: [0xfa, 0xf9, 0xf5], p: [0x14, 0x14, 0x13] };
  const size = 32;
  const pixels = new Uint8Array(size * size * 4);
  for (let y = 0; y < size; y++)
    for (let x = 0; x < size; x++) {
      const code = y === 0 ? '.' : frame.get(x, y - 1);
      const c = colours[code.toLowerCase()];
      if (!c) continue;
      pixels.set([...c, code === code.toUpperCase() ? 0x66 : 0xff], (y * size + x) * 4);
    }
  return encodePng(size, size, 4, pixels);
}
writeFileSync(join(here, '../static/favicon.png'), iconPng(table.crab.work[0][0], '#D97757'));
