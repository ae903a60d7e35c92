// The page's side of a reply held by a journey (see `webkit/replay.mjs`, which the WebKitGTK pass shares).
import type { Page } from '@playwright/test';
import { replay_script } from '../webkit/replay.mjs';

declare global {
  interface Window {
    /** The next reply of `command` waits for `then` before the page gets it. */
    brenza_replay?: { command: string; then: () => void | Promise<void> };
    brenza_replay_installed?: boolean;
  }
}

/** Lets the journey hold the next reply of a command it names in `window.brenza_replay`. */
export async function hold_replies(page: Page): Promise<void> {
  await page.evaluate(replay_script);
}
