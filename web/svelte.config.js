import adapter from '@sveltejs/adapter-static';
import { vitePreprocess } from '@sveltejs/vite-plugin-svelte';

/** @type {import('@sveltejs/kit').Config} */
const config = {
  preprocess: vitePreprocess(),
  kit: {
    adapter: adapter({ pages: 'build', assets: 'build', fallback: 'index.html', strict: false }),
    // A fixed name keeps the build, and so the bootstrap script's hash, reproducible.
    version: { name: 'pebbbblers-0.1.1', pollInterval: 0 },
    // The bootstrap must stay one inline script the native side can hash.
    output: { bundleStrategy: 'split' },
    inlineStyleThreshold: 0,
    prerender: { entries: [] }
  }
};

export default config;
