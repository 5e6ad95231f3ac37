// Draws the four characters' frames from a few hand-drawn parts and writes
// them as frame texts to src/lib/sprites/art.ts. Run: node scripts/draw-sprites.mjs
import { writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const W = 32;
const H = 31;

class Frame {
  constructor(rows) {
    this.g = rows ? rows.map((r) => [...r]) : Array.from({ length: H }, () => Array(W).fill('.'));
  }
  static parse(text) {
    return new Frame(text.split(','));
  }
  clone() {
    return new Frame(this.g.map((r) => r.join('')));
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
  // Left half mirrored onto the right half.
  mirrorLeft() {
    for (let y = 0; y < H; y++) for (let x = 0; x < W / 2; x++) this.g[y][W - 1 - x] = this.g[y][x];
    return this;
  }
  flip() {
    return new Frame(this.g.map((r) => [...r].reverse().join('')));
  }
  // Nearest-neighbour rotation by deg (counter-clockwise on screen) about (cx, cy).
  rotate(deg, cx, cy) {
    const out = new Frame();
    const a = (deg * Math.PI) / 180;
    const cos = Math.cos(a);
    const sin = Math.sin(a);
    for (let y = 0; y < H; y++)
      for (let x = 0; x < W; x++) {
        const px = x + 0.5 - cx;
        const py = y + 0.5 - cy;
        const sx = Math.floor(cx + px * cos - py * sin);
        const sy = Math.floor(cy + px * sin + py * cos);
        out.g[y][x] = this.get(sx, sy);
      }
    return out;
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

const beeBody = [
  '.......pppppppp......',
  '.....ppbbpbbbpbpp....',
  '....pbbbpbbbbpbbbp...',
  '...pbbbbpbbbbpbbbbp..',
  'pppbbbbbpbbbbpbbbbbp.',
  '..pbbbbbpbbbbpbbbbbp.',
  '...pddddpddddpddddp..',
  '....pdddpddddpdddp...',
  '.....pppppppppppp....',
];
const beeHead = [
  '..pppp..',
  '.pbbbbp.',
  'pbbbwwbp',
  'pbbbwpbp',
  'pbbbbbbp',
  '.pbbbbp.',
  '..pppp..',
];
const wingUp = [
  '...llll.....',
  '..lLLLLl.lll',
  '..lLLLLllLLl',
  '...lLLLlLLl.',
  '....llLLLl..',
  '......lll...',
];
const wingMid = [
  'lllll.......',
  'lLLLLlllll..',
  '.lLLLLLLLLl.',
  '..lllllllll.',
];
const wingDown = [
  '..lllllll...',
  '.lLLLLLLLl..',
  'lLLLLLLLl...',
  '.llllll.....',
];
const wingFolded = [
  'lllllll.',
  '.lLLLLLl',
  '..llllll',
];

function bee(wing, dy = 0, eyes = 'open') {
  const f = new Frame();
  const y = 13 + dy;
  f.stamp(beeBody, 3, y);
  f.stamp(beeHead, 17, y - 2);
  if (eyes === 'shut') f.stamp(['bb', 'pp'], 21, y);
  // Antennae and legs (the front leg reaches into the right-hand band).
  f.line(21, y - 2, 22, y - 5, 'p').put(23, y - 6, 'p');
  f.line(22, y - 2, 24, y - 4, 'p').put(25, y - 5, 'p');
  for (const x of [9, 13]) f.line(x, y + 9, x - 1, y + 11, 'p');
  f.line(17, y + 8, 18, y + 11, 'p');
  f.put(24, y + 4, 'p').put(25, y + 5, 'p');
  const wings = { up: [wingUp, 7, y - 6], mid: [wingMid, 5, y - 3], down: [wingDown, 6, y - 1], folded: [wingFolded, 8, y - 1] };
  const [part, wx, wy] = wings[wing];
  f.stamp(part, wx, wy);
  return f;
}

function beeFrames() {
  const work = [bee('up', -1), bee('mid'), bee('down', 1), bee('mid')];
  const still = bee('folded', 2, 'shut');
  // Eyes shut, then it tips over onto its tail until it hangs head up.
  const sleep = [bee('folded', 2), still];
  for (const deg of [20, 45, 70, 85, 90]) sleep.push(settle(still.rotate(deg, 14, 22)));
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

// The left half of a front-facing baby elephant; the right half mirrors it.
const dumboEar = [
  '..oooo..',
  '.obbbbo.',
  'obllllbo',
  'obllllbo',
  'obllllbo',
  'obllllbo',
  'obllllbo',
  'obllllbo',
  '.oblllbo',
  '..obbbo.',
  '...ooo..',
];
const dumboEarFolded = [
  '....ooo.',
  '...oblbo',
  '...ollbo',
  '...ollbo',
  '...ollbo',
  '....obo.',
  '.....o..',
];
const dumboHalf = [
  '...ooooo',
  '.oobbbbb',
  'obbbbbbb',
  'obbbbbbb',
  'obbwwbbb',
  'obbwpbbb',
  'obbbbbbb',
  'obllbbbb',
  '.obbbbbb',
  '..obbbbb',
  '.obbbbbb',
  'obbbbbbb',
  'odbbbbbb',
  'oddbbbbb',
  '.odddbbb',
  '..oooooo',
];
function dumbo({ down = 0, earUp = 0, legs = 'stand', eyes = 'open', ears = 'open' } = {}) {
  const f = new Frame();
  const top = 10 + down;
  const half = dumboHalf.map((r) => '........' + r);
  f.stamp(half, 0, top);
  if (ears === 'open') f.stamp(dumboEar, 0, top - 1 - earUp);
  else f.stamp(dumboEarFolded, 1, top + 1);
  f.mirrorLeft();
  // The trunk down the middle, its tip curled to one side.
  for (let y = top + 5; y <= top + 11; y++) f.stamp(['obbo'], 14, y);
  f.stamp(['obbo', '.obbo', '..oo'], 14, top + 12);
  if (eyes === 'shut') {
    for (const x of [11, 19]) f.put(x, top + 4, 'b').put(x + 1, top + 4, 'b').put(x, top + 5, 'o').put(x + 1, top + 5, 'o');
  }
  const ground = 30;
  const bodyBottom = top + dumboHalf.length - 1;
  if (legs !== 'folded') {
    const cols = legs === 'spread' ? [9, 13, 18, 22] : [10, 13, 18, 21];
    for (const x of cols) {
      for (let y = bodyBottom; y < ground; y++) f.stamp(['obbo'], x - 1, y);
      f.stamp(['olwo'], x - 1, ground);
    }
  } else {
    f.stamp(['olwo'], 9, bodyBottom).stamp(['owlo'], 19, bodyBottom);
  }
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

const shibaFront = [
  '................................',
  '................................',
  '..........o..........o..........',
  '.........obo........obo.........',
  '.........olbo......oblo.........',
  '........obllbo....obllbo........',
  '........obbbbbo..obbbbbo........',
  '........oooooooooooooooo........',
  '........obbblbbbbbblbbbo........',
  '........obbwwwbbbbwwwbbo........',
  '........obbwwwbbbbwwwbbo........',
  '........obbwpwbbbbwpwbbo........',
  '...ooo..oddwwwddddwwwddo........',
  '..oddlo.oddllllppllllddo........',
  '..odolooollllllppllllllo........',
  '..oddlooolllllloollllllo........',
  '...ooo..olllllollolllllo........',
  '........oddllllllllllddo........',
  '........oddddllllllddddo........',
  '........odddddlllldddddo........',
  '........oddddddllddddddo........',
  '........oddddddddddddddo........',
  '........oddddddddddddddo........',
  '........oooooooooooooooo........',
  '..........o..o....o..o..........',
  '..........o..o....o..o..........',
  '..........o..o....o..o..........',
  '..........o..o....o..o..........',
  '..........o..o....o..o..........',
  '..........l..l....l..l..........',
  '.........oo.oo....oo.oo.........',
].join(',');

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
  const front = Frame.parse(shibaFront);
  // The step: two legs lift, the tail wags up a row.
  const front2 = front.clone();
  for (const x of [10, 21]) front2.clear(x - 1, 24, x + 1, 30).line(x, 24, x, 27, 'o').put(x, 28, 'l').put(x - 1, 29, 'o').put(x, 29, 'o');
  front2.move(2, 12, 7, 16, 0, -1).put(7, 15, 'o').put(7, 14, 'o');
  const side = [shibaSideAt(0), shibaSideAt(1)];
  // Front: sinks onto its legs and lies down, eyes closed.
  const sink = (f, n) => {
    const g = f.clone();
    g.move(0, 0, 31, 23, 0, n);
    g.clear(0, 24 + n, 31, 30 - 1);
    for (const x of [10, 13, 18, 21]) {
      for (let y = 24 + n; y < 29; y++) g.put(x, y, 'o');
    }
    return settle(g, false);
  };
  const closedEyes = (f) => {
    const g = f.clone();
    for (let y = 9; y < 13; y++) for (let x = 11; x < 22; x++) if (g.get(x, y) === 'w' || g.get(x, y) === 'p') g.put(x, y, y === 11 ? 'o' : 'b');
    return g;
  };
  const lying = (n, earsDown) => {
    const g = closedEyes(front).clone();
    g.clear(0, 24, 31, 30);
    g.move(0, 0, 31, 23, 0, n);
    // Paws out in front.
    g.stamp(['oooo', 'olll', 'oooo'], 10, 23 + n - 2 > 28 ? 28 : 23 + n - 2);
    if (earsDown) {
      g.recolor(8, 0, 23, 6 + n, { l: 'b' });
    }
    return settle(g, false);
  };
  const frontSleep = [
    closedEyes(front),
    sink(closedEyes(front), 1),
    sink(closedEyes(front), 3),
    lying(5, false),
    lying(6, true),
    lying(7, true),
  ];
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

const curled = [
  '.........oooooooooo.......',
  '......oooddddddddddoo.....',
  '....oodddddddddddddddoo...',
  '...odddddddllllddddddddo..',
  '..oddddddllllllllddooodo..',
  '.odddddllllllllllloblboo..',
  '.oddddlllllllllllobbbbbo..',
  'oddddllllllllllllobbobbo..',
  'oddlllllllllllllllobbbbo..',
  '.ollllllllllllllllloooo...',
  '..oooooooooooooooooo......',
];

function curl(n) {
  const f = new Frame();
  if (n === 1) {
    const g = shibaSideAt(0, { eyes: 'shut', lie: 6 });
    g.move(17, 10, 28, 22, 0, 2);
    return settle(g, false);
  }
  f.stamp(curled, 3, 30 - curled.length + 1);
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
