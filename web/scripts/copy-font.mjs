// Puts the pixel font and its licence where the pages serve them from.
import { copyFileSync, mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const web = join(dirname(fileURLToPath(import.meta.url)), '..');
const from = join(web, 'node_modules/@fontsource/silkscreen');
const to = join(web, 'static/fonts');
mkdirSync(to, { recursive: true });
copyFileSync(join(from, 'files/silkscreen-latin-400-normal.woff2'), join(to, 'silkscreen-latin.woff2'));
copyFileSync(join(from, 'LICENSE'), join(to, 'silkscreen-OFL.txt'));
