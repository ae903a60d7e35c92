// What the journeys of the dialogs' closings and of the focus after an action share: a page whose dialogs'
// close events can be held back, the look of a state at both sizes in both themes, and the next Tab.
import { execFileSync } from 'node:child_process';
import { mkdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import type { Locator, Page } from '@playwright/test';
import { value } from './commands';
import { expect, type Devhost } from './devhost';
import { expect_accessible, hook, scan_from_setup, shoot } from './journey';

declare global {
  interface Window {
    /** While set, the browser's `close` events of the dialogs wait in `brenza_held_closes`. */
    brenza_hold_closes?: boolean;
    brenza_held_closes?: EventTarget[];
  }
}

/** Lets the test hold back the `close` events that the browser fires for the dialogs of the page, as a busy
 *  machine does when the key that follows is handled first. Installed before the page's own scripts. */
export async function hold_close_events(page: Page): Promise<void> {
  await page.addInitScript(() => {
    window.brenza_held_closes = [];
    window.addEventListener(
      'close',
      (event) => {
        if (!window.brenza_hold_closes || !event.isTrusted || !(event.target instanceof HTMLDialogElement)) return;
        event.stopImmediatePropagation();
        window.brenza_held_closes!.push(event.target);
      },
      true,
    );
  });
}

/**
 * Closes the dialog with Escape and opens it again with Enter before the browser's `close` event of that
 * closing arrives; then lets it arrive. The dialog must stay open, and close again with Escape.
 */
export async function reopen_at_once(page: Page, opener: Locator, dialog: Locator): Promise<void> {
  await expect(opener).toBeEnabled();
  await opener.focus();
  await page.keyboard.press('Enter');
  await expect(dialog).toBeVisible();
  await page.evaluate(() => {
    window.brenza_hold_closes = true;
  });
  await page.keyboard.press('Escape');
  await expect(dialog).toBeHidden();
  await expect(opener).toBeFocused();
  await expect.poll(() => page.evaluate(() => window.brenza_held_closes!.length)).toBe(1);
  await page.keyboard.press('Enter');
  await expect(dialog).toBeVisible();
  // The late event arrives, and the page has drawn what it made of it.
  await page.evaluate(async () => {
    window.brenza_hold_closes = false;
    for (const target of window.brenza_held_closes!.splice(0)) target.dispatchEvent(new Event('close'));
    await new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0)));
  });
  await expect(dialog).toBeVisible();
  expect(await dialog.evaluate((element) => (element as HTMLDialogElement).open)).toBe(true);
}

/** Screenshots and the accessibility check of what the page shows now, at both sizes in both themes; the
 *  focus must stay where it is. */
export async function every_look(page: Page, name: string, focused: Locator, modal = false): Promise<void> {
  const before = page.viewportSize();
  for (const [width, height] of [[1280, 800], [780, 540]] as const) {
    await page.setViewportSize({ width, height });
    // The window's new size moves the page under the focus: the screenshot shows where it is.
    await focused.evaluate((element) => element.scrollIntoView({ block: 'nearest' }));
    for (const scheme of ['dark', 'light'] as const) {
      await page.emulateMedia({ colorScheme: scheme });
      await shoot(page, `${name}-${width}x${height}-${scheme}`);
      await expect_accessible(page, `${name}, ${width}×${height}, ${scheme}`, modal);
    }
  }
  await page.emulateMedia({ colorScheme: 'dark' });
  if (before) await page.setViewportSize(before);
  await expect(focused).toBeFocused();
}

/** Starts noting, at each frame and after each focus change, whether the focus is on the body. */
export async function watch_focus(page: Page): Promise<void> {
  await page.evaluate(() => {
    const seen: string[] = [];
    (window as unknown as { brenza_focus_seen: string[] }).brenza_focus_seen = seen;
    const note = (): void => {
      const e = document.activeElement;
      if (!e || e === document.body) seen.push('the body');
    };
    const frame = (): void => {
      note();
      requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
    document.addEventListener('focusout', () => setTimeout(note, 0), true);
  });
}

/** How many times the focus was seen on the body since `watch_focus`. */
export const times_on_body = (page: Page): Promise<number> =>
  page.evaluate(() => (window as unknown as { brenza_focus_seen: string[] }).brenza_focus_seen.length);

/** What has the focus, as a person reads it. */
export function focused_name(page: Page): Promise<string> {
  return page.evaluate(() => {
    const element = document.activeElement;
    if (!element || element === document.body) return 'the body';
    return `${element.tagName.toLowerCase()} "${(element.getAttribute('aria-label') ?? element.textContent ?? '').trim().slice(0, 60)}"`;
  });
}

/** Tab from the control that has the focus goes on to the next control of the page area (or out of the
 *  window after its last one), not back to "Ir al contenido" at the top. */
export async function next_tab_stays_in_page(page: Page): Promise<void> {
  const from = await focused_name(page);
  const last = await page.evaluate(() => {
    const tabbable = Array.from(document.querySelectorAll<HTMLElement>('a[href], button, input, select, textarea, [tabindex]')).filter(
      (e) => e.tabIndex >= 0 && !(e as HTMLButtonElement).disabled && e.getClientRects().length > 0 && !e.closest('[inert]'),
    );
    return tabbable[tabbable.length - 1] === document.activeElement;
  });
  await page.keyboard.press('Tab');
  const inside = await page.evaluate((last) => {
    const element = document.activeElement;
    // After the last control, the focus leaves the window or starts again at its top, as the engine does.
    if (last) return true;
    return !!element && !!element.closest('main');
  }, last);
  expect(inside, `Tab from ${from} went to ${await focused_name(page)}`).toBe(true);
}

export function picture(source: string, out: string, extra: string[] = []): void {
  execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', source, '-frames:v', '1', ...extra, '-y', out]);
}

/** A photo and its smaller, more compressed copy (`playa.jpg`, `playa-pequeña.jpg`) in `folder`, made here
 *  and analysed as similar photos from the setup of the open main page. */
export async function analyse_photo_pair(page: Page, devhost: Devhost, folder: string): Promise<void> {
  await mkdir(folder, { recursive: true });
  picture('testsrc2=size=640x480', join(folder, 'playa.jpg'), ['-q:v', '2']);
  picture('testsrc2=size=640x480', join(folder, 'playa-pequeña.jpg'), ['-vf', 'scale=320:240', '-q:v', '9']);
  await scan_from_setup(page, devhost, folder, 'Fotos similares');
}

/** `names` written twice each in `folder` (one 70 kB body per name), analysed and one copy of each moved to
 *  the quarantine through the command channel: the quarantine then holds one file per name. */
export async function quarantine_copies(devhost: Devhost, folder: string, names: string[]): Promise<void> {
  for (const side of ['uno', 'dos']) await mkdir(join(folder, side), { recursive: true });
  for (const [at, name] of names.entries()) {
    for (const side of ['uno', 'dos']) await writeFile(join(folder, side, name), Buffer.alloc(70_000 + at, at + 1));
  }
  const options = { roots: [folder], excluded: [], recursive: true, mode: 'deep', verifyBytes: true, sampleKib: 64, filters: { minCopies: 2 } };
  const id = await value<number>(devhost, 'start_scan', { options });
  await expect.poll(async () => (await value<{ finishedAt: number | null }>(devhost, 'scan_status')).finishedAt).not.toBeNull();
  const results = await value<{ groups: { index: number; files: { id: number; path: string }[] }[] }>(devhost, 'scan_results', {
    id, offset: 0, attention: false,
  });
  expect(results.groups).toHaveLength(names.length);
  for (const group of results.groups) {
    const file = group.files.find((f) => f.path.startsWith(join(folder, 'uno') + '/'))!;
    expect(await value(devhost, 'quarantine_file', { id, group: group.index, file: file.id, acknowledge: false })).toBeNull();
  }
}

/** A library whose deep analysis at a quarter of the worker's activity lasts long enough to be paused and
 *  cancelled from the keyboard: 24 copies of one 8 MiB body in `root`/grandes. */
export async function slow_library(root: string): Promise<string> {
  const library = join(root, 'grandes');
  await mkdir(library, { recursive: true });
  const big = Buffer.alloc(8 * 1024 * 1024, 7);
  for (let i = 0; i < 24; i += 1) await writeFile(join(library, `copia-${i}.bin`), big);
  return library;
}

/** From the main page to the review of a deep analysis of `library` at a quarter of the worker's activity. */
export async function prepare_slow_analysis(page: Page, devhost: Devhost, library: string): Promise<void> {
  await page.getByRole('button', { name: 'Preparar análisis' }).click();
  await hook(devhost, 'picker', [library]);
  await page.getByRole('button', { name: 'Añadir carpetas' }).click();
  await page.getByText('Opciones avanzadas').click();
  await page.getByRole('radio', { name: /Profundo/ }).check();
  await page.getByText('Rendimiento').click();
  await page.getByLabel('Actividad del trabajador').selectOption('25');
  await page.getByRole('button', { name: 'Revisar selección' }).click();
}

/** Holds the requests of the command `command` back until `release` is called, as a slow host does: `held`
 *  resolves once the first of them has arrived. */
export async function hold_command(page: Page, command: string): Promise<{ held: Promise<void>; release: () => void }> {
  let release!: () => void;
  const gate = new Promise<void>((done) => (release = done));
  let arrived!: () => void;
  const held = new Promise<void>((done) => (arrived = done));
  await page.route(`**/ipc/${command}`, async (route) => {
    arrived();
    await gate;
    await route.continue();
  });
  return { held, release: () => release() };
}

/** Closes the open dialog `dialog` as the browser does by itself (a script's `close()`). */
export async function close_by_browser(dialog: Locator): Promise<void> {
  await dialog.evaluate((element) => (element as HTMLDialogElement).close());
}
