// A dialog closed with Escape and opened again at once stays open: the browser fires the close event of the
// first closing later, as a task, and on a busy machine the key that opens the dialog again comes first.
// The journeys hold that event back until the dialog is open again, for each dialog that the page opens
// and closes in place (the review of the choice, the move of a copy, the restore).
import { mkdtemp, realpath, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { expect, test } from './devhost';
import { hook, open_main_page, scan_from_setup, skip_on_ram_disk, two_copies_of_a_note } from './journey';
import { allow, file_action_ms } from './bounds';
import { analyse_photo_pair, close_by_browser, every_look, hold_close_events, hold_command, quarantine_copies, reopen_at_once } from './landing';

let tree = '';
let library = '';
test.beforeEach(async ({ page }) => {
  test.setTimeout(240_000);
  tree = await realpath(await mkdtemp(join(tmpdir(), 'brenza-reabrir-')));
  library = await two_copies_of_a_note(tree);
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
  await skip_on_ram_disk();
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
  await skip_on_ram_disk();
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

// A dialog that the browser closes by itself while the page holds it open (Chromium closes a modal dialog
// on a second Escape when the page refused the first, and a script may close it): what its work ends with
// is shown, and every opener opens it again.

test('the move, closed by a second Escape while it checks the copy, shows its refusal and opens again', async ({ page, workspace }) => {
  await skip_on_ram_disk();
  const devhost = await workspace.start();
  await open_main_page(page, devhost);
  await scan_from_setup(page, devhost, library);
  const opener = page.getByRole('button', { name: 'Mover nota.txt a cuarentena' }).first();
  const move = page.getByRole('dialog', { name: 'Mover a cuarentena' });
  const host = await hold_command(page, 'quarantine_file');
  await opener.click();
  await expect(move).toBeVisible();
  // Both copies change meanwhile: the host refuses the move.
  for (const folder of ['a', 'b']) await writeFile(join(library, folder, 'nota.txt'), `otra nota ${folder}\n`);
  await move.getByRole('button', { name: 'Mover a cuarentena' }).click();
  await host.held;
  await expect(move.getByRole('button', { name: 'Comprobando copia…' })).toBeDisabled();
  await page.keyboard.press('Escape');
  await page.keyboard.press('Escape');
  host.release();
  await expect(move.getByRole('alert')).toBeVisible({ timeout: allow(file_action_ms) });
  const confirm = move.getByRole('button', { name: 'Mover a cuarentena' });
  await expect(confirm).toBeFocused();
  await every_look(page, 'closed-by-browser-move-refused', confirm, true);
  await move.getByRole('button', { name: 'Cancelar' }).click();
  await expect(move).toBeHidden();
  await expect(opener).toBeFocused();
  await page.keyboard.press('Enter');
  await expect(move).toBeVisible();
});

test('the restore, closed by a second Escape while it restores, shows the taken name and opens again', async ({ page, workspace }) => {
  await skip_on_ram_disk();
  const devhost = await workspace.start();
  await open_main_page(page, devhost);
  const copies = join(tree, 'copias');
  await quarantine_copies(devhost, copies, ['uno.jpg']);
  await writeFile(join(copies, 'uno', 'uno.jpg'), 'otro archivo con el mismo nombre\n');
  await page.getByRole('navigation', { name: 'Secciones' }).getByRole('button', { name: 'Cuarentena' }).click();
  const opener = page.getByRole('button', { name: 'Restaurar uno.jpg' });
  const restore = page.getByRole('dialog', { name: 'Restaurar archivo' });
  const host = await hold_command(page, 'restore_quarantine');
  await opener.click();
  await restore.getByRole('button', { name: 'Confirmar restauración' }).click();
  await host.held;
  await expect(restore.getByRole('button', { name: 'Restaurando…' })).toBeDisabled();
  await page.keyboard.press('Escape');
  await page.keyboard.press('Escape');
  host.release();
  const again = restore.getByRole('button', { name: 'Restaurar con otro nombre' });
  await expect(again).toBeEnabled({ timeout: allow(file_action_ms) });
  await expect(restore.getByRole('alert')).toContainText('Ya existe un archivo con ese nombre.');
  await expect(again).toBeFocused();
  await every_look(page, 'closed-by-browser-restore-taken', again, true);
  await restore.getByRole('button', { name: 'Cancelar' }).click();
  await expect(restore).toBeHidden();
  await expect(opener).toBeFocused();
  await page.keyboard.press('Enter');
  await expect(restore).toBeVisible();
});

test('the comparison of copies and the preview, closed by a script, open again from their buttons', async ({ page, workspace }) => {
  const devhost = await workspace.start();
  await open_main_page(page, devhost);
  await scan_from_setup(page, devhost, library);
  const group = page.locator('.group-result').first();
  for (const [name, dialog_name] of [['Comparar copias', 'Cerrar vista previa'], ['Previsualizar nota.txt', 'Cerrar vista previa']] as const) {
    const opener = group.getByRole('button', { name, exact: true }).first();
    const dialog = page.getByRole('dialog').filter({ has: page.getByRole('button', { name: dialog_name }) });
    await opener.click();
    await expect(dialog).toBeVisible();
    await close_by_browser(dialog);
    await expect(dialog).toBeHidden();
    await opener.click();
    await expect(dialog, `${name} opens again`).toBeVisible();
    await every_look(page, `closed-by-script-${name === 'Comparar copias' ? 'compare' : 'preview'}`, dialog.getByRole('button', { name: dialog_name }), true);
    await page.keyboard.press('Escape');
    await expect(dialog).toBeHidden();
  }
});

test('the comparison of a photo pair, closed by a script, opens again from its button', async ({ page, workspace }) => {
  const devhost = await workspace.start();
  await open_main_page(page, devhost);
  await analyse_photo_pair(page, devhost, join(tree, 'fotos'));
  const opener = page.locator('.pair-card').getByRole('button', { name: /^Comparar fotos/ });
  const dialog = page.getByRole('dialog').filter({ has: page.getByRole('button', { name: 'Cerrar comparación' }) });
  await opener.click();
  await expect(dialog.locator('img')).toHaveCount(2);
  await close_by_browser(dialog);
  await expect(dialog).toBeHidden();
  await opener.click();
  await expect(dialog).toBeVisible();
  await expect(dialog.locator('img')).toHaveCount(2);
  await every_look(page, 'closed-by-script-pair', dialog.getByRole('button', { name: 'Cerrar comparación' }), true);
  await page.keyboard.press('Escape');
  await expect(dialog).toBeHidden();
  await expect(opener).toBeFocused();
});
