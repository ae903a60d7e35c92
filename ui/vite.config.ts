import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';

const here = fileURLToPath(new URL('.', import.meta.url));
const distribution = fileURLToPath(new URL('../distribucion/', import.meta.url));

export default defineConfig({
  root: here,
  base: '/',
  publicDir: 'public',
  server: {
    host: '127.0.0.1',
    port: 1420,
    strictPort: true,
    // The main page imports the terms file from the distribution folder beside the pages.
    fs: { allow: [here, distribution] },
  },
  build: {
    outDir: '../dist',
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
