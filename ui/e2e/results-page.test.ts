// The exact results as a user meets them, through the loopback host: a library is scanned from the setup,
// its groups paged in both classes, a group opened, a folder hidden from review and shown again, one copy
// moved to the quarantine and one to the trash from the move dialog, a component moved after the risk
// confirmation; the disk is read after each move, and the counters and the home summary follow.
import { existsSync } from 'node:fs';
import { mkdir, mkdtemp, readFile, readdir, realpath, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { expect, test } from './devhost';
import { open_main_page, scan_from_setup, skip_on_ram_disk, themes, folder_box } from './journey';

/** 21 pairs of texts, three copies of a small photo (personal; it frees the least, so its group comes last)
 *  and a pair of components (attention). */
async function make_library(root: string): Promise<(below: string) => string> {
  const at = (below: string) => join(root, below);
  for (const folder of ['textos', 'copias', 'fotos', 'otra', 'componentes', 'respaldo']) {
    await mkdir(at(folder), { recursive: true });
  }
  for (let i = 0; i < 21; i += 1) {
    const text = `nota ${i}\n`.repeat(100 + i);
    await writeFile(at(`textos/nota-${i}.txt`), text);
    await writeFile(at(`copias/nota-${i}.txt`), text);
  }
  const photo = Buffer.alloc(200, 3);
  for (const file of ['fotos/a.jpg', 'copias/a.jpg', 'otra/a.jpg']) await writeFile(at(file), photo);
  for (const file of ['componentes/lib.dll', 'respaldo/lib.dll']) await writeFile(at(file), 'c'.repeat(700));
  return at;
}

test('exact results: classes, paging, review folders and moves from the dialog', async ({ page, workspace }) => {
  await skip_on_ram_disk();
  test.setTimeout(480_000);
  const tree = await realpath(await mkdtemp(join(tmpdir(), 'brenza-resultados-')));
  try {
    const root = join(tree, 'biblioteca');
    const at = await make_library(root);
    const devhost = await workspace.start();
    await open_main_page(page, devhost);
    await scan_from_setup(page, devhost, root);
    const panel = page.locator('.scan-status');
    const extra_copies = panel.locator('.primary-metrics dd').nth(1);
    await expect(extra_copies).toHaveText('24');

    // The groups come first: in a window 800 px high the first group shows with the page at its top.
    const results = page.locator('.exact-results');
    await page.setViewportSize({ width: 1230, height: 800 });
    await page.locator('main').evaluate((element) => element.scrollTo(0, 0));
    await expect(results.locator('.group-result').first()).toBeInViewport();
    await themes(page, 'results-top', false);
    await page.setViewportSize({ width: 1230, height: 900 });

    // Personal files first, 20 groups a page.
    await expect(results.getByRole('heading', { name: 'Duplicados exactos' })).toBeVisible();
    const classes = results.getByRole('group', { name: 'Categorías de resultados' });
    const personal = classes.getByRole('button', { name: /Archivos personales/ });
    const attention = classes.getByRole('button', { name: /Requieren atención/ });
    await expect(personal).toHaveAttribute('aria-pressed', 'true');
    await expect(personal.locator('.count')).toHaveText('22');
    await expect(attention.locator('.count')).toHaveText('1');
    const cards = results.locator('.group-result');
    await expect(cards).toHaveCount(20);
    await expect(results.getByText('1–20 de 22')).toBeVisible();
    await expect(results.getByRole('button', { name: 'Grupos anteriores' })).toBeDisabled();
    await results.getByRole('heading', { name: 'Duplicados exactos' }).scrollIntoViewIfNeeded();
    // The accessibility of these screens is checked on the short second page below (axe is slow on 20 cards).
    await themes(page, 'results', false);
    await results.getByRole('button', { name: 'Ver grupos' }).click();
    await expect(results.locator('.result-list')).toBeFocused();

    // A folder hidden from review leaves one visible copy per text group; shown again, all come back. The
    // folders stand folded to one line above the groups, and open on request.
    const folders = results.getByRole('region', { name: 'Carpetas de esta búsqueda' });
    const open_folders = folders.getByRole('button', { name: /Carpetas de esta búsqueda/ });
    await expect(open_folders).toHaveAttribute('aria-expanded', 'false');
    await expect(open_folders).toContainText('Ninguna carpeta oculta');
    const copias = folder_box(folders, at('copias'));
    await expect(copias).toBeHidden();
    await open_folders.click();
    await expect(open_folders).toHaveAttribute('aria-expanded', 'true');
    await copias.uncheck();
    await expect(open_folders).toContainText('1 carpeta oculta');
    await expect(results.locator('.group-hidden').filter({ hasText: 'copia en una carpeta excluida' })).toHaveCount(20);
    await expect(cards.first().getByText('1 archivo visible')).toBeVisible();
    await expect(cards.first().getByRole('button', { name: 'Comparar copias' })).toHaveCount(0);
    await expect(copias).not.toBeChecked();
    await expect(copias).toBeEnabled();
    await themes(page, 'results-hidden-folder', false);
    await copias.check();
    await expect(cards.first().getByText('2 archivos visibles')).toBeVisible();
    await expect(results.locator('.group-hidden')).toHaveCount(0);

    // The second page holds the last text group and the photos.
    await results.getByRole('button', { name: 'Más grupos' }).click();
    await expect(results.getByText('21–22 de 22')).toBeVisible();
    await expect(cards).toHaveCount(2);
    await expect(results.getByRole('button', { name: 'Más grupos' })).toBeDisabled();
    await cards.last().scrollIntoViewIfNeeded();
    // The accessibility of the screen with the review folders open, then folded again.
    await themes(page, 'results-page-2');
    await open_folders.click();
    await expect(copias).toBeHidden();
    await results.getByRole('heading', { name: 'Duplicados exactos' }).scrollIntoViewIfNeeded();
    await themes(page, 'results-folders-folded');
    await results.getByRole('button', { name: 'Grupos anteriores' }).click();
    await expect(results.getByText('1–20 de 22')).toBeVisible();

    // The attention class, then back.
    await attention.click();
    await expect(attention).toHaveAttribute('aria-pressed', 'true');
    await expect(cards).toHaveCount(1);
    await expect(cards.first().getByText(at('componentes/lib.dll'), { exact: true })).toBeVisible();
    await expect(results.getByText('1–20 de')).toHaveCount(0);
    await personal.click();
    await expect(cards).toHaveCount(20);
    const next_page = async () => {
      await results.getByRole('button', { name: 'Más grupos' }).click();
      await expect(results.getByText('21–22 de 22')).toBeVisible();
    };
    await next_page();

    // The photo group opened in another layout, and the preview dialog of its first two copies.
    const photo_group = cards.filter({ hasText: at('copias/a.jpg') });
    await expect(photo_group.getByText('3 archivos visibles')).toBeVisible();
    await results.getByLabel('Vista de resultados').selectOption('folders');
    await expect(results.getByText('Las ubicaciones se agrupan dentro de cada conjunto de copias.')).toBeVisible();
    await expect(photo_group.getByRole('heading', { name: at('otra') + '/' })).toBeVisible();
    await expect(photo_group.getByText(at('otra/a.jpg'), { exact: true })).toHaveCount(0);
    await photo_group.scrollIntoViewIfNeeded();
    await themes(page, 'results-folders');
    await results.getByLabel('Vista de resultados').selectOption('groups');
    await photo_group.getByRole('checkbox', { name: 'Seleccionar a.jpg para comparar' }).first().check();
    await expect(photo_group.getByText('1 de 2 seleccionadas')).toBeVisible();
    await expect(photo_group.getByRole('button', { name: 'Comparar copias' })).toBeDisabled();
    await photo_group.getByRole('button', { name: 'Quitar selección' }).click();
    await photo_group.getByRole('button', { name: 'Comparar copias' }).click();
    const compare = page.getByRole('dialog', { name: 'Comparar copias' });
    await expect(compare).toBeVisible();
    await expect(compare.getByRole('button', { name: 'Cerrar vista previa' })).toBeFocused();
    await expect(compare.locator('.preview-pane')).toHaveCount(2);
    await expect(compare.getByRole('status')).not.toHaveText('Comparando las dos copias…');
    await themes(page, 'compare-dialog');
    await page.keyboard.press('Escape');
    await expect(compare).toHaveCount(0);

    // One copy to the quarantine: it leaves its folder for the store.
    const row = (path: string) => results.locator('.result-file').filter({ hasText: path });
    await row(at('fotos/a.jpg')).getByRole('button', { name: 'Mover a.jpg a cuarentena' }).click();
    const move = page.getByRole('dialog', { name: 'Mover a cuarentena' });
    await expect(move).toBeVisible();
    await expect(move.getByRole('button', { name: 'Cancelar' })).toBeFocused();
    await expect(move.getByText('Se comprobará que queda otra copia idéntica antes de mover este archivo.')).toBeVisible();
    await expect(move.getByRole('radio', { name: 'Cuarentena de Tarvik Brenza' })).toBeChecked();
    await themes(page, 'move-dialog');
    await move.getByRole('button', { name: 'Mover a cuarentena' }).click();
    await expect(move).toBeHidden();
    await expect(results.getByRole('status').filter({ hasText: 'a.jpg se guardó en cuarentena.' })).toBeVisible();
    await expect(results.getByRole('button', { name: 'Ver cuarentena' })).toBeVisible();
    expect(existsSync(at('fotos/a.jpg'))).toBe(false);
    const store = join(workspace.data_folder, '.TarvikBrenza-Cuarentena', 'archivos');
    const held = await readdir(store);
    expect(held).toHaveLength(1);
    expect((await readFile(join(store, held[0]!))).length).toBe(200);
    await expect(extra_copies).toHaveText('23');
    // The screen returns to the first page of the class shown.
    await expect(results.getByText('1–20 de 22')).toBeVisible();
    await next_page();
    await expect(photo_group.getByText('2 archivos visibles')).toBeVisible();

    // Another to the trash, chosen inside the dialog: the group then holds one file and leaves the list.
    await row(at('otra/a.jpg')).getByRole('button', { name: 'Mover a.jpg a cuarentena' }).click();
    await move.getByRole('radio', { name: 'Papelera' }).check();
    const recycle = page.getByRole('dialog', { name: 'Enviar a la Papelera' });
    await expect(recycle.getByText('Podrás restaurarlo desde Cuarentena.', { exact: false })).toHaveCount(0);
    await recycle.getByRole('button', { name: 'Enviar a la Papelera' }).click();
    await expect(recycle).toBeHidden();
    await expect(results.getByRole('status').filter({ hasText: 'a.jpg se envió a la Papelera.' })).toBeVisible();
    await expect(results.getByRole('button', { name: 'Ver cuarentena' })).toHaveCount(0);
    expect(existsSync(at('otra/a.jpg'))).toBe(false);
    expect((await readFile(join(workspace.data_folder, '..', 'Trash', 'files', 'a.jpg'))).length).toBe(200);
    expect(existsSync(at('copias/a.jpg'))).toBe(true);
    await expect(extra_copies).toHaveText('22');
    await expect(personal.locator('.count')).toHaveText('21');
    await expect(cards.filter({ hasText: at('copias/a.jpg') })).toHaveCount(0);

    // A component: the risk must be acknowledged before the move.
    await attention.click();
    await row(at('componentes/lib.dll')).getByRole('button', { name: 'Mover lib.dll a cuarentena' }).click();
    await expect(move.getByText('Quitar este archivo puede impedir que una aplicación funcione.')).toBeVisible();
    const confirm = move.getByRole('button', { name: 'Mover a cuarentena' });
    await expect(confirm).toBeDisabled();
    await themes(page, 'move-dialog-risk');
    await move.getByRole('checkbox', { name: 'Entiendo el riesgo y quiero continuar' }).check();
    await confirm.click();
    await expect(move).toBeHidden();
    expect(existsSync(at('componentes/lib.dll'))).toBe(false);
    expect(await readdir(store)).toHaveLength(2);
    await expect(extra_copies).toHaveText('21');
    await expect(results.getByText('No hay grupos en esta categoría.')).toBeVisible();
    await expect(attention.locator('.count')).toHaveText('0');

    // The home summary follows.
    await page.getByRole('navigation', { name: 'Secciones' }).getByRole('button', { name: 'Inicio' }).click();
    await expect(page.locator('.stats .stat strong').nth(1)).toHaveText('21');
  } finally {
    await rm(tree, { recursive: true, force: true });
  }
});
