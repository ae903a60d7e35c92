// A move that the host refuses while the browser closes its busy dialog: the reply is handled, and the
// browser closes the dialog before the page has drawn what the reply changed. The refusal must still show.
// The journey holds the reply in the page and closes the dialog at that very moment, so that the closing
// always falls between the reply's handling and the next drawing.
import { mkdtemp, realpath, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { expect, test } from './devhost';
import { open_main_page, scan_from_setup, skip_on_ram_disk, two_copies_of_a_note } from './journey';
import { every_look, next_tab_stays_in_page } from './landing';
import { hold_replies } from './replay';

declare global {
  interface Window {
    /** Lets the held reply of the move reach the page. */
    brenza_answer_move?: () => void;
  }
}

let tree = '';
test.beforeEach(async () => {
  tree = await realpath(await mkdtemp(join(tmpdir(), 'brenza-rechazo-')));
});
test.afterEach(async () => {
  await rm(tree, { recursive: true, force: true });
});

test('a refused move shows its refusal when the browser closes the busy dialog as the reply is handled', async ({ page, workspace }) => {
  test.setTimeout(180_000);
  await skip_on_ram_disk();
  const library = await two_copies_of_a_note(tree);
  const devhost = await workspace.start();
  await open_main_page(page, devhost);
  await scan_from_setup(page, devhost, library);

  // The reply of the move is read in full and then held in the page, as a host that answers late; read from
  // memory, without another task, once let go: the page handles it within the task that lets it go.
  await hold_replies(page);
  await page.evaluate(() => {
    window.brenza_replay = { command: 'quarantine_file', then: () => new Promise<void>((done) => (window.brenza_answer_move = done)) };
  });

  const opener = page.getByRole('button', { name: 'Mover nota.txt a cuarentena' }).first();
  const move = page.getByRole('dialog', { name: 'Mover a cuarentena' });
  await opener.click();
  await expect(move).toBeVisible();
  // Both copies change meanwhile: the host refuses the move.
  for (const folder of ['a', 'b']) await writeFile(join(library, folder, 'nota.txt'), `otra nota ${folder}\n`);
  await move.getByRole('button', { name: 'Mover a cuarentena' }).click();
  await expect.poll(() => page.evaluate(() => typeof window.brenza_answer_move === 'function')).toBe(true);
  await expect(move.getByRole('button', { name: 'Comprobando copia…' })).toBeDisabled();

  // The reply goes to the page, whose handlers run in the microtasks that follow; the page draws in a
  // task of its own, later. The browser closes the dialog after those handlers and before that drawing.
  const drawn_at_closing = await move.evaluate(async (element) => {
    const dialog = element as HTMLDialogElement;
    window.brenza_answer_move!();
    for (let i = 0; i < 200; i += 1) await Promise.resolve();
    const drawn = dialog.querySelector('.dialog-actions .primary')?.textContent?.trim() ?? '';
    dialog.close();
    return drawn;
  });
  expect(drawn_at_closing, 'the dialog as drawn when the browser closed it').toBe('Comprobando copia…');

  await expect(move).toBeVisible();
  await expect(move.getByRole('alert')).toBeVisible();
  const confirm = move.getByRole('button', { name: 'Mover a cuarentena' });
  await expect(confirm).toBeFocused();
  await every_look(page, 'move-closed-on-reply', confirm, true);
  await page.keyboard.press('Escape');
  await expect(move).toBeHidden();
  await expect(opener).toBeFocused();
  await next_tab_stays_in_page(page);
});
