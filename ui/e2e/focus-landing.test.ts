// Where the focus lands when an action takes away the control that opened its dialog: a copy moved to the
// quarantine from the exact results or from the photo pairs, a file restored (also under another name when
// its own is taken), and the terms accepted. Each lands in the page, and the next Tab goes on from there
// instead of starting again at "Ir al contenido".
import { mkdir, mkdtemp, realpath, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Locator, Page } from '@playwright/test';
import { allow, analysis_ms, file_action_ms } from './bounds';
import { expect, test } from './devhost';
import { open_main_page, scan_from_setup, skip_on_ram_disk } from './journey';
import { every_look, focused_name, hold_command, next_tab_stays_in_page, picture, prepare_slow_analysis, quarantine_copies, slow_library } from './landing';

/** The keys of the rows of a list (`data-row`), in the order shown. */
const rows_of = (list: Locator) => list.locator('[data-row]').evaluateAll((rows) => rows.map((row) => row.getAttribute('data-row')!));

/** The control of the row keyed `key` that the action started from. */
const in_row = (list: Locator, key: string, action: string) => list.locator(`[data-row="${key}"] [data-action="${action}"]`);

async function expect_focus(page: Page, target: Locator, where: string): Promise<void> {
  await expect(target, `${where}: the focus is on ${await focused_name(page)}`).toBeFocused({ timeout: allow(file_action_ms) });
}

test.beforeEach(async () => {
  await skip_on_ram_disk();
});

test('a copy moved to the quarantine from the exact results leaves the focus on the next row, or on the list', async ({ page, workspace }) => {
  test.setTimeout(300_000);
  const tree = await realpath(await mkdtemp(join(tmpdir(), 'brenza-aterriza-')));
  try {
    // Two groups of three copies.
    const library = join(tree, 'biblioteca');
    for (const folder of ['a', 'b', 'c']) {
      await mkdir(join(library, folder), { recursive: true });
      await writeFile(join(library, folder, 'uno.txt'), 'primera nota de la oficina\n');
      await writeFile(join(library, folder, 'dos.txt'), 'segunda nota, algo más larga, de la oficina\n');
    }
    const devhost = await workspace.start();
    await open_main_page(page, devhost);
    await scan_from_setup(page, devhost, library);
    const list = page.locator('.exact-results .result-list');
    await expect(list.locator('[data-row]')).toHaveCount(6);
    const move = page.getByRole('dialog', { name: 'Mover a cuarentena' });

    /** Moves the row keyed `key` to the quarantine from the keyboard. */
    const quarantine = async (key: string) => {
      const opener = in_row(list, key, 'quarantine');
      await opener.focus();
      await page.keyboard.press('Enter');
      await expect(move).toBeVisible();
      await move.getByRole('button', { name: 'Mover a cuarentena' }).focus();
      await page.keyboard.press('Enter');
      await expect(move).toBeHidden({ timeout: allow(file_action_ms) });
      await expect(page.getByRole('status').filter({ hasText: 'se guardó en cuarentena' })).toBeVisible();
    };

    // The middle copy of the first group: its group stays, and the next copy takes its place.
    const [first, second, third, fourth] = await rows_of(list);
    await quarantine(second!);
    await expect(list.locator('[data-row]')).toHaveCount(5);
    const next = in_row(list, third!, 'quarantine');
    await expect_focus(page, next, 'after the middle copy');
    await every_look(page, 'landed-next-row', next);
    await next_tab_stays_in_page(page);

    // The last copy of its group: the group goes, and the first copy of the next group takes the focus.
    await quarantine(third!);
    await expect(list.locator('[data-row]')).toHaveCount(3);
    expect(await rows_of(list)).not.toContain(first);
    const next_group = in_row(list, fourth!, 'quarantine');
    await expect_focus(page, next_group, 'after the last copy of a group');
    await every_look(page, 'landed-next-group', next_group);
    await next_tab_stays_in_page(page);

    // The last row of the list: the list takes the focus.
    const rows = await rows_of(list);
    await quarantine(rows[rows.length - 1]!);
    await expect(list.locator('[data-row]')).toHaveCount(2);
    await expect_focus(page, list, 'after the last row');
    await every_look(page, 'landed-result-list', list);
    await next_tab_stays_in_page(page);
  } finally {
    await rm(tree, { recursive: true, force: true });
  }
});

test('a photo moved from its pair leaves the focus on the next pair, or on the list; each pair names its comparison', async ({ page, workspace }) => {
  test.setTimeout(300_000);
  const tree = await realpath(await mkdtemp(join(tmpdir(), 'brenza-aterriza-fotos-')));
  try {
    const root = join(tree, 'fotos');
    await mkdir(root);
    for (const [source, name] of [['testsrc2', 'playa'], ['smptebars', 'barras'], ['mandelbrot', 'fractal']] as const) {
      picture(`${source}=size=640x480`, join(root, `${name}.jpg`), ['-q:v', '2']);
      picture(`${source}=size=640x480`, join(root, `${name}-pequeña.jpg`), ['-vf', 'scale=320:240', '-q:v', '9']);
    }
    const devhost = await workspace.start();
    await open_main_page(page, devhost);
    await scan_from_setup(page, devhost, root, 'Fotos similares');
    const list = page.locator('.pair-list');
    await expect(list.locator('.pair-card')).toHaveCount(3);
    // Each comparison is named by its two photos, and shows its short text.
    const compares = list.locator('[data-action="compare"]');
    const names = await compares.evaluateAll((buttons) => buttons.map((b) => [b.getAttribute('aria-label'), b.textContent?.trim()]));
    expect(new Set(names.map(([name]) => name)).size).toBe(3);
    for (const [name, text] of names) {
      expect(text).toBe('Comparar fotos');
      expect(name).toMatch(/^Comparar fotos (playa|barras|fractal)(-pequeña)?\.jpg y (playa|barras|fractal)(-pequeña)?\.jpg$/);
    }
    await expect(page.getByRole('button', { name: /^Comparar fotos playa(-pequeña)?\.jpg y playa(-pequeña)?\.jpg$/ })).toHaveCount(1);

    const dialog = page.getByRole('dialog').filter({ has: page.getByRole('button', { name: 'Cerrar comparación' }) });
    /** Opens the pair keyed `key` from the keyboard and moves its smaller photo to the quarantine. */
    const move = async (key: string) => {
      await in_row(list, key, 'compare').focus();
      await page.keyboard.press('Enter');
      await expect(dialog).toBeVisible();
      await expect(dialog.locator('img')).toHaveCount(2);
      await expect.poll(() => dialog.locator('img').evaluateAll((images) => images.every((i) => (i as HTMLImageElement).complete))).toBe(true);
      await dialog.getByRole('button', { name: 'Conservar esta foto' }).first().click();
      await dialog.getByRole('button', { name: 'Revisar envío a cuarentena' }).click();
      await dialog.getByRole('button', { name: 'Mover a cuarentena' }).focus();
      await page.keyboard.press('Enter');
      await expect(dialog).toBeHidden({ timeout: allow(file_action_ms) });
    };

    const [first, second] = await rows_of(list);
    await move(first!);
    await expect(list.locator('.pair-card')).toHaveCount(2);
    const next = in_row(list, second!, 'compare');
    await expect_focus(page, next, 'after the first pair');
    await every_look(page, 'landed-next-pair', next);
    await next_tab_stays_in_page(page);

    // The last pair: the list that held it. While the list is read again, as slowly as a busy host may, the
    // focus waits on it and the next Tab stays in the page.
    const rows = await rows_of(list);
    const rereading = await hold_command(page, 'scan_results');
    await move(rows[rows.length - 1]!);
    await rereading.held;
    await expect(page.getByText('Cargando parejas…')).toBeVisible();
    await expect_focus(page, list, 'while the pairs are read again');
    await next_tab_stays_in_page(page);
    await list.focus();
    rereading.release();
    await expect(list.locator('.pair-card')).toHaveCount(1, { timeout: allow(file_action_ms) });
    await page.unroute('**/ipc/scan_results');
    await expect_focus(page, list, 'after the last pair');
    await every_look(page, 'landed-pair-list', list);
    await next_tab_stays_in_page(page);
  } finally {
    await rm(tree, { recursive: true, force: true });
  }
});

test('a restore, also under another name, leaves the focus on the next file, the list, or the heading', async ({ page, workspace }) => {
  test.setTimeout(300_000);
  const tree = await realpath(await mkdtemp(join(tmpdir(), 'brenza-aterriza-cuarentena-')));
  try {
    const devhost = await workspace.start();
    const copies = join(tree, 'copias');
    await open_main_page(page, devhost);
    await quarantine_copies(devhost, copies, ['uno.txt', 'dos.txt', 'tres.txt']);
    await page.getByRole('navigation', { name: 'Secciones' }).getByRole('button', { name: 'Cuarentena' }).click();
    const list = page.locator('.quarantine-list');
    await expect(list.locator('[data-row]')).toHaveCount(3);
    const dialog = page.getByRole('dialog', { name: 'Restaurar archivo' });
    const original = (key: string) => list.locator(`[data-row="${key}"] .quarantine-paths dd`).first().textContent();

    /** Restores the file keyed `key` from the keyboard; `taken`: its name is taken, and it is restored under
     *  another. */
    const restore = async (key: string, taken = false) => {
      await in_row(list, key, 'restore').focus();
      await page.keyboard.press('Enter');
      await expect(dialog).toBeVisible();
      await dialog.getByRole('button', { name: 'Confirmar restauración' }).focus();
      await page.keyboard.press('Enter');
      if (taken) {
        const again = dialog.getByRole('button', { name: 'Restaurar con otro nombre' });
        // The dialog stays, with the focus on the button that restores under another name.
        await expect(again).toBeEnabled({ timeout: allow(file_action_ms) });
        await expect_focus(page, again, 'after the name was found taken');
        await every_look(page, 'restore-name-taken', again, true);
        await page.keyboard.press('Enter');
      }
      await expect(dialog).toBeHidden({ timeout: allow(file_action_ms) });
      await expect(page.getByRole('status').filter({ hasText: 'Archivo restaurado en' })).toBeVisible();
    };

    const [first, second, third] = await rows_of(list);
    // The last of the list: the list takes the focus.
    await restore(third!);
    await expect(list.locator('[data-row]')).toHaveCount(2);
    await expect_focus(page, list, 'after the last file');
    await every_look(page, 'landed-quarantine-list', list);
    await next_tab_stays_in_page(page);

    // The first, under another name: the next file's "Restaurar".
    await writeFile((await original(first!))!.replace(/\u200b/g, ''), 'otro archivo con el mismo nombre\n');
    await restore(first!, true);
    await expect(list.locator('[data-row]')).toHaveCount(1);
    const next = in_row(list, second!, 'restore');
    await expect_focus(page, next, 'after a restore under another name');
    await every_look(page, 'landed-next-file', next);
    await next_tab_stays_in_page(page);

    // The only one left: the list goes, and the heading that counts what is left takes the focus.
    await restore(second!);
    await expect(list).toHaveCount(0);
    const heading = page.locator('.quarantine-summary h2');
    await expect_focus(page, heading, 'after the quarantine emptied');
    await every_look(page, 'landed-quarantine-heading', heading);
    await next_tab_stays_in_page(page);
  } finally {
    await rm(tree, { recursive: true, force: true });
  }
});

test('after the terms are accepted, the focus is on the heading of the main page', async ({ page, workspace }) => {
  test.setTimeout(240_000);
  const devhost = await workspace.start();
  await page.setViewportSize({ width: 1230, height: 900 });
  await page.emulateMedia({ colorScheme: 'dark' });
  await page.goto(devhost.pages.main);
  await page.getByRole('checkbox', { name: 'He leído y acepto los términos de uso' }).check();
  await page.getByRole('button', { name: 'Aceptar y continuar' }).focus();
  await page.keyboard.press('Enter');
  const heading = page.getByRole('heading', { level: 1, name: 'Inicio' });
  await expect(heading).toBeVisible();
  await expect_focus(page, heading, 'after the terms');
  await every_look(page, 'landed-after-terms', heading);
  await next_tab_stays_in_page(page);
});

test('"Pausar" and "Cancelar análisis" pressed with Enter leave the focus on the progress, then on the button back in its place', async ({ page, workspace }) => {
  test.setTimeout(300_000);
  const tree = await realpath(await mkdtemp(join(tmpdir(), 'brenza-aterriza-progreso-')));
  try {
    const library = await slow_library(tree);
    const devhost = await workspace.start();
    await open_main_page(page, devhost);
    await prepare_slow_analysis(page, devhost, library);
    await page.getByRole('button', { name: 'Iniciar análisis' }).click();
    const panel = page.locator('.scan-status');

    // Paused: the request under way lands the focus on the panel, and the same button, now "Reanudar", takes
    // it back once it can.
    const host = await hold_command(page, 'control_scan');
    await page.getByRole('button', { name: 'Pausar' }).focus();
    await page.keyboard.press('Enter');
    await host.held;
    await expect_focus(page, panel, 'while the pause is asked for');
    host.release();
    const resume = page.getByRole('button', { name: 'Reanudar' });
    await expect_focus(page, resume, 'once paused');
    await page.unroute('**/ipc/control_scan');
    await every_look(page, 'landed-paused', resume);
    await next_tab_stays_in_page(page);

    // Cancelled: the buttons go, and the focus stays on the panel.
    await page.getByRole('button', { name: 'Cancelar análisis' }).focus();
    await page.keyboard.press('Enter');
    await expect(panel.getByRole('heading', { name: 'Análisis cancelado' })).toBeVisible({ timeout: allow(analysis_ms) });
    await expect_focus(page, panel, 'after the analysis was cancelled');
    await every_look(page, 'landed-cancelled', panel);
    await next_tab_stays_in_page(page);
  } finally {
    await rm(tree, { recursive: true, force: true });
  }
});

/** With the results' reading held after an action: the focus is in the page, and the next Tab stays in it;
 *  then the reading goes on. */
async function next_tab_while_reread(page: Page, rereading: Awaited<ReturnType<typeof hold_command>>): Promise<void> {
  await rereading.held;
  await expect(page.getByText('Cargando grupos…')).toBeVisible();
  await expect.poll(() => focused_name(page)).not.toBe('the body');
  await next_tab_stays_in_page(page);
  rereading.release();
  await expect(page.getByText('Cargando grupos…')).toBeHidden({ timeout: allow(file_action_ms) });
  await page.unroute('**/ipc/scan_results');
}

test('while a move or a restore is under way, the focus stays in its dialog, and goes on from there', async ({ page, workspace }) => {
  test.setTimeout(300_000);
  const tree = await realpath(await mkdtemp(join(tmpdir(), 'brenza-aterriza-en-curso-')));
  try {
    const library = join(tree, 'biblioteca');
    for (const folder of ['a', 'b', 'c', 'd']) {
      await mkdir(join(library, folder), { recursive: true });
      await writeFile(join(library, folder, 'uno.txt'), 'primera nota de la oficina\n');
    }
    const devhost = await workspace.start();
    await open_main_page(page, devhost);
    await scan_from_setup(page, devhost, library);

    // The move: the dialog holds the focus while the host checks the copy.
    const move = page.getByRole('dialog', { name: 'Mover a cuarentena' });
    const moving = await hold_command(page, 'quarantine_file');
    await page.getByRole('button', { name: 'Mover uno.txt a cuarentena' }).first().focus();
    await page.keyboard.press('Enter');
    await move.getByRole('button', { name: 'Mover a cuarentena' }).focus();
    await page.keyboard.press('Enter');
    await moving.held;
    await expect(move.getByRole('button', { name: 'Comprobando copia…' })).toBeDisabled();
    await expect_focus(page, move, 'while the move is under way');
    await every_look(page, 'landed-moving', move, true);
    // The list is read again after the move, as slowly as a busy host may: the next Tab stays in the page
    // while it waits.
    let rereading = await hold_command(page, 'scan_results');
    moving.release();
    await expect(move).toBeHidden({ timeout: allow(file_action_ms) });
    await expect(page.getByRole('status').filter({ hasText: 'se guardó en cuarentena' })).toBeVisible();
    await next_tab_while_reread(page, rereading);

    // The trash: the same while the list is read again.
    const trash = page.getByRole('dialog', { name: 'Enviar a la Papelera' });
    await page.getByRole('button', { name: 'Enviar uno.txt a la Papelera' }).first().focus();
    await page.keyboard.press('Enter');
    await expect(trash).toBeVisible();
    rereading = await hold_command(page, 'scan_results');
    await trash.getByRole('button', { name: 'Enviar a la Papelera' }).focus();
    await page.keyboard.press('Enter');
    await expect(trash).toBeHidden({ timeout: allow(file_action_ms) });
    await expect(page.getByRole('status').filter({ hasText: 'se envió a la Papelera' })).toBeVisible();
    await next_tab_while_reread(page, rereading);

    // The restore: the same while the host restores.
    await page.getByRole('navigation', { name: 'Secciones' }).getByRole('button', { name: 'Cuarentena' }).click();
    const restore = page.getByRole('dialog', { name: 'Restaurar archivo' });
    const restoring = await hold_command(page, 'restore_quarantine');
    await page.getByRole('button', { name: 'Restaurar uno.txt' }).focus();
    await page.keyboard.press('Enter');
    await restore.getByRole('button', { name: 'Confirmar restauración' }).focus();
    await page.keyboard.press('Enter');
    await restoring.held;
    await expect(restore.getByRole('button', { name: 'Restaurando…' })).toBeDisabled();
    await expect_focus(page, restore, 'while the restore is under way');
    await every_look(page, 'landed-restoring', restore, true);
    // The quarantine is read again after the restore, as slowly as a busy host may: "Actualizar cuarentena"
    // waits in its place, and the next Tab reaches it.
    const relisting = await hold_command(page, 'list_quarantine');
    restoring.release();
    await expect(restore).toBeHidden({ timeout: allow(file_action_ms) });
    await relisting.held;
    await expect(page.getByText('Cargando archivos guardados…')).toBeVisible();
    await expect_focus(page, page.locator('.quarantine-summary h2'), 'after the restore');
    await every_look(page, 'landed-restored-relisting', page.locator('.quarantine-summary h2'));
    await next_tab_stays_in_page(page);
    const refresh = page.getByRole('button', { name: 'Actualizar cuarentena' });
    await expect(refresh).toBeFocused();
    await expect(refresh).toHaveAttribute('aria-disabled', 'true');
    relisting.release();
    await expect(page.getByText('Cargando archivos guardados…')).toBeHidden({ timeout: allow(file_action_ms) });
    await page.unroute('**/ipc/list_quarantine');
    await expect(refresh).not.toHaveAttribute('aria-disabled');
    await expect(refresh).toBeFocused();
  } finally {
    await rm(tree, { recursive: true, force: true });
  }
});
