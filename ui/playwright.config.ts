// End-to-end tests of the pages in Debian's Chromium against brenza-devhost. Each test starts its own
// devhost (see e2e/devhost.ts); no browser is ever downloaded.
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { defineConfig, type ReporterDescription } from '@playwright/test';
import { page_step_ms } from './e2e/bounds';

const json_report = process.env.BRENZA_PW_JSON;
const reporter: ReporterDescription[] = [['list']];
if (json_report) reporter.push(['json', { outputFile: json_report }]);

export default defineConfig({
  testDir: 'e2e',
  outputDir: join(tmpdir(), 'brenza-playwright-results'),
  forbidOnly: true,
  retries: 0,
  // Each test is a whole user journey: this is the base of its time-out, for its clicks and measurements,
  // and each accessibility pass, screenshot, analysis and preparation it makes adds its own (e2e/bounds.ts).
  timeout: 90_000,
  // A check waits for its state as long as a page step may take on a busy machine, unless it waits for
  // work that the program or the journey bounds otherwise.
  expect: { timeout: page_step_ms },
  workers: 2,
  reporter,
  use: {
    browserName: 'chromium',
    headless: true,
    locale: 'es-ES',
    launchOptions: {
      executablePath: '/usr/bin/chromium',
      args: [
        '--no-sandbox',
        '--disable-gpu',
        '--disable-quic',
        '--no-first-run',
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-sync',
      ],
    },
  },
});
