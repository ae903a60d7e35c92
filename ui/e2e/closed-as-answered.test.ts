// A busy dialog that the browser closes as the host's answer arrives: before the page has drawn the answer,
// as it draws it, or just after. What the work ended with (a refusal, a taken name) is read every time: in the
// dialog when the page shows it again, and in the page's status line once the dialog is closed, where it stays
// until the next action. Each journey goes through a table of closings, from the answer's own handling to a
// frame after it.
import { appendFile, mkdtemp, realpath, rename, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Locator, Page } from '@playwright/test';
import { value } from './commands';
import { expect, test } from './devhost';
import { open_main_page, scan_from_setup, skip_on_ram_disk, two_copies_of_a_note } from './journey';
import { analyse_photo_pair, every_look, quarantine_copies } from './landing';
import { hold_replies } from './replay';

/** When the browser closes the dialog, counted from the moment the answer reaches the page. */
const closings = ['with the answer', '0 ms', '1 ms', '2 ms', '3 ms', '5 ms', '7 ms', '10 ms', 'in the next frame', 'after the next frame'] as const;
type Closing = (typeof closings)[number];

declare global {
  interface Window {
    /** The main button of the dialog as it was when the browser closed it; undefined before the closing. */
    brenza_closed_with?: string;
  }
}

/** Closes the open dialog, as the browser does, at `closing` counted from the next answer of `command`, which
 *  the page gets from memory once read in full (after `hold_replies`). */
async function plan_closing(page: Page, command: string, closing: Closing): Promise<void> {
  await page.evaluate(
    ({ command, closing }) => {
      window.brenza_closed_with = undefined;
      window.brenza_replay = {
        command,
        then: () => {
          const dialog = document.querySelector<HTMLDialogElement>('dialog[open]');
          const close = (): void => {
            window.brenza_closed_with = dialog?.querySelector('.dialog-actions .primary')?.textContent?.trim() ?? '';
            dialog?.close();
          };
          if (closing === 'with the answer') {
            void (async () => {
              for (let i = 0; i < 200; i += 1) await Promise.resolve();
              close();
            })();
          } else if (closing === 'in the next frame') requestAnimationFrame(close);
          else if (closing === 'after the next frame') requestAnimationFrame(() => setTimeout(close, 0));
          else setTimeout(close, Number.parseInt(closing, 10));
        },
      };
    },
    { command, closing },
  );
}

/**
 * Once the dialog was closed: the outcome is read, in the dialog shown again (the focus on `acts`, then
 * Escape) or at once in the status line; either way the status line then holds it. Answers a line of the
 * table for a failure, '' when the outcome was read.
 */
async function outcome_read(page: Page, dialog: Locator, acts: Locator, outcome: RegExp, closing: Closing): Promise<string> {
  await expect.poll(() => page.evaluate(() => window.brenza_closed_with)).not.toBeUndefined();
  const drawn = await page.evaluate(() => window.brenza_closed_with);
  const line = page.locator('main [role="status"].page-outcome');
  const shown_again = dialog.getByRole('alert').filter({ hasText: outcome });
  const problems: string[] = [];
  try {
    await expect(shown_again.or(line).first()).toBeVisible({ timeout: 10_000 });
  } catch {
    return `${closing} (drawn "${drawn}"): the outcome is shown nowhere`;
  }
  if (await dialog.isVisible()) {
    if (!(await acts.evaluate((element) => element === document.activeElement))) problems.push('the focus is not on the button that acts');
    await page.keyboard.press('Escape');
    await expect(dialog).toBeHidden();
  }
  try {
    await expect(line).toHaveText(outcome, { timeout: 5_000 });
  } catch {
    problems.push('the status line does not hold the outcome');
  }
  return problems.length === 0 ? '' : `${closing} (drawn "${drawn}"): ${problems.join('; ')}`;
}

let tree = '';
test.beforeEach(async () => {
  test.setTimeout(420_000);
  tree = await realpath(await mkdtemp(join(tmpdir(), 'brenza-cerrado-al-responder-')));
});
test.afterEach(async () => {
  await rm(tree, { recursive: true, force: true });
});

test('a refused move closed by the browser as the refusal arrives leaves the refusal in the page', async ({ page, workspace }) => {
  await skip_on_ram_disk();
  const library = await two_copies_of_a_note(tree);
  const devhost = await workspace.start();
  await open_main_page(page, devhost);
  await scan_from_setup(page, devhost, library);
  await hold_replies(page);
  // Both copies change after the analysis: the host refuses every move.
  for (const folder of ['a', 'b']) await writeFile(join(library, folder, 'nota.txt'), `otra nota ${folder}\n`);
  const opener = page.getByRole('button', { name: 'Mover nota.txt a cuarentena' }).first();
  const move = page.getByRole('dialog', { name: 'Mover a cuarentena' });
  const confirm = move.getByRole('button', { name: 'Mover a cuarentena' });
  const lost: string[] = [];
  for (const closing of closings) {
    await opener.click();
    await expect(move).toBeVisible();
    await expect(page.locator('.page-outcome'), 'the last outcome goes with the next action').toHaveCount(0);
    await plan_closing(page, 'quarantine_file', closing);
    await confirm.click();
    const problem = await outcome_read(page, move, confirm, /cambi/, closing);
    if (problem) lost.push(problem);
  }
  await opener.focus();
  await every_look(page, 'closed-as-answered-move', opener);
  expect(lost, 'closings whose refusal was not read').toEqual([]);
});

test('a restore closed by the browser as its taken name or its refusal arrives leaves them in the page', async ({ page, workspace }) => {
  await skip_on_ram_disk();
  const devhost = await workspace.start();
  await open_main_page(page, devhost);
  const copies = join(tree, 'copias');
  await quarantine_copies(devhost, copies, ['uno.jpg', 'dos.jpg']);
  // uno.jpg: another file has its name now. dos.jpg: its held copy changed, so the host refuses it.
  await writeFile(join(copies, 'uno', 'uno.jpg'), 'otro archivo con el mismo nombre\n');
  const held = await value<{ original: string; stored: string }[]>(devhost, 'list_quarantine');
  await appendFile(held.find((item) => item.original.endsWith('/dos.jpg'))!.stored, 'cambiado');
  await page.getByRole('navigation', { name: 'Secciones' }).getByRole('button', { name: 'Cuarentena' }).click();
  await hold_replies(page);
  const restore = page.getByRole('dialog', { name: 'Restaurar archivo' });
  const lost: string[] = [];
  for (const [name, outcome, acts] of [
    ['uno.jpg', /Ya existe un archivo con ese nombre/, 'Restaurar con otro nombre'],
    ['dos.jpg', /No se pudo comprobar el archivo en cuarentena/, 'Confirmar restauración'],
  ] as const) {
    const opener = page.getByRole('button', { name: `Restaurar ${name}` });
    for (const closing of closings) {
      await expect(opener).toBeEnabled();
      await opener.click();
      await expect(restore).toBeVisible();
      await expect(page.locator('.page-outcome'), 'the last outcome goes with the next action').toHaveCount(0);
      await plan_closing(page, 'restore_quarantine', closing);
      await restore.getByRole('button', { name: 'Confirmar restauración' }).click();
      const problem = await outcome_read(page, restore, restore.getByRole('button', { name: acts }), outcome, closing);
      if (problem) lost.push(`${name}, ${problem}`);
    }
    await opener.focus();
    await every_look(page, `closed-as-answered-restore-${name === 'uno.jpg' ? 'taken' : 'refused'}`, opener);
  }
  expect(lost, 'closings whose outcome was not read').toEqual([]);
});

test('a refused move from the pair comparison closed by the browser as the refusal arrives leaves it in the page', async ({ page, workspace }) => {
  await skip_on_ram_disk();
  const photos = join(tree, 'fotos');
  const devhost = await workspace.start();
  await open_main_page(page, devhost);
  await analyse_photo_pair(page, devhost, photos);
  await hold_replies(page);
  const opener = page.locator('.pair-card').getByRole('button', { name: /^Comparar fotos/ });
  const dialog = page.getByRole('dialog', { name: 'Comparar fotos' });
  const keep = dialog
    .locator('.pair-side')
    .filter({ has: page.getByRole('heading', { name: 'playa.jpg Mayor resolución' }) })
    .getByRole('button', { name: 'Conservar esta foto' });
  const confirm = dialog.getByRole('button', { name: 'Mover a cuarentena' });
  const small = join(photos, 'playa-pequeña.jpg');
  const lost: string[] = [];
  for (const closing of closings) {
    await opener.click();
    await expect(dialog).toBeVisible();
    await expect(page.locator('.page-outcome'), 'the last outcome goes with the next action').toHaveCount(0);
    await expect(keep).toBeEnabled({ timeout: 30_000 });
    await keep.click();
    await dialog.getByRole('button', { name: 'Revisar envío a cuarentena' }).click();
    await expect(confirm).toBeEnabled();
    // The photo to move is taken away meanwhile (and put back after): the host refuses the move.
    await rename(small, small + '.fuera');
    try {
      await plan_closing(page, 'quarantine_file', closing);
      await confirm.click();
      const problem = await outcome_read(page, dialog, confirm, /\S/, closing);
      if (problem) lost.push(problem);
    } finally {
      await rename(small + '.fuera', small);
    }
  }
  await opener.focus();
  await every_look(page, 'closed-as-answered-pair', opener);
  expect(lost, 'closings whose refusal was not read').toEqual([]);
});
