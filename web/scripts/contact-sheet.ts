// Renders every frame of every character and mood into one PNG, at 3x with
// a 1x copy at the end of each row, so the art can be looked at as a whole.
// Run: npm run sheet [-- out.png]
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname } from 'node:path';
import { encodePng } from './png.mjs';
import { paletteColors, parseHex } from '../src/lib/colors';
import { characterList, pixelColors, spriteMoods, type Frame, type Mood } from '../src/lib/sprites/format';

const SCALE = 3;
const GAP = 6;
const LABEL = 64;
const CELL_W = 32 * SCALE;
const CELL_H = 31 * SCALE;
const BACKGROUND: [number, number, number] = [0x2b, 0x2d, 0x31];
const CELL: [number, number, number] = [0x3a, 0x3d, 0x42];
const LIGHT: [number, number, number] = [0xe8, 0xe6, 0xe0];

// 3x5 glyphs for the row labels.
const GLYPHS: Record<string, string> = {
  a: '010101111101101', b: '110101110101110', c: '011100100100011', d: '110101101101110', e: '111100110100111',
  h: '101101111101101', i: '111010010010111', k: '101101110101101', l: '100100100100111', m: '101111111101101',
  o: '010101101101010', p: '110101110100100', r: '110101110101101', s: '011100010001110', t: '111010010010010',
  u: '101101101101111', v: '101101101101010', w: '101101111111101', n: '110101101101101', y: '101101010010010',
  f: '111100110100100', g: '011100101101011', x: '101101010101101', ' ': '000000000000000',
  '0': '111101101101111', '1': '010110010010111', '2': '110001010100111', '3': '110001010001110',
  '4': '101101111001001', '5': '111100110001110', '6': '011100111101111', '7': '111001010010010',
  '8': '111101111101111', '9': '111101111001110', '/': '001001010100100', '-': '000000111000000',
};

type Row = { label: string; frames: Frame[]; color: string; light?: boolean };

const rows: Row[] = [];
const shown: Mood[] = ['work', 'alert', 'idle', 'wave', 'sleep'];
for (const name of characterList) {
  const table = spriteMoods(name);
  for (const mood of shown) {
    table[mood].forEach((anim, i) => rows.push({ label: `${name} ${mood} ${i}`, frames: [...anim], color: paletteColors[0] }));
  }
}
// Every character's first frame in every palette colour, on dark and light ground.
for (const light of [false, true]) {
  const frames: Frame[] = [];
  const colors: string[] = [];
  for (const name of characterList)
    for (const c of paletteColors) {
      frames.push(spriteMoods(name).work[0][0]);
      colors.push(c);
    }
  rows.push({ label: light ? 'on light' : 'colours', frames, color: colors.join(' '), light });
}

const maxFrames = Math.max(...rows.map((r) => r.frames.length));
const width = LABEL + maxFrames * (CELL_W + GAP) + 32 + 3 * GAP;
const rowH = CELL_H + GAP;
const height = rows.length * rowH + GAP;
const px = new Uint8Array(width * height * 3);

function fill(x0: number, y0: number, w: number, h: number, [r, g, b]: readonly number[]) {
  for (let y = y0; y < y0 + h; y++)
    for (let x = x0; x < x0 + w; x++) {
      const i = (y * width + x) * 3;
      px[i] = r; px[i + 1] = g; px[i + 2] = b;
    }
}

function blend(x: number, y: number, [r, g, b]: readonly number[], a: number) {
  const i = (y * width + x) * 3;
  px[i] = Math.round(px[i] * (1 - a) + r * a);
  px[i + 1] = Math.round(px[i + 1] * (1 - a) + g * a);
  px[i + 2] = Math.round(px[i + 2] * (1 - a) + b * a);
}

function drawFrame(frame: Frame, color: string, x0: number, y0: number, scale: number) {
  const colors = pixelColors(color);
  frame.forEach((row, y) =>
    [...row].forEach((code, x) => {
      if (code === '.') return;
      const css = colors[code];
      const rgb = parseHex(css.slice(0, 7)) ?? [255, 0, 255];
      const a = css.length === 9 ? 0x66 / 255 : 1;
      for (let dy = 0; dy < scale; dy++) for (let dx = 0; dx < scale; dx++) blend(x0 + x * scale + dx, y0 + y * scale + dy, rgb, a);
    }),
  );
}

function drawText(text: string, x0: number, y0: number) {
  let x = x0;
  let y = y0;
  for (const ch of text) {
    if (ch === ' ' && x > x0 + 30) { x = x0; y += 8; continue; }
    const g = GLYPHS[ch] ?? GLYPHS[' '];
    for (let i = 0; i < 15; i++) if (g[i] === '1') fill(x + (i % 3) * 1, y + Math.floor(i / 3), 1, 1, LIGHT);
    x += 4;
  }
}

fill(0, 0, width, height, BACKGROUND);
rows.forEach((row, r) => {
  const y0 = GAP + r * rowH;
  drawText(row.label, 4, y0 + 4);
  const colors = row.color.split(' ');
  row.frames.forEach((frame, i) => {
    const x0 = LABEL + i * (CELL_W + GAP);
    fill(x0, y0, CELL_W, CELL_H, row.light ? LIGHT.map((c) => c - 24) : CELL);
    drawFrame(frame, colors[i % colors.length], x0, y0, SCALE);
  });
  // The first frame at its real size.
  const x1 = LABEL + maxFrames * (CELL_W + GAP) + GAP;
  fill(x1, y0, 32 + 2 * GAP, 31 + 2 * GAP, row.light ? LIGHT : BACKGROUND);
  drawFrame(row.frames[0], colors[0], x1 + GAP, y0 + GAP, 1);
  if (row.frames.length > 1) drawFrame(row.frames[1], colors[1 % colors.length], x1 + GAP, y0 + GAP + 40, 1);
});

const png = encodePng(width, height, 3, px);
const out = process.argv[2] ?? 'build/sprites-contact-sheet.png';
mkdirSync(dirname(out), { recursive: true });
writeFileSync(out, png);
console.log(`${out}: ${rows.length} rows, ${rows.reduce((n, r) => n + r.frames.length, 0)} frames`);
