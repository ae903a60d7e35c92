// The restore dialog is as tall as what it shows: its rows follow one another without wide gaps, before and
// after the name is found taken, at both sizes in both themes.
import { mkdir, mkdtemp, realpath, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Locator } from '@playwright/test';
import { value } from './commands';
import { expect, test } from './devhost';
import { expect_accessible, shoot, skip_on_ram_disk } from './journey';

/** The dialog's height past its rows (with their margins), its padding and its border; the rows taller than
 *  what they hold with their own padding and border; and the widest gap between two rows. */
export function dialog_slack(dialog: Locator): Promise<{ height: number; slack: number; loose: string[]; gap: number }> {
  return dialog.evaluate((d) => {
    const frame_of = (style: CSSStyleDeclaration) =>
      parseFloat(style.paddingTop) + parseFloat(style.paddingBottom) + parseFloat(style.borderTopWidth) + parseFloat(style.borderBottomWidth);
    const rows = Array.from(d.children).filter((c) => c.getClientRects().length > 0).map((c) => {
      const box = c.getBoundingClientRect();
      const own = getComputedStyle(c);
      const contents = document.createRange();
      contents.selectNodeContents(c);
      return {
        name: `${c.tagName.toLowerCase()}.${c.className}`,
        height: box.height,
        held: contents.getBoundingClientRect().height + frame_of(own),
        top: box.top - parseFloat(own.marginTop),
        bottom: box.bottom + parseFloat(own.marginBottom),
      };
    });
    const height = d.getBoundingClientRect().height;
    // A line's box is a few pixels taller than its letters.
    const loose = rows.filter((r) => r.height > r.held + 8).map((r) => `${r.name} is ${r.height} px tall for ${r.held} px`);
    let gap = 0;
    for (let i = 1; i < rows.length; i += 1) gap = Math.max(gap, rows[i]!.top - rows[i - 1]!.bottom);
    return { height, slack: height - frame_of(getComputedStyle(d)) - (rows[rows.length - 1]!.bottom - rows[0]!.top), loose, gap };
  });
}

test('the restore dialog is as tall as its rows, also once the name is found taken', async ({ page, workspace }) => {
  await skip_on_ram_disk();
  const tree = await realpath(await mkdtemp(join(tmpdir(), 'brenza-restaurar-')));
  try {
    const root = join(tree, 'copias');
    await mkdir(root);
    for (const name of ['acta.pdf', 'acta-copia.pdf']) await writeFile(join(root, name), Buffer.alloc(20_000, 9));
    const devhost = await workspace.start();
    await value(devhost, 'accept_terms');
    const options = { roots: [root], excluded: [], recursive: true, mode: 'deep', verifyBytes: true, sampleKib: 64, filters: { minCopies: 2 } };
    const id = await value<number>(devhost, 'start_scan', { options });
    await expect.poll(async () => (await value<{ finishedAt: number | null }>(devhost, 'scan_status')).finishedAt).not.toBeNull();
    const results = await value<{ groups: { index: number; files: { id: number; path: string }[] }[] }>(devhost, 'scan_results', { id, offset: 0, attention: false });
    const group = results.groups[0]!;
    const file = group.files.find((f) => f.path === join(root, 'acta.pdf'))!.id;
    expect(await value(devhost, 'quarantine_file', { id, group: group.index, file, acknowledge: false })).toBeNull();
    await writeFile(join(root, 'acta.pdf'), 'otro archivo');

    await page.goto(devhost.pages.main);
    await page.getByRole('navigation', { name: 'Secciones' }).getByRole('button', { name: 'Cuarentena' }).click();
    await page.getByRole('button', { name: 'Restaurar acta.pdf' }).click();
    const dialog = page.getByRole('dialog', { name: 'Restaurar archivo' });
    await expect(dialog).toBeVisible();
    for (const state of ['restore', 'conflict'] as const) {
      if (state === 'conflict') {
        await dialog.getByRole('button', { name: 'Confirmar restauración' }).click();
        await expect(dialog.getByText('Ya existe un archivo con ese nombre.')).toBeVisible();
      }
      for (const [width, height] of [[1280, 800], [780, 540]] as const) {
        await page.setViewportSize({ width, height });
        for (const scheme of ['dark', 'light'] as const) {
          await page.emulateMedia({ colorScheme: scheme });
          const where = `${state} at ${width}×${height}, ${scheme}`;
          const measured = await dialog_slack(dialog);
          expect(measured.slack, `${where}: the dialog is ${measured.height} px tall`).toBeLessThanOrEqual(2);
          expect(measured.loose, `${where}: rows taller than what they hold`).toEqual([]);
          expect(measured.gap, `${where}: a gap between rows`).toBeLessThanOrEqual(12);
          await shoot(page, `restore-dialog-${state}-${width}x${height}-${scheme}`);
          await expect_accessible(page, where);
        }
      }
    }
    await page.emulateMedia({ colorScheme: 'dark' });
  } finally {
    await rm(tree, { recursive: true, force: true });
  }
});
