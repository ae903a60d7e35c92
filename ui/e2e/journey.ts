// What the page journeys share: requests of the main window, the devhost's test hooks, the accessibility
// check and the screenshots that the run saves for a person to look at.
import { mkdir, statfs, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import AxeBuilder from '@axe-core/playwright';
import axe from 'axe-core';
import type { Locator, Page } from '@playwright/test';
import { allow, analysis_ms, axe_pass_ms, media_file_ms, screenshot_ms } from './bounds';
import { expect, raw_request, test, type Devhost } from './devhost';

const screens = resolve(fileURLToPath(new URL('..', import.meta.url)), 'test-results/screens');

/** A request of the main window to the devhost: a command, or one of its test hooks. */
export async function post(devhost: Devhost, path: string, body: unknown): Promise<void> {
  const reply = await raw_request(devhost, {
    method: 'POST',
    path,
    headers: { 'X-Brenza-Token': devhost.tokens.main, 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  });
  expect(reply.status, `${path}: ${reply.body}`).toBe(200);
}

export const hook = (devhost: Devhost, name: 'drop' | 'picker', body: unknown) => post(devhost, `/test/${name}`, body);
export const accept_terms = (devhost: Devhost) => post(devhost, '/ipc/accept_terms', {});

/** A RAM disk is no fixed local disk: the file actions refuse its files. */
const TMPFS_MAGIC = 0x01021994;
/** Skips a journey that moves files to the quarantine or the trash when the temporary folder is a RAM disk. */
export async function skip_on_ram_disk(): Promise<void> {
  test.skip((await statfs(tmpdir())).type === TMPFS_MAGIC, 'the temporary folder is a RAM disk');
}

/** `tree`/biblioteca with two folders, a and b, each holding the same note: one group of two copies. */
export async function two_copies_of_a_note(tree: string): Promise<string> {
  const library = join(tree, 'biblioteca');
  for (const folder of ['a', 'b']) {
    await mkdir(join(library, folder), { recursive: true });
    await writeFile(join(library, folder, 'nota.txt'), 'nota de la oficina\n');
  }
  return library;
}

/** Rules about the whole document (one main landmark, one level-1 heading): while a modal layer is up
 *  the page behind it is inert on purpose, and axe then no longer sees them. */
const page_rules = ['landmark-one-main', 'page-has-heading-one'];

/** Waits until every transition and every animation that ends has ended: colours read while the theme
 *  changes, which a busy machine draws slowly, are colours between the two themes that the page never
 *  rests on. The endless ones (the progress sweep, the logo's waves) are left to run. */
async function transitions_ended(page: Page): Promise<void> {
  await page.evaluate(() =>
    Promise.all(
      document
        .getAnimations()
        .filter((animation) => animation.effect?.getComputedTiming().endTime !== Infinity)
        .map((animation) => animation.finished.catch(() => undefined)),
    ),
  );
}

const axe_tags = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22aa', 'best-practice'];

/** The rules that axe finds broken on the document: `disabled`, rules left out. axe-core is put in the page
 *  once, and again only after the page was loaded anew; each pass is then one `axe.run` over the document,
 *  as AxeBuilder's own run of it, without its copy of axe into the page each time and without the blank
 *  page it opens for each pass to gather results from frames. A page with frames goes through AxeBuilder. */
async function axe_violations(page: Page, disabled: string[]): Promise<axe.Result[]> {
  if (page.frames().length > 1) {
    let builder = new AxeBuilder({ page }).withTags(axe_tags);
    if (disabled.length) builder = builder.disableRules(disabled);
    return (await builder.analyze()).violations;
  }
  const present = await page.evaluate(() => typeof (window as { axe?: { version?: string } }).axe?.version === 'string');
  if (!present) {
    await page.evaluate(axe.source);
    await page.evaluate(() => (window as unknown as { axe: typeof axe }).axe.configure({ allowedOrigins: ['<same_origin>'], branding: { application: 'playwright' } }));
  }
  const options: axe.RunOptions = { runOnly: { type: 'tag', values: axe_tags }, resultTypes: ['violations'] };
  if (disabled.length) options.rules = Object.fromEntries(disabled.map((rule) => [rule, { enabled: false }]));
  const reply = await page.evaluate(
    (options) =>
      (window as unknown as { axe: typeof axe }).axe.run(document, options).then(
        (results) => ({ violations: results.violations, error: '' }),
        (error: unknown) => ({ violations: [] as axe.Result[], error: String(error) }),
      ),
    options,
  );
  if (reply.error) throw new Error(`axe: ${reply.error}`);
  return reply.violations;
}

/** No A or AA violation of WCAG, and nothing against axe's best practices, on what the page shows now.
 *  `modal`: a modal layer (the drawer) covers the page, whose own landmark and heading are checked
 *  without it. */
export async function expect_accessible(page: Page, where: string, modal = false): Promise<void> {
  allow(axe_pass_ms);
  await transitions_ended(page);
  const violations = await axe_violations(page, modal ? page_rules : []);
  const found = violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
  expect(found, where).toEqual([]);
}

export async function shoot(page: Page, name: string, full_page = false): Promise<void> {
  await mkdir(screens, { recursive: true });
  allow(screenshot_ms);
  await page.screenshot({ path: join(screens, `${name}.png`), animations: 'disabled', fullPage: full_page });
}

/**
 * The page at the smallest window that still shows the sidebar, then back to the usual size: `shown` must
 * stay in view once scrolled to, nothing may be cut off sideways, and axe must stay clean.
 */
export async function narrow(page: Page, name: string, shown: Locator): Promise<void> {
  const before = page.viewportSize();
  await page.setViewportSize({ width: 780, height: 540 });
  await shown.scrollIntoViewIfNeeded();
  await expect(shown).toBeInViewport();
  const overflow = await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
  expect(overflow, `${name}: wider than the window`).toBeLessThanOrEqual(0);
  await expect_accessible(page, name);
  await shoot(page, name);
  if (before) await page.setViewportSize(before);
}

/** Opens the main page in a wide window in the dark theme, with the terms accepted. */
export async function open_main_page(page: Page, devhost: Devhost): Promise<void> {
  await accept_terms(devhost);
  await page.setViewportSize({ width: 1230, height: 900 });
  await page.emulateMedia({ colorScheme: 'dark' });
  await page.goto(devhost.pages.main);
}

/** An analysis of one folder, chosen and started from the setup, until it has finished: an exact analysis
 *  from the home page, or the analysis of the named section ("Fotos similares"...); `recordings`, the
 *  number of videos or sound files a media analysis reads, each of which the host bounds on its own. */
export async function scan_from_setup(
  page: Page,
  devhost: Devhost,
  folder: string,
  section?: string,
  recordings = 0,
): Promise<void> {
  if (section) await page.getByRole('navigation', { name: 'Secciones' }).getByRole('button', { name: section }).click();
  else await page.getByRole('button', { name: 'Preparar análisis' }).click();
  await hook(devhost, 'picker', [folder]);
  await page.getByRole('button', { name: 'Añadir carpetas' }).click();
  // The chooser's answer comes after the click. With folders already chosen by an earlier analysis the
  // review can be opened at once, and would then search only those: it waits for the folder to be listed.
  await expect(
    page.getByRole('list', { name: 'Ubicaciones seleccionadas' }).getByRole('button', { name: `Quitar ${folder}`, exact: true }),
  ).toBeVisible();
  await page.getByRole('button', { name: 'Revisar selección' }).click();
  await page.getByRole('dialog', { name: 'Revisar ubicaciones' }).getByRole('button', { name: 'Iniciar análisis' }).click();
  await expect(page.locator('.scan-status').getByRole('heading', { name: 'Análisis completado' })).toBeVisible({
    timeout: allow(analysis_ms + recordings * media_file_ms),
  });
}

/** The incidents the progress panel lists for the analysis shown: what made it set files aside. */
export function incidents(page: Page): Promise<string[]> {
  return page.locator('.scan-status details.errors li').allTextContents();
}

/** Screenshots of what is in view in both themes, and the accessibility check of the whole screen, made with
 *  the page area at its top so that the sticky title covers no control. */
export async function themes(page: Page, name: string, check = true): Promise<void> {
  const main = page.locator('main');
  const scrolled = await main.evaluate((element) => element.scrollTop);
  for (const scheme of ['dark', 'light'] as const) {
    await page.emulateMedia({ colorScheme: scheme });
    await main.evaluate((element, top) => element.scrollTo(0, top), scrolled);
    await shoot(page, `${name}-${scheme}`);
    if (!check) continue;
    await main.evaluate((element) => element.scrollTo(0, 0));
    await expect_accessible(page, `${name}, ${scheme}`);
  }
  await page.emulateMedia({ colorScheme: 'dark' });
  await main.evaluate((element, top) => element.scrollTo(0, top), scrolled);
}

/** The box of a folder in a folder tree, by the folder's whole path: a chosen folder's box is named by its path
 *  (and its notes), a subfolder's by what its row shows and then its path in parentheses. */
export function folder_box(scope: Page | Locator, path: string): Locator {
  const escaped = path.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  return scope.getByRole('checkbox', { name: new RegExp(`^(?:${escaped}(?: .*)?|.* \\(${escaped}\\))$`) });
}
