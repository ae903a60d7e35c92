// Unit tests of the pages: pure logic and components, in jsdom.
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vitest/config';

// Dates in the tests are read in one fixed time zone, whatever the machine's.
process.env.TZ = 'Europe/Madrid';

const here = fileURLToPath(new URL('.', import.meta.url));
const distribution = fileURLToPath(new URL('../distribucion/', import.meta.url));

export default defineConfig({
  // The terms screen imports the terms file from the distribution folder beside the pages.
  server: { fs: { allow: [here, distribution] } },
  test: {
    environment: 'jsdom',
    env: { TZ: 'Europe/Madrid' },
    include: ['src/**/*.test.{ts,tsx}'],
    setupFiles: ['src/test_setup.ts'],
    restoreMocks: true,
    unstubGlobals: true,
  },
});
