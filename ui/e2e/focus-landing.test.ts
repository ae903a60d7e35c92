// Where the focus lands when an action takes away the control that opened its dialog: a copy moved to the
// quarantine from the exact results or from the photo pairs, a file restored (also under another name when
// its own is taken), and the terms accepted. Each lands in the page, and the next Tab goes on from there
// instead of starting again at "Ir al contenido".
import { mkdir, mkdtemp, realpath, rename, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Locator, Page } from '@playwright/test';
import { allow, analysis_ms, file_action_ms } from './bounds';
import { expect, test } from './devhost';
import { open_main_page, scan_from_setup, skip_on_ram_disk } from './journey';
import {
  every_look,
  focused_name,
  hold_command,
  next_tab_stays_in_page,
  picture,
  prepare_slow_analysis,
  quarantine_copies,
  slow_library,
  times_on_body,
  watch_focus,
} from './landing';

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

    // The last group's copy: no group is left, and the figures of the analysis, which count what is left,
    // take the focus from the emptied list (whence the next Tab would leave the page).
    await quarantine((await rows_of(list))[0]!);
    await expect(page.getByText('Ya no quedan grupos en este análisis.')).toBeVisible();
    const figures = page.locator('.scan-status');
    await expect_focus(page, figures, 'after the last group');
    await every_look(page, 'landed-no-group-left', figures);
    await next_tab_stays_in_page(page);
  } finally {
    await rm(tree, { recursive: true, force: true });
  }
});

test('"Ver los N archivos", "Más archivos" and "Más grupos" keep the focus while they wait, then put it on the first new row', async ({ page, workspace }) => {
  test.setTimeout(300_000);
  const tree = await realpath(await mkdtemp(join(tmpdir(), 'brenza-aterriza-paginas-')));
  try {
    // 52 copies of one note (the group that frees the most comes first, with 4 rows shown and two pages of
    // files) and 21 pairs of smaller notes: 22 groups, two pages of groups.
    const library = join(tree, 'biblioteca');
    await mkdir(join(library, 'pares'), { recursive: true });
    await mkdir(join(library, 'copias'), { recursive: true });
    for (let i = 0; i < 52; i += 1) await writeFile(join(library, 'copias', `copia-${String(i).padStart(2, '0')}.txt`), 'nota repetida\n'.repeat(400));
    for (let i = 0; i < 21; i += 1) {
      for (const side of ['a', 'b']) await writeFile(join(library, 'pares', `${side}-${i}.txt`), `nota ${i}\n`.repeat(20 + i));
    }
    const devhost = await workspace.start();
    await open_main_page(page, devhost);
    await scan_from_setup(page, devhost, library);
    const list = page.locator('.exact-results .result-list');
    const card = list.locator('.group-result').first();
    await expect(card.locator('.result-file')).toHaveCount(4);

    /** Presses `control` with Enter while the host holds `command`: the control keeps the focus and waits
     *  with aria-disabled; once the rows arrive, the focus is on `lands_on`, and the next Tab goes on from there. */
    const waits = async (control: Locator, command: string, lands_on: () => Locator, look?: string): Promise<void> => {
      const holding = await hold_command(page, command);
      await watch_focus(page);
      await control.focus();
      await page.keyboard.press('Enter');
      await holding.held;
      const name = (await control.textContent())!.trim();
      await expect(control).toHaveAttribute('aria-disabled', 'true');
      await expect_focus(page, control, `while "${name}" waits`);
      if (look) await every_look(page, look, control);
      holding.release();
      await expect_focus(page, lands_on(), `once the rows of "${name}" are shown`);
      await page.unroute(`**/ipc/${command}`);
      expect(await times_on_body(page), `frames with the focus on the body after "${name}"`).toBe(0);
      await next_tab_stays_in_page(page);
    };
    const first_row = () => card.locator('.result-file').first().getByRole('checkbox');
    await waits(card.getByRole('button', { name: 'Ver los 52 archivos' }), 'scan_files', first_row, 'pager-files-waiting');
    await expect(card.locator('.result-file')).toHaveCount(50);
    await waits(card.getByRole('button', { name: 'Más archivos' }), 'scan_files', first_row);
    await expect(card.locator('.result-file')).toHaveCount(2);
    const first_group = () => list.locator('.group-result').first().getByRole('button', { name: 'Comparar copias' });
    await waits(list.getByRole('button', { name: 'Más grupos' }), 'scan_results', first_group, 'pager-groups-waiting');
    await expect(list.getByText('21–22 de 22')).toBeVisible();
    await first_group().focus();
    await every_look(page, 'pager-groups-landed', first_group());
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
    // The status line outside the dialogs: one outcome, which goes when another pair is opened.
    const status_line = page.locator('main [role="status"]:not(dialog [role="status"])');
    /** Opens the pair keyed `key` from the keyboard and moves its smaller photo to the quarantine. */
    const move = async (key: string) => {
      await in_row(list, key, 'compare').focus();
      await page.keyboard.press('Enter');
      await expect(dialog).toBeVisible();
      await expect(status_line, 'the last outcome goes when another pair is opened').toHaveCount(0);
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
    await expect(status_line).toHaveCount(1);
    await expect(status_line).toHaveText(/^\S+\.jpg se guardó en cuarentena\./);

    // The next pair's move, refused: its smaller photo is taken away while the host holds the move. The focus
    // stays in the comparison while the move runs, Escape then leaves it open with the focus in it, and after
    // the refusal the focus is on the button that moves. Closed, the refusal alone stays in the page, naming
    // its photo.
    const small = (await list.locator(`[data-row="${second}"] .pair-file strong`).allTextContents()).find((name) => name.includes('-pequeña'))!;
    await next.focus();
    await page.keyboard.press('Enter');
    await expect(dialog).toBeVisible();
    await expect(status_line).toHaveCount(0);
    await expect.poll(() => dialog.locator('img').evaluateAll((images) => images.length === 2 && images.every((i) => (i as HTMLImageElement).complete))).toBe(true);
    await dialog.locator('.pair-side').filter({ hasNotText: small }).getByRole('button', { name: 'Conservar esta foto' }).click();
    await dialog.getByRole('button', { name: 'Revisar envío a cuarentena' }).click();
    const confirm = dialog.getByRole('button', { name: 'Mover a cuarentena' });
    const holding = await hold_command(page, 'quarantine_file');
    await rename(join(root, small), join(root, small + '.fuera'));
    try {
      await watch_focus(page);
      await confirm.focus();
      await page.keyboard.press('Enter');
      await holding.held;
      await expect_focus(page, dialog, 'while the pair\'s move runs');
      await page.keyboard.press('Escape');
      await expect(dialog).toBeVisible();
      await expect_focus(page, dialog, 'after Escape while the pair\'s move runs');
      await every_look(page, 'pair-moving', dialog, true);
      holding.release();
      await expect_focus(page, confirm, 'after the refusal');
      expect(await times_on_body(page), 'frames with the focus on the body').toBe(0);
      await every_look(page, 'pair-refused', confirm, true);
    } finally {
      await page.unroute('**/ipc/quarantine_file');
      await rename(join(root, small + '.fuera'), join(root, small));
    }
    await page.keyboard.press('Escape');
    await expect(dialog).toBeHidden();
    await expect(status_line).toHaveCount(1);
    await expect(status_line).toHaveText(new RegExp(`^${small.replace('.', '\\.')} no se guardó en cuarentena\\. \\S`));
    await every_look(page, 'pair-refusal-in-page', next);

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
