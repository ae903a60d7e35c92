// The focus when a button takes its own state away: "Preparar análisis" on the home page, "Nuevo análisis"
// over finished results and "Volver a resultados" under the setup. Each goes with the state it leaves; the
// focus lands at once on the new state (the page's heading, "Añadir carpetas", "Nuevo análisis") and is never
// seen on the body, and Tab goes on from there.
import { mkdtemp, realpath, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Locator, Page } from '@playwright/test';
import { expect, test } from './devhost';
import { hook, open_main_page, two_copies_of_a_note } from './journey';
import { every_look, focused_name, next_tab_stays_in_page, times_on_body, watch_focus } from './landing';
import { allow, analysis_ms } from './bounds';

/** Presses Enter on `control`, which goes away with it: the focus must land on `target` without being seen on
 *  the body meanwhile. */
async function enter_lands(page: Page, control: Locator, target: Locator, where: string): Promise<void> {
  await control.focus();
  await watch_focus(page);
  await page.keyboard.press('Enter');
  await expect(control).toBeHidden();
  await expect(target, `${where}: the focus is on ${await focused_name(page)}`).toBeFocused();
  // Two frames after the landing, to see what the engine drew meanwhile.
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  expect(await times_on_body(page), `${where}: frames and focus changes with the focus on the body`).toBe(0);
}

let tree = '';
test.beforeEach(async () => {
  tree = await realpath(await mkdtemp(join(tmpdir(), 'brenza-nuevo-')));
});
test.afterEach(async () => {
  await rm(tree, { recursive: true, force: true });
});

test('"Preparar análisis", "Nuevo análisis" and "Volver a resultados" leave the focus on the new state, never on the body', async ({ page, workspace }) => {
  test.setTimeout(240_000);
  const library = await two_copies_of_a_note(tree);
  const devhost = await workspace.start();
  await open_main_page(page, devhost);

  const prepare = page.getByRole('button', { name: 'Preparar análisis' });
  const heading = page.getByRole('heading', { level: 1, name: 'Buscar duplicados' });
  await enter_lands(page, prepare, heading, 'after "Preparar análisis"');
  await next_tab_stays_in_page(page);

  await hook(devhost, 'picker', [library]);
  await page.getByRole('button', { name: 'Añadir carpetas' }).click();
  await page.getByRole('button', { name: 'Revisar selección' }).click();
  await page.getByRole('dialog', { name: 'Revisar ubicaciones' }).getByRole('button', { name: 'Iniciar análisis' }).click();
  await expect(page.locator('.scan-status').getByRole('heading', { name: 'Análisis completado' })).toBeVisible({ timeout: allow(analysis_ms) });

  const again = page.getByRole('button', { name: 'Nuevo análisis' });
  const add = page.getByRole('button', { name: 'Añadir carpetas' });
  await enter_lands(page, again, add, 'after "Nuevo análisis"');
  await every_look(page, 'new-analysis-setup', add);
  await next_tab_stays_in_page(page);

  const back = page.getByRole('button', { name: 'Volver a resultados' });
  await enter_lands(page, back, again, 'after "Volver a resultados"');
  await every_look(page, 'back-to-results', again);
  await next_tab_stays_in_page(page);
});
