import { fileURLToPath } from 'node:url';
import { brotliCompressSync } from 'node:zlib';
import { defineConfig, type Plugin } from 'vite';

/** Prints the Brotli size of the main page's JavaScript (its own chunk and what it imports) and fails the
 *  build above the budget. */
function main_script_budget(limit_bytes: number): Plugin {
  return {
    name: 'brenza-main-script-budget',
    apply: 'build',
    generateBundle(_, bundle) {
      const entry = Object.values(bundle).find((item) => item.type === 'chunk' && item.isEntry && item.name === 'main');
      if (!entry || entry.type !== 'chunk') return;
      const files = [entry.fileName, ...entry.imports];
      let total = 0;
      for (const name of files) {
        const item = bundle[name];
        if (item?.type === 'chunk') total += brotliCompressSync(Buffer.from(item.code)).length;
      }
      const text = `main page JavaScript after Brotli: ${(total / 1024).toFixed(1)} KiB (${files.join(', ')})`;
      if (total > limit_bytes) this.error(`${text}: above the budget of ${limit_bytes / 1000} KB`);
      console.log(text);
    },
  };
}

const here = fileURLToPath(new URL('.', import.meta.url));
// The build writes into the build folder (the CMake build names its own), never into the source tree.
const out_dir = process.env.BRENZA_PAGES_DIR ?? fileURLToPath(new URL('../build/dist', import.meta.url));
const distribution = fileURLToPath(new URL('../distribucion/', import.meta.url));

export default defineConfig({
  root: here,
  base: '/',
  plugins: [main_script_budget(200_000)],
  publicDir: 'public',
  server: {
    host: '127.0.0.1',
    port: 1420,
    strictPort: true,
    // The main page imports the terms file from the distribution folder beside the pages.
    fs: { allow: [here, distribution] },
  },
  build: {
    outDir: out_dir,
    emptyOutDir: true,
    target: 'es2022',
    modulePreload: { polyfill: false },
    rolldownOptions: {
      input: {
        main: fileURLToPath(new URL('index.html', import.meta.url)),
        splash: fileURLToPath(new URL('splash.html', import.meta.url)),
      },
      output: {
        codeSplitting: {
          groups: [
            // One module shared by both pages: preferences, formatting, the shell layer and its style sheet.
            { name: 'brand', test: /[\\/]src[\\/]shared[\\/]/ },
          ],
        },
      },
    },
  },
});
