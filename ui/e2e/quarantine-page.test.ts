// The quarantine page as a user meets it, through the loopback host: two copies found by a scan go to the
// quarantine through the command channel, one comes back from the page, the other finds its name taken
// and comes back under another name.
import { mkdir, mkdtemp, readFile, realpath, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from '@playwright/test';
import { value } from './commands';
import { expect, test } from './devhost';
import { expect_accessible, open_main_page, shoot, skip_on_ram_disk } from './journey';
import { every_look, quarantine_copies } from './landing';
import { allow, file_action_ms } from './bounds';

async function both_themes(page: Page, name: string, where: string): Promise<void> {
  for (const scheme of ['dark', 'light'] as const) {
    await page.emulateMedia({ colorScheme: scheme });
    await shoot(page, `${name}-${scheme}`);
    await expect_accessible(page, `${where}, ${scheme}`);
  }
}

test('files quarantined by the host are listed and restored from the page, also onto a taken name', async ({ page, workspace }) => {
  await skip_on_ram_disk();
  const tree = await realpath(await mkdtemp(join(tmpdir(), 'brenza-cuarentena-')));
  try {
    const root = join(tree, 'copias');
    const at = (name: string) => join(root, name);
    await mkdir(root, { recursive: true });
    const content = Buffer.alloc(70_000, 5);
    for (const name of ['uno.jpg', 'dos.jpg', 'tres.jpg']) await writeFile(at(name), content);

    const devhost = await workspace.start();
    await value(devhost, 'accept_terms');
    const options = { roots: [root], excluded: [], recursive: true, mode: 'deep', verifyBytes: true, sampleKib: 64, filters: { minCopies: 2 } };
    const id = await value<number>(devhost, 'start_scan', { options });
    await expect.poll(async () => (await value<{ finishedAt: number | null }>(devhost, 'scan_status')).finishedAt).not.toBeNull();
    const results = await value<{ groups: { index: number; files: { id: number; path: string }[] }[] }>(devhost, 'scan_results', {
      id, offset: 0, attention: false,
    });
    const group = results.groups[0]!;
    for (const name of ['uno.jpg', 'dos.jpg']) {
      const file = group.files.find((f) => f.path === at(name))!.id;
      expect(await value(devhost, 'quarantine_file', { id, group: group.index, file, acknowledge: false })).toBeNull();
    }

    await page.setViewportSize({ width: 1230, height: 825 });
    await page.goto(devhost.pages.main);
    await page.getByRole('navigation', { name: 'Secciones' }).getByRole('button', { name: 'Cuarentena' }).click();
    const list = page.getByRole('list', { name: '2 archivos guardados' });
    await expect(list.getByRole('listitem')).toHaveCount(2);
    await expect(page.getByText('136,7 KiB en cuarentena')).toBeVisible();
    await expect(list.getByText(at('uno.jpg'), { exact: true })).toBeVisible();
    await both_themes(page, 'quarantine', 'quarantine list');

    // Back under its own name, from the keyboard.
    await page.getByRole('button', { name: 'Restaurar uno.jpg' }).focus();
    await page.keyboard.press('Enter');
    const dialog = page.getByRole('dialog', { name: 'Restaurar archivo' });
    await expect(dialog.getByText(at('uno.jpg'), { exact: true })).toBeVisible();
    await expect(dialog.getByRole('button', { name: 'Cancelar' })).toBeFocused();
    await expect_accessible(page, 'restore dialog');
    await page.keyboard.press('Escape');
    await expect(dialog).toBeHidden();
    await page.getByRole('button', { name: 'Restaurar uno.jpg' }).click();
    await dialog.getByRole('button', { name: 'Confirmar restauración' }).click();
    await expect(page.locator('.quarantine-success')).toHaveText(`Archivo restaurado en ${at('uno.jpg')}.`);
    await expect(dialog).toBeHidden();
    expect((await readFile(at('uno.jpg'))).equals(content)).toBe(true);
    await expect(page.getByRole('heading', { name: '1 archivo guardado' })).toBeVisible();

    // The other one finds its name taken: nothing changes until the user asks for another name.
    await writeFile(at('dos.jpg'), 'otro archivo');
    await page.getByRole('button', { name: 'Restaurar dos.jpg' }).click();
    await expect(page.locator('.quarantine-success')).toHaveCount(0);
    await dialog.getByRole('button', { name: 'Confirmar restauración' }).click();
    await expect(dialog.getByText('Ya existe un archivo con ese nombre.')).toBeVisible();
    expect(await readFile(at('dos.jpg'), 'utf8')).toBe('otro archivo');
    await both_themes(page, 'quarantine-conflict', 'restore onto a taken name');
    await dialog.getByRole('button', { name: 'Restaurar con otro nombre' }).click();
    await expect(page.locator('.quarantine-success')).toHaveText(`Archivo restaurado en ${at('dos (restaurado 1).jpg')}.`);
    expect((await readFile(at('dos (restaurado 1).jpg'))).equals(content)).toBe(true);
    expect(await readFile(at('dos.jpg'), 'utf8')).toBe('otro archivo');
    await expect(page.getByRole('heading', { name: 'La cuarentena está vacía' })).toBeVisible();
    await both_themes(page, 'quarantine-empty', 'empty quarantine');
  } finally {
    await rm(tree, { recursive: true, force: true });
  }
});

test('a restore with every other name taken says what to do and offers to try again', async ({ page, workspace }) => {
  test.setTimeout(240_000);
  await skip_on_ram_disk();
  const tree = await realpath(await mkdtemp(join(tmpdir(), 'brenza-sin-nombre-')));
  try {
    const devhost = await workspace.start();
    await open_main_page(page, devhost);
    const copies = join(tree, 'copias');
    await quarantine_copies(devhost, copies, ['uno.jpg']);
    // The former name and all 999 other names are taken.
    const folder = join(copies, 'uno');
    await writeFile(join(folder, 'uno.jpg'), 'otro archivo\n');
    for (let n = 1; n <= 999; n += 1) await writeFile(join(folder, `uno (restaurado ${n}).jpg`), '');
    await page.getByRole('navigation', { name: 'Secciones' }).getByRole('button', { name: 'Cuarentena' }).click();
    const restore = page.getByRole('dialog', { name: 'Restaurar archivo' });
    await page.getByRole('button', { name: 'Restaurar uno.jpg' }).click();
    await restore.getByRole('button', { name: 'Confirmar restauración' }).click();
    await restore.getByRole('button', { name: 'Restaurar con otro nombre' }).click();
    const again = restore.getByRole('button', { name: 'Volver a intentarlo' });
    await expect(again).toBeFocused({ timeout: allow(file_action_ms) });
    await expect(restore).toContainText('No se encontró un nombre alternativo disponible.');
    await expect(restore).toContainText('Cambia el nombre del archivo que ocupa su lugar o muévelo a otra carpeta, y vuelve a intentarlo.');
    await expect(restore).not.toContainText('Puedes conservar ambos');
    await every_look(page, 'restore-no-name-left', again, true);
    // The user frees the former name: trying again restores it there.
    await rm(join(folder, 'uno.jpg'));
    await again.click();
    await expect(restore).toBeHidden({ timeout: allow(file_action_ms) });
    await expect(page.getByRole('status').filter({ hasText: `Archivo restaurado en ${join(folder, 'uno.jpg')}` })).toBeVisible();
  } finally {
    await rm(tree, { recursive: true, force: true });
  }
});
