// A dialog closed with Escape and opened again at once stays open: the browser fires the close event of the
// first closing later, as a task, and on a busy machine the key that opens the dialog again comes first.
// The journeys hold that event back until the dialog is open again, for each dialog that the page opens
// and closes in place (the review of the choice, the move of a copy, the restore).
import { mkdir, mkdtemp, realpath, rm, statfs, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { expect, test } from './devhost';
import { hook, open_main_page, scan_from_setup } from './journey';
import { every_look, hold_close_events, quarantine_copies, reopen_at_once } from './landing';

// A RAM disk is no fixed local disk: the quarantine refuses its files.
const TMPFS_MAGIC = 0x01021994;

let tree = '';
let library = '';
test.beforeEach(async ({ page }) => {
  test.setTimeout(240_000);
  tree = await realpath(await mkdtemp(join(tmpdir(), 'brenza-reabrir-')));
  library = join(tree, 'biblioteca');
  for (const folder of ['a', 'b']) {
    await mkdir(join(library, folder), { recursive: true });
    await writeFile(join(library, folder, 'nota.txt'), 'nota de la oficina\n');
  }
  await hold_close_events(page);
});
test.afterEach(async () => {
  await rm(tree, { recursive: true, force: true });
});

test('the review of the choice, closed and opened again before its close event arrives, stays open', async ({ page, workspace }) => {
  const devhost = await workspace.start();
  await open_main_page(page, devhost);
  await page.getByRole('button', { name: 'Preparar análisis' }).click();
  await hook(devhost, 'picker', [library]);
  await page.getByRole('button', { name: 'Añadir carpetas' }).click();
  const opener = page.getByRole('button', { name: 'Revisar selección' });
  const review = page.getByRole('dialog', { name: 'Revisar ubicaciones' });
  await reopen_at_once(page, opener, review);
  await every_look(page, 'reopened-review', review.getByRole('button', { name: 'Cerrar' }), true);
  await page.keyboard.press('Escape');
  await expect(review).toBeHidden();
  await expect(opener).toBeFocused();
});

test('the move of a copy, closed and opened again before its close event arrives, stays open', async ({ page, workspace }) => {
  test.skip((await statfs(tmpdir())).type === TMPFS_MAGIC, 'the temporary folder is a RAM disk');
  const devhost = await workspace.start();
  await open_main_page(page, devhost);
  await scan_from_setup(page, devhost, library);
  const opener = page.getByRole('button', { name: 'Mover nota.txt a cuarentena' }).first();
  const move = page.getByRole('dialog', { name: 'Mover a cuarentena' });
  await reopen_at_once(page, opener, move);
  await every_look(page, 'reopened-move', move.getByRole('button', { name: 'Cancelar' }), true);
  await page.keyboard.press('Escape');
  await expect(move).toBeHidden();
  await expect(opener).toBeFocused();
});

test('the restore, closed and opened again before its close event arrives, stays open', async ({ page, workspace }) => {
  test.skip((await statfs(tmpdir())).type === TMPFS_MAGIC, 'the temporary folder is a RAM disk');
  const devhost = await workspace.start();
  await open_main_page(page, devhost);
  await quarantine_copies(devhost, join(tree, 'copias'), ['uno.jpg']);
  await page.getByRole('navigation', { name: 'Secciones' }).getByRole('button', { name: 'Cuarentena' }).click();
  const opener = page.getByRole('button', { name: 'Restaurar uno.jpg' });
  const restore = page.getByRole('dialog', { name: 'Restaurar archivo' });
  await reopen_at_once(page, opener, restore);
  await every_look(page, 'reopened-restore', restore.getByRole('button', { name: 'Cancelar' }), true);
  await page.keyboard.press('Escape');
  await expect(restore).toBeHidden();
  await expect(opener).toBeFocused();
});
