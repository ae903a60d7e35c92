// The keyboard around the dialogs, through the loopback host: the focus goes to the progress when an
// analysis starts, back to the control that opened a dialog when it closes (by Escape, by its buttons),
// and the preview of one file, which scrolls in a small window, is reached and scrolled from the keyboard.
import { execFileSync } from 'node:child_process';
import { mkdir, mkdtemp, realpath, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Locator, Page } from '@playwright/test';
import { value } from './commands';
import { expect, test } from './devhost';
import { expect_accessible, hook, open_main_page, scan_from_setup, shoot, skip_on_ram_disk } from './journey';
import { analyse_photo_pair, picture } from './landing';

/** Two folders with the same photo and the same note in each. */
async function make_library(root: string): Promise<(name: string) => string> {
  const at = (name: string) => join(root, name);
  for (const folder of ['a', 'b']) await mkdir(at(folder), { recursive: true });
  picture('testsrc2=size=1600x1200', at('a/IMG_1037.jpg'), ['-q:v', '3']);
  execFileSync('cp', [at('a/IMG_1037.jpg'), at('b/IMG_1037.jpg')]);
  for (const folder of ['a', 'b']) await writeFile(at(`${folder}/nota.txt`), 'nota de la oficina\n');
  return at;
}

/** Opens a dialog from `opener` with the keyboard, closes it with `close`, and expects the focus back. The
 *  key is pressed once the opener may be used, as a user would: "Revisar selección" waits for the chosen
 *  folder, which the host sends back after the picker. */
async function round_trip(page: Page, opener: Locator, dialog: Locator, close: (dialog: Locator) => Promise<void>) {
  await expect(opener).toBeEnabled();
  await opener.focus();
  await page.keyboard.press('Enter');
  await expect(dialog).toBeVisible();
  await close(dialog);
  await expect(dialog).toBeHidden();
  await expect(opener).toBeFocused();
}

const escape = (page: Page) => async () => {
  await page.keyboard.press('Escape');
};
const button = (name: string) => async (dialog: Locator) => {
  await dialog.getByRole('button', { name, exact: true }).click();
};

test('the focus comes back from the review of the choice, and goes to the progress when the analysis starts', async ({ page, workspace }) => {
  test.setTimeout(240_000);
  const tree = await realpath(await mkdtemp(join(tmpdir(), 'brenza-foco-')));
  try {
    await make_library(join(tree, 'biblioteca'));
    const devhost = await workspace.start();
    await open_main_page(page, devhost);

    // The review of the choice: closed, the focus is back on "Revisar selección"; started, on the progress.
    await page.getByRole('button', { name: 'Preparar análisis' }).click();
    await hook(devhost, 'picker', [join(tree, 'biblioteca')]);
    await page.getByRole('button', { name: 'Añadir carpetas' }).click();
    const review_button = page.getByRole('button', { name: 'Revisar selección' });
    const review = page.getByRole('dialog', { name: 'Revisar ubicaciones' });
    await round_trip(page, review_button, review, escape(page));
    await round_trip(page, review_button, review, button('Volver a la selección'));
    await review_button.focus();
    await page.keyboard.press('Enter');
    await review.getByRole('button', { name: 'Iniciar análisis' }).focus();
    await page.keyboard.press('Enter');
    await expect(review).toBeHidden();
    const status = page.locator('.scan-status');
    await expect(status).toBeFocused();
    await expect(status.getByRole('heading', { name: 'Análisis completado' })).toBeVisible({ timeout: 60_000 });
    await expect(status).toBeFocused();
    for (const [width, height] of [[1280, 800], [780, 540]] as const) {
      await page.setViewportSize({ width, height });
      for (const scheme of ['dark', 'light'] as const) {
        await page.emulateMedia({ colorScheme: scheme });
        await shoot(page, `progress-focused-${width}x${height}-${scheme}`);
        await expect_accessible(page, `progress focused, ${width}×${height}, ${scheme}`);
      }
    }
    await page.emulateMedia({ colorScheme: 'dark' });
    await expect(status).toBeFocused();
    // The next stop of the keyboard is in the progress, not the skip link at the top of the window.
    await page.keyboard.press('Tab');
    expect(await page.evaluate(() => !!document.activeElement?.closest('#scan-progress'))).toBe(true);
  } finally {
    await rm(tree, { recursive: true, force: true });
  }
});

test('the focus comes back to the control that opened each dialog of the results', async ({ page, workspace }) => {
  await skip_on_ram_disk();
  test.setTimeout(240_000);
  const tree = await realpath(await mkdtemp(join(tmpdir(), 'brenza-foco-')));
  try {
    const at = await make_library(join(tree, 'biblioteca'));
    const devhost = await workspace.start();
    await open_main_page(page, devhost);
    await scan_from_setup(page, devhost, join(tree, 'biblioteca'));
    const cards = page.locator('.exact-results .group-result');
    await expect(cards).toHaveCount(2);
    const group = (name: string) => cards.filter({ hasText: at(`a/${name}`) });
    const compare_button = group('IMG_1037.jpg').getByRole('button', { name: 'Comparar copias' });
    const compare = page.getByRole('dialog', { name: 'Comparar copias' });
    await round_trip(page, compare_button, compare, escape(page));
    await round_trip(page, compare_button, compare, button('Cerrar'));
    await round_trip(page, compare_button, compare, button('Cerrar vista previa'));
    const preview_button = group('nota.txt').getByRole('button', { name: 'Previsualizar nota.txt' }).first();
    const preview = page.getByRole('dialog', { name: 'Vista previa' });
    await round_trip(page, preview_button, preview, escape(page));
    const quarantine_button = group('nota.txt').getByRole('button', { name: 'Mover nota.txt a cuarentena' }).first();
    const move = page.getByRole('dialog', { name: 'Mover a cuarentena' });
    await round_trip(page, quarantine_button, move, escape(page));
    await round_trip(page, quarantine_button, move, button('Cancelar'));
    // From the comparison to the move dialog and back: the focus returns to "Comparar copias".
    await round_trip(page, compare_button, compare, async () => {
      await expect(compare.getByRole('status')).toHaveText('Contenido idéntico, verificado byte a byte.');
      await compare.locator('.preview-pane').first().getByRole('button', { name: 'Conservar esta copia' }).click();
      await compare.getByRole('button', { name: 'Revisar envío de la otra copia' }).click();
      const recycle = page.getByRole('dialog', { name: 'Enviar a la Papelera' });
      await expect(recycle.getByRole('button', { name: 'Cancelar' })).toBeFocused();
      await page.keyboard.press('Escape');
      await expect(recycle).toBeHidden();
    });
    await shoot(page, 'dialog-focus-returned');
  } finally {
    await rm(tree, { recursive: true, force: true });
  }
});

test('the preview of one file is reached and scrolled from the keyboard in a small window', async ({ page, workspace }) => {
  test.setTimeout(240_000);
  const tree = await realpath(await mkdtemp(join(tmpdir(), 'brenza-vista-')));
  try {
    // A deep folder of long names, whose path takes lines: in a small window the body scrolls.
    const library = join(tree, 'Documentos compartidos de la oficina', 'Facturas y contratos del año pasado', 'Fotografías');
    const at = await make_library(library);
    const devhost = await workspace.start();
    await open_main_page(page, devhost);
    await scan_from_setup(page, devhost, library);
    const cards = page.locator('.exact-results .group-result');
    await expect(cards).toHaveCount(2);
    const opener = cards.filter({ hasText: at('a/IMG_1037.jpg') }).getByRole('button', { name: 'Previsualizar IMG_1037.jpg' }).first();
    const preview = page.getByRole('dialog', { name: 'Vista previa' });
    const body = preview.getByRole('region', { name: 'Vista previa' });
    const metadata = preview.locator('.preview-metadata');

    for (const [width, height] of [[780, 540], [1280, 800]] as const) {
      await page.setViewportSize({ width, height });
      await opener.focus();
      await page.keyboard.press('Enter');
      await expect(preview.getByRole('img', { name: 'Vista previa de IMG_1037.jpg' })).toBeVisible();
      await expect(preview.getByRole('button', { name: 'Cerrar vista previa' })).toBeFocused();
      await page.keyboard.press('Tab');
      await expect(body).toBeFocused();
      if (width === 780) expect(await body.evaluate((element) => element.scrollHeight > element.clientHeight)).toBe(true);
      // Down the body until the location and the size are in view, as far as the body scrolls.
      const in_view = () =>
        metadata.evaluate((element) => {
          const scroller = element.closest('.comparison-body')!;
          const outer = scroller.getBoundingClientRect();
          const inner = element.getBoundingClientRect();
          return inner.top >= outer.top - 1 && inner.bottom <= outer.top + scroller.clientHeight + 1;
        });
      for (const key of ['ArrowDown', 'PageDown', 'PageDown', 'PageDown']) {
        if (await in_view()) break;
        const before = await body.evaluate((element) => element.scrollTop);
        await page.keyboard.press(key);
        await expect.poll(() => body.evaluate((element) => element.scrollTop)).toBeGreaterThan(before);
      }
      await expect.poll(in_view).toBe(true);
      await expect(body).toBeFocused();
      for (const scheme of ['dark', 'light'] as const) {
        await page.emulateMedia({ colorScheme: scheme });
        await shoot(page, `preview-keyboard-${width}x${height}-${scheme}`);
        await expect_accessible(page, `preview scrolled from the keyboard, ${width}×${height}, ${scheme}`);
      }
      await page.emulateMedia({ colorScheme: 'dark' });
      await page.keyboard.press('Escape');
      await expect(preview).toBeHidden();
      await expect(opener).toBeFocused();
    }
  } finally {
    await rm(tree, { recursive: true, force: true });
  }
});

test('the focus comes back to the pair list and to the quarantine list when their dialogs close', async ({ page, workspace }) => {
  await skip_on_ram_disk();
  test.setTimeout(240_000);
  const tree = await realpath(await mkdtemp(join(tmpdir(), 'brenza-parejas-foco-')));
  try {
    const root = join(tree, 'fotos');
    const devhost = await workspace.start();
    await open_main_page(page, devhost);
    await analyse_photo_pair(page, devhost, root);
    const compare_button = page.locator('.pair-card').first().getByRole('button', { name: 'Comparar fotos' });
    const pair = page.getByRole('dialog').filter({ has: page.getByRole('button', { name: 'Cerrar comparación' }) });
    await round_trip(page, compare_button, pair, escape(page));
    await round_trip(page, compare_button, pair, button('Cerrar comparación'));

    // A copy quarantined through the command channel, and its restore dialog opened and closed.
    const copies = join(tree, 'copias');
    await mkdir(copies);
    for (const name of ['uno.jpg', 'dos.jpg']) await writeFile(join(copies, name), Buffer.alloc(70_000, 5));
    const options = { roots: [copies], excluded: [], recursive: true, mode: 'deep', verifyBytes: true, sampleKib: 64, filters: { minCopies: 2 } };
    const id = await value<number>(devhost, 'start_scan', { options });
    await expect.poll(async () => (await value<{ finishedAt: number | null }>(devhost, 'scan_status')).finishedAt).not.toBeNull();
    const results = await value<{ groups: { index: number; files: { id: number; path: string }[] }[] }>(devhost, 'scan_results', {
      id, offset: 0, attention: false,
    });
    const group = results.groups[0]!;
    const file = group.files.find((f) => f.path === join(copies, 'uno.jpg'))!.id;
    expect(await value(devhost, 'quarantine_file', { id, group: group.index, file, acknowledge: false })).toBeNull();
    await page.getByRole('navigation', { name: 'Secciones' }).getByRole('button', { name: 'Cuarentena' }).click();
    const restore_button = page.getByRole('button', { name: 'Restaurar uno.jpg' });
    const restore = page.getByRole('dialog', { name: 'Restaurar archivo' });
    await round_trip(page, restore_button, restore, escape(page));
    await round_trip(page, restore_button, restore, button('Cancelar'));
  } finally {
    await rm(tree, { recursive: true, force: true });
  }
});
