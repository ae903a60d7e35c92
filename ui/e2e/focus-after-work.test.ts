// The focus while the page waits for the host and when the work ends by itself: after "Aceptar y continuar"
// and after "Iniciar análisis" it never falls to the body while the request is under way, and an analysis
// that ends while "Pausar" has the focus leaves it on the progress. The progress's two summaries are targets
// of at least 24 px.
import { mkdtemp, realpath, rm, symlink } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Locator, Page } from '@playwright/test';
import { allow, analysis_ms } from './bounds';
import { expect, test } from './devhost';
import { open_main_page } from './journey';
import { every_look, focused_name, hold_command, next_tab_stays_in_page, prepare_slow_analysis, slow_library, times_on_body, watch_focus } from './landing';

async function expect_focus(page: Page, target: Locator, where: string): Promise<void> {
  await expect(target, `${where}: the focus is on ${await focused_name(page)}`).toBeFocused({ timeout: allow(analysis_ms) });
}

test('while the terms are being accepted the focus stays on the terms, then lands on the heading', async ({ page, workspace }) => {
  test.setTimeout(120_000);
  const devhost = await workspace.start();
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.emulateMedia({ colorScheme: 'dark' });
  await page.goto(devhost.pages.main);
  await page.getByRole('checkbox', { name: 'He leído y acepto los términos de uso' }).check();
  const host = await hold_command(page, 'accept_terms');
  await watch_focus(page);
  await page.getByRole('button', { name: 'Aceptar y continuar' }).focus();
  await page.keyboard.press('Enter');
  await host.held;
  const card = page.locator('.license-card');
  await expect_focus(page, card, 'while the terms are being accepted');
  await every_look(page, 'accepting-terms', card);
  host.release();
  const heading = page.getByRole('heading', { level: 1, name: 'Inicio' });
  await expect_focus(page, heading, 'after the terms');
  expect(await times_on_body(page), 'frames with the focus on the body').toBe(0);
  await next_tab_stays_in_page(page);
});

test('"Iniciar análisis" keeps the focus in its dialog until the progress takes it; an analysis that ends while "Pausar" has it leaves it on the progress, whose summaries are 24 px targets', async ({ page, workspace }) => {
  test.setTimeout(300_000);
  const tree = await realpath(await mkdtemp(join(tmpdir(), 'brenza-foco-')));
  try {
    // A deep analysis at a quarter of the worker's activity, long enough to be paused and resumed; a link
    // that the analysis sets aside gives it an incident to list.
    const library = await slow_library(tree);
    await symlink(join(library, 'copia-0.bin'), join(library, 'enlace.bin'));
    const devhost = await workspace.start();
    await open_main_page(page, devhost);
    await prepare_slow_analysis(page, devhost, library);
    const review = page.getByRole('dialog', { name: 'Revisar ubicaciones' });

    // Started from the keyboard, with the host slow to answer: the focus stays in the dialog.
    const starting = await hold_command(page, 'start_scan');
    const pause = await hold_command(page, 'control_scan');
    await watch_focus(page);
    await review.getByRole('button', { name: 'Iniciar análisis' }).focus();
    await page.keyboard.press('Enter');
    await starting.held;
    await expect_focus(page, review, 'while the analysis is being started');
    await every_look(page, 'starting-analysis', review, true);
    starting.release();
    const panel = page.locator('.scan-status');
    await expect_focus(page, panel, 'once the analysis has started');
    expect(await times_on_body(page), 'frames with the focus on the body').toBe(0);
    await page.unroute('**/ipc/start_scan');

    // Paused and resumed from the keyboard: the focus is on "Pausar" again.
    await page.getByRole('button', { name: 'Pausar' }).focus();
    await page.keyboard.press('Enter');
    await pause.held;
    pause.release();
    const resume = page.getByRole('button', { name: 'Reanudar' });
    await expect_focus(page, resume, 'once paused');
    await page.unroute('**/ipc/control_scan');
    await page.keyboard.press('Enter');
    const again = page.getByRole('button', { name: 'Pausar' });
    await expect_focus(page, again, 'once resumed');

    // The analysis ends by itself: the button goes, and the progress takes the focus.
    await expect(panel.getByRole('heading', { name: 'Análisis completado' })).toBeVisible({ timeout: allow(analysis_ms) });
    await expect_focus(page, panel, 'after the analysis ended by itself');
    await expect(panel.locator('details.errors')).toBeVisible();
    await every_look(page, 'ended-by-itself', panel);
    // Each summary is a target of at least 24 px, whatever the size and theme.
    for (const [width, height] of [[1280, 800], [780, 540]] as const) {
      await page.setViewportSize({ width, height });
      for (const scheme of ['dark', 'light'] as const) {
        await page.emulateMedia({ colorScheme: scheme });
        const heights = await panel.locator('.scan-details > summary, .errors > summary').evaluateAll((all) => all.map((s) => s.getBoundingClientRect().height));
        expect(heights, `the summaries at ${width}×${height}, ${scheme}`).toHaveLength(2);
        for (const h of heights) expect(h, `a summary at ${width}×${height}, ${scheme}`).toBeGreaterThanOrEqual(24);
      }
    }
    await page.emulateMedia({ colorScheme: 'dark' });
    await next_tab_stays_in_page(page);
  } finally {
    await rm(tree, { recursive: true, force: true });
  }
});
