// The main page as a user meets it, through the loopback host: the frame, the exact search's setup with
// the folder tree, the review dialog, a real scan with pause, resume and cancel, the home summary, the
// settings, the narrow-window drawer, accessibility in both themes and screenshots of the main screens.
import { mkdir, mkdtemp, realpath, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from '@playwright/test';
import { allow, analysis_ms } from './bounds';
import { expect, test } from './devhost';
import { accept_terms, expect_accessible, hook, shoot, themes, folder_box } from './journey';

/** A library with one duplicate group big enough that a deep scan at 25 % lasts a few seconds. */
async function make_library(): Promise<{ root: string; library: string; others: string; remove: () => Promise<void> }> {
  const root = await realpath(await mkdtemp(join(tmpdir(), 'brenza-main-')));
  const library = join(root, 'biblioteca');
  const others = join(root, 'otros');
  for (const folder of ['Fotos/2019', 'Fotos2', 'Grandes', 'otros'].map((f) => (f === 'otros' ? others : join(library, f)))) {
    await mkdir(folder, { recursive: true });
  }
  const big = Buffer.alloc(8 * 1024 * 1024, 7);
  for (let i = 0; i < 24; i += 1) await writeFile(join(library, 'Grandes', `copia-${i}.bin`), big);
  await writeFile(join(library, 'Fotos', 'a.jpg'), 'foto'.repeat(100));
  await writeFile(join(library, 'Fotos2', 'a.jpg'), 'foto'.repeat(100));
  await writeFile(join(others, 'nota.txt'), 'nota');
  return { root, library, others, remove: () => rm(root, { recursive: true, force: true }) };
}

async function choose_deep_slow_scan(page: Page): Promise<void> {
  await page.getByText('Opciones avanzadas').click();
  await page.getByRole('radio', { name: /Profundo/ }).check();
  await page.getByText('Rendimiento').click();
  await page.getByLabel('Actividad del trabajador').selectOption('25');
}

test('from the terms to a finished scan and its summary on the home page', async ({ page, workspace }) => {
  test.setTimeout(480_000);
  const files = await make_library();
  try {
    const devhost = await workspace.start();
    await page.setViewportSize({ width: 1230, height: 825 });
    await page.emulateMedia({ colorScheme: 'dark' });
    await page.goto(devhost.pages.main);
    await expect(page.getByRole('main').getByRole('heading', { level: 1, name: 'Términos de uso' })).toBeVisible();
    for (const scheme of ['dark', 'light'] as const) {
      await page.emulateMedia({ colorScheme: scheme });
      await shoot(page, `terms-${scheme}`);
      await expect_accessible(page, `terms, ${scheme}`);
    }
    await page.emulateMedia({ colorScheme: 'dark' });
    await page.getByRole('checkbox', { name: 'He leído y acepto los términos de uso' }).check();
    await page.getByRole('button', { name: 'Aceptar y continuar' }).click();

    // Home: nothing scanned yet.
    await expect(page.getByRole('heading', { level: 1, name: 'Inicio' })).toBeVisible();
    await expect(page.getByText('Sin análisis previos')).toBeVisible();
    await expect(page.getByText('Sin datos')).toHaveCount(3);
    await expect(page.getByRole('button', { name: 'Ver búsqueda en curso' })).toHaveCount(0);
    await shoot(page, 'home-dark');
    await expect_accessible(page, 'home, dark');

    // Every page of the sidebar is reachable and shows its heading.
    const nav = page.getByRole('navigation', { name: 'Secciones' });
    for (const [button, heading] of [
      ['Fotos similares', 'Fotografías similares'],
      ['Vídeos similares', 'Vídeos similares'],
      ['Audios similares', 'Audios similares'],
      ['Cuarentena', 'Cuarentena'],
      ['Archivos grandes', 'Archivos grandes'],
      ['Carpetas vacías', 'Carpetas vacías'],
      ['Organizador de archivos', 'Organizador de archivos'],
      ['Historial', 'Historial'],
    ]) {
      await nav.getByRole('button', { name: button, exact: true }).click();
      await expect(page.getByRole('heading', { level: 1, name: heading })).toBeFocused();
      await expect(nav.getByRole('button', { name: button, exact: true })).toHaveAttribute('aria-current', 'page');
    }

    // Into the exact search from the home page.
    await page.getByRole('button', { name: 'Tarvik Brenza, Inicio' }).click();
    await page.getByRole('button', { name: 'Preparar análisis' }).click();
    await expect(page.getByRole('heading', { level: 1, name: 'Buscar duplicados' })).toBeVisible();
    await expect(page.getByRole('button', { name: 'Revisar selección' })).toBeDisabled();

    // A folder from the picker, another from a drop (with a missing one that is left out).
    await hook(devhost, 'picker', [files.library]);
    await page.getByRole('button', { name: 'Añadir carpetas' }).click();
    const chosen = page.getByRole('list', { name: 'Ubicaciones seleccionadas' });
    await expect(chosen.getByText(files.library, { exact: true })).toBeVisible();
    await hook(devhost, 'drop', { type: 'enter', paths: [files.others], position: { x: 5, y: 5 } });
    await expect(page.getByText('Suelta las carpetas para añadirlas')).toBeVisible();
    await hook(devhost, 'drop', { type: 'drop', paths: [files.others, join(files.root, 'no-existe')], position: { x: 5, y: 5 } });
    await expect(page.getByText('Suelta las carpetas para añadirlas')).toHaveCount(0);
    await expect(chosen.getByText(files.others, { exact: true })).toBeVisible();
    await expect(page.getByText('Se omitieron los elementos que no son carpetas accesibles.')).toBeVisible();

    // The tree lists the library's subfolders; one branch is left out, and its sibling Fotos2 stays in.
    const tree = page.getByRole('list', { name: 'Árbol de carpetas' });
    const fotos = folder_box(tree, join(files.library, 'Fotos'));
    await expect(fotos).toBeChecked();
    await page.getByRole('button', { name: `Desplegar ${join(files.library, 'Fotos')}`, exact: true }).click();
    await expect(folder_box(tree, join(files.library, 'Fotos', '2019'))).toBeChecked();
    await fotos.uncheck();
    await expect(folder_box(tree, join(files.library, 'Fotos', '2019'))).toBeDisabled();
    await expect(folder_box(tree, join(files.library, 'Fotos2'))).toBeChecked();
    await choose_deep_slow_scan(page);
    await shoot(page, 'setup-dark');
    await expect_accessible(page, 'exact setup, dark');
    // Every section of the advanced options open: the filters and their check boxes too.
    await page.getByText('Filtros combinables').click();
    await expect(page.getByRole('checkbox', { name: 'Incluir archivos y carpetas ocultos' })).toBeVisible();
    await page.getByText('Filtros combinables').scrollIntoViewIfNeeded();
    await shoot(page, 'setup-filters-dark');
    await expect_accessible(page, 'exact setup with the filters open, dark');
    await page.getByText('Filtros combinables').click();
    // The drives of the setup, open.
    await page.getByText('Buscar en un disco completo').click();
    await expect(page.getByText('Selecciona una unidad y revisa las carpetas incluidas.')).toBeVisible();
    await expect_accessible(page, 'exact setup with the drives open, dark');
    await page.getByText('Buscar en un disco completo').click();

    // The review shows exactly the choice.
    await page.getByRole('button', { name: 'Revisar selección' }).click();
    const review = page.getByRole('dialog', { name: 'Revisar ubicaciones' });
    await expect(review).toBeVisible();
    await expect(review.getByText('Confirma dónde buscar copias de tus archivos.')).toBeVisible();
    await expect(review.locator('.review-roots').first().locator('li')).toHaveText([files.library, files.others]);
    await expect(review.getByText('Con subcarpetas')).toBeVisible();
    await expect(review.getByText('Profundo', { exact: true })).toBeVisible();
    await review.getByText('Carpetas excluidas').click();
    await expect(review.locator('details .review-roots li')).toHaveText([join(files.library, 'Fotos')]);
    await expect_accessible(page, 'review dialog, dark');
    // Escape closes it; the choice is still there.
    await page.keyboard.press('Escape');
    await expect(review).toBeHidden();
    await page.getByRole('button', { name: 'Revisar selección' }).click();
    await review.getByRole('button', { name: 'Iniciar análisis' }).click();
    await expect(review).toBeHidden();

    // Progress, pause and resume.
    const panel = page.locator('.scan-status');
    await expect(panel).toBeVisible();
    await page.getByRole('button', { name: 'Pausar' }).click();
    await expect(panel.getByRole('heading', { name: 'Pausa solicitada' })).toBeVisible();
    await expect(page.getByText('El motor responde al terminar la operación de lectura en curso.', { exact: false })).toBeVisible();
    await page.getByText('Detalles de la búsqueda').click();
    await shoot(page, 'progress-dark');
    await expect_accessible(page, 'progress with its details open, dark');
    // Switching pages keeps the scan and its progress.
    await nav.getByRole('button', { name: 'Inicio' }).click();
    await expect(page.getByRole('button', { name: 'Ver búsqueda en curso' })).toBeVisible();
    await page.getByRole('button', { name: 'Ver búsqueda en curso' }).click();
    await expect(panel.getByRole('heading', { name: 'Pausa solicitada' })).toBeVisible();
    await page.getByRole('button', { name: 'Reanudar' }).click();
    await expect(panel.getByRole('heading', { name: 'Análisis completado' })).toBeVisible({ timeout: allow(analysis_ms) });
    await expect(panel.getByText('Copias adicionales')).toBeVisible();
    await expect(panel.locator('.primary-metrics dd').nth(1)).toHaveText('23');
    await expect(page.getByRole('button', { name: 'Nuevo análisis' })).toBeVisible();

    // The home page sums it up.
    await nav.getByRole('button', { name: 'Inicio' }).click();
    await expect(page.getByText('Sin análisis previos')).toHaveCount(0);
    const stats = page.locator('.stats .stat strong');
    await expect(stats.nth(1)).toHaveText('23');
    await expect(stats.nth(2)).toHaveText('184 MiB');
    await expect(page.getByRole('button', { name: 'Ver últimos resultados' })).toBeVisible();

    // The same screens in the light theme.
    await page.emulateMedia({ colorScheme: 'light' });
    await shoot(page, 'home-light');
    await expect_accessible(page, 'home, light');
    await page.getByRole('button', { name: 'Ver últimos resultados' }).click();
    await shoot(page, 'progress-light');
    await expect_accessible(page, 'finished scan, light');
    await page.getByRole('button', { name: 'Nuevo análisis' }).click();
    await expect(tree).toBeVisible();
    await shoot(page, 'setup-light');
    await expect_accessible(page, 'exact setup, light');
  } finally {
    await files.remove();
  }
});

test('a running scan can be cancelled, and the summary keeps the last completed one', async ({ page, workspace }) => {
  test.setTimeout(180_000);
  const files = await make_library();
  try {
    const devhost = await workspace.start();
    await accept_terms(devhost);
    await page.goto(devhost.pages.main);
    await page.getByRole('button', { name: 'Preparar análisis' }).click();
    await hook(devhost, 'picker', [join(files.library, 'Grandes')]);
    await page.getByRole('button', { name: 'Añadir carpetas' }).click();
    await choose_deep_slow_scan(page);
    await page.getByRole('button', { name: 'Revisar selección' }).click();
    await page.getByRole('button', { name: 'Iniciar análisis' }).click();
    const panel = page.locator('.scan-status');
    await page.getByRole('button', { name: 'Pausar' }).click();
    await expect(panel.getByRole('heading', { name: 'Pausa solicitada' })).toBeVisible();

    // The host stops answering: the progress stands still and nothing can be sent until it answers again.
    const resume = page.getByRole('button', { name: 'Reanudar' });
    const cancel = page.getByRole('button', { name: 'Cancelar análisis' });
    await expect(resume).toBeEnabled();
    await page.route('**/ipc/scan_status', (route) => route.abort());
    await expect(page.getByRole('alert')).toContainText('No se pudo consultar el análisis.');
    await expect(panel.getByRole('progressbar')).toHaveAttribute('data-stopped', '');
    await expect(resume).toBeDisabled();
    await expect(cancel).toBeDisabled();
    await page.setViewportSize({ width: 780, height: 540 });
    await panel.scrollIntoViewIfNeeded();
    await themes(page, 'progress-lost-narrow');
    await page.setViewportSize({ width: 1230, height: 825 });
    await page.unroute('**/ipc/scan_status');
    await page.getByRole('button', { name: 'Actualizar estado' }).click();
    await expect(page.getByRole('alert')).toHaveCount(0);
    await expect(resume).toBeEnabled();
    await cancel.click();
    await expect(panel.getByRole('heading', { name: 'Análisis cancelado' })).toBeVisible({ timeout: allow(analysis_ms) });
    await expect(page.getByRole('button', { name: 'Pausar' })).toHaveCount(0);

    // The steps stay where the search stopped: the choice made, the search stopped, nothing to review.
    await expect(page.getByText('El análisis se detuvo antes de confirmar grupos.')).toBeVisible();
    const steps = page.getByRole('list', { name: 'Pasos de la búsqueda' }).getByRole('listitem');
    await expect(steps).toHaveText(['Elige carpetas', 'Busca las copias (detenida)', '3Revisa los resultados']);
    await expect(steps.nth(1)).toHaveAttribute('aria-current', 'step');
    await expect(steps.nth(0).locator('svg')).toHaveCount(1);
    await expect(steps.nth(2)).not.toHaveAttribute('aria-current', 'step');
    await themes(page, 'cancelled');
    await page.setViewportSize({ width: 780, height: 540 });
    await themes(page, 'cancelled-narrow');
    await page.getByRole('navigation', { name: 'Secciones' }).getByRole('button', { name: 'Inicio' }).click();
    await expect(page.getByText('Sin análisis previos')).toBeVisible();
  } finally {
    await files.remove();
  }
});

test('form refusals, another kind of search and the settings', async ({ page, workspace }) => {
  test.setTimeout(180_000);
  const files = await make_library();
  try {
    const devhost = await workspace.start();
    await accept_terms(devhost);
    await page.goto(devhost.pages.main);
    const nav = page.getByRole('navigation', { name: 'Secciones' });
    await nav.getByRole('button', { name: 'Buscar duplicados' }).click();
    await hook(devhost, 'picker', [files.others]);
    await page.getByRole('button', { name: 'Añadir carpetas' }).click();
    await page.getByText('Opciones avanzadas').click();
    await page.getByText('Filtros combinables').click();
    await page.getByLabel('Tamaño mínimo (MiB)').fill('10');
    await page.getByLabel('Tamaño máximo (MiB)').fill('5');
    // The filters folded again: the refusal opens them, so that the fields it names can be seen.
    await page.getByText('Filtros combinables').click();
    await page.getByText('Opciones avanzadas').click();
    await page.setViewportSize({ width: 780, height: 540 });
    await page.getByRole('button', { name: 'Revisar selección' }).click();
    const refusal = page.getByRole('alert');
    await expect(refusal).toHaveText('El mínimo debe ser menor o igual al máximo.');
    await expect(page.getByRole('dialog')).toBeHidden();
    // The message is the page's alert, in view, and the two fields it concerns say so.
    await expect(refusal).toBeInViewport({ ratio: 1 });
    const refusal_id = await refusal.getAttribute('id');
    for (const label of ['Tamaño mínimo (MiB)', 'Tamaño máximo (MiB)']) {
      await expect(page.getByLabel(label)).toBeVisible();
      await expect(page.getByLabel(label)).toHaveAttribute('aria-invalid', 'true');
      await expect(page.getByLabel(label)).toHaveAttribute('aria-describedby', refusal_id!);
      await expect(page.getByLabel(label)).toHaveAccessibleDescription('El mínimo debe ser menor o igual al máximo.');
    }
    await expect(page.getByLabel('Copias por grupo (mínimo)')).not.toHaveAttribute('aria-invalid', 'true');
    await themes(page, 'setup-refusal-narrow');
    await page.getByLabel('Tamaño máximo (MiB)').scrollIntoViewIfNeeded();
    await shoot(page, 'setup-refusal-fields-narrow');
    await page.setViewportSize({ width: 1230, height: 825 });
    await themes(page, 'setup-refusal');
    // Another refusal names its own field; the fields named before are no longer marked.
    await page.getByLabel('Tamaño máximo (MiB)').fill('');
    await page.getByLabel('Copias por grupo (mínimo)').fill('1');
    await page.getByRole('button', { name: 'Revisar selección' }).click();
    await expect(refusal).toHaveText('El mínimo debe ser de 2 a 1.000.000 de copias.');
    await expect(page.getByLabel('Copias por grupo (mínimo)')).toHaveAttribute('aria-invalid', 'true');
    await expect(page.getByLabel('Tamaño mínimo (MiB)')).not.toHaveAttribute('aria-invalid', 'true');
    await page.getByLabel('Copias por grupo (mínimo)').fill('2');

    // The locations are shared by the analysis pages; the photo page reviews a photo search.
    await nav.getByRole('button', { name: 'Fotos similares' }).click();
    await expect(page.getByRole('list', { name: 'Ubicaciones seleccionadas' }).getByText(files.others)).toBeVisible();
    await expect_accessible(page, 'photo setup');
    await nav.getByRole('button', { name: 'Vídeos similares' }).click();
    await expect(page.getByRole('heading', { name: 'Comparación de fotogramas' })).toBeVisible();
    await expect_accessible(page, 'video setup');
    await nav.getByRole('button', { name: 'Fotos similares' }).click();
    await page.getByRole('radio', { name: /Muy estricto/ }).check();
    await page.getByRole('button', { name: 'Revisar selección' }).click();
    const review = page.getByRole('dialog', { name: 'Revisar ubicaciones' });
    await expect(review.getByText('Muy estricto')).toBeVisible();
    await review.getByRole('button', { name: 'Cerrar' }).click();
    await expect(review).toBeHidden();
    // The photo search runs to its end (the folder holds no picture, so it finds no pair).
    await page.getByRole('button', { name: 'Revisar selección' }).click();
    await review.getByRole('button', { name: 'Iniciar análisis' }).click();
    const panel = page.locator('.scan-status');
    await expect(panel.getByRole('heading', { name: 'Análisis completado' })).toBeVisible({ timeout: allow(analysis_ms) });
    await expect(panel.getByText('Similitud visual')).toBeVisible();

    // Settings: a changed preference is stored and reaches the live setup.
    await page.getByRole('button', { name: 'Configuración' }).click();
    await expect(page.getByRole('heading', { level: 1, name: 'Configuración' })).toBeFocused();
    await expect(page.getByText('Sigue el tema del sistema.')).toBeVisible();
    await page.getByLabel('Modo de duplicados').selectOption('quick');
    await page.getByRole('radio', { name: 'Oscuro' }).check();
    await expect(page.locator('html')).toHaveAttribute('data-theme', 'dark');
    await expect(page.getByText('Tema activo: Oscuro.')).toBeVisible();
    const large = page.getByLabel('Tamaño mínimo de archivos grandes (MiB)');
    await large.fill('250');
    await large.fill('1.5');
    await large.blur();
    await expect(large).toHaveValue('250');
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('brenza.preferences.v1') ?? '{}'));
    expect(stored).toEqual({
      theme: 'dark', motion: 'full', recursive: true, mode: 'quick', similarity: 'balanced', cpuPercent: 100, largeMinimum: 250,
    });
    await expect_accessible(page, 'settings, dark');
    await nav.getByRole('button', { name: 'Buscar duplicados' }).click();
    await expect(page.getByText('Opciones avanzadas · Rápido')).toBeVisible();

    // The theme switch leaves "system" with one click.
    await page.getByRole('button', { name: 'Activar tema claro' }).click();
    await expect(page.locator('html')).toHaveAttribute('data-theme', 'light');
    await page.getByRole('button', { name: 'Configuración' }).click();
    await page.getByRole('button', { name: 'Restablecer preferencias' }).click();
    await expect(page.locator('html')).toHaveAttribute('data-theme', 'system');
    await expect_accessible(page, 'settings, light');
  } finally {
    await files.remove();
  }
});

test('narrow windows: the sidebar stays at the smallest size and becomes a drawer below it', async ({ page, workspace }) => {
  const devhost = await workspace.start();
  await accept_terms(devhost);
  await page.setViewportSize({ width: 780, height: 540 });
  await page.emulateMedia({ colorScheme: 'dark' });
  await page.goto(devhost.pages.main);
  const nav = page.getByRole('navigation', { name: 'Secciones' });
  await expect(nav).toBeVisible();
  await expect(page.getByRole('button', { name: 'Menú' })).toBeHidden();

  await page.setViewportSize({ width: 700, height: 540 });
  await expect(nav).toBeHidden();
  const menu = page.getByRole('button', { name: 'Menú' });
  await menu.click();
  await expect(menu).toHaveAttribute('aria-expanded', 'true');
  await expect(nav.getByRole('button', { name: 'Inicio' })).toBeFocused();
  await shoot(page, 'drawer-dark');
  await expect_accessible(page, 'drawer', true);
  // Focus stays inside the drawer.
  for (let i = 0; i < 20; i += 1) await page.keyboard.press('Tab');
  expect(await page.evaluate(() => !!document.activeElement?.closest('#sidebar'))).toBe(true);
  await page.keyboard.press('Shift+Tab');
  expect(await page.evaluate(() => !!document.activeElement?.closest('#sidebar'))).toBe(true);
  await page.keyboard.press('Escape');
  await expect(nav).toBeHidden();
  await expect(menu).toBeFocused();
  // The keyboard alone opens a page from the drawer (once the drawer has taken the focus).
  await page.keyboard.press('Enter');
  await expect(nav.getByRole('button', { name: 'Inicio' })).toBeFocused();
  await page.keyboard.press('Tab');
  await page.keyboard.press('Enter');
  await expect(page.getByRole('heading', { level: 1, name: 'Buscar duplicados' })).toBeFocused();
  await expect(nav).toBeHidden();
});
