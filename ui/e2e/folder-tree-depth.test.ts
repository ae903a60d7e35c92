// A deep chosen folder opened level by level in the setup's folder tree: twenty nested folders and a chain of
// fifteen names of 255 bytes. The tree never scrolls sideways, every name keeps a box wide enough to be read,
// every box of the tree can be scrolled into view, and a level past the indented ones says its depth, at both
// sizes in both themes.
import { mkdir, mkdtemp, realpath, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Locator } from '@playwright/test';
import { allow, page_step_ms } from './bounds';
import { expect, test } from './devhost';
import { expect_accessible, hook, open_main_page, shoot, folder_box } from './journey';

/** `Carpeta01` … `Carpeta20`, each inside the one before. */
export const numbered = Array.from({ length: 20 }, (_, i) => `Carpeta${String(i + 1).padStart(2, '0')}`);
/** Fifteen names of 255 bytes, each inside the one before: letters with no place to break, and "ñ" of two bytes. */
export const widest = Array.from({ length: 15 }, (_, i) => `${String(i + 1).padStart(2, '0')}ñ${'NombreLargoSinSeparadores'.repeat(11)}`.slice(0, 254));

async function make_tree(root: string): Promise<void> {
  await mkdir(join(root, ...numbered), { recursive: true });
  await mkdir(join(root, ...widest), { recursive: true });
}

/** Opens every closed folder of the tree, one after the other as a user does, each once its listing came. */
async function open_all(tree: Locator): Promise<void> {
  const closed = tree.locator('.tree-expand[aria-expanded="false"]');
  for (let opened = 0; ; opened += 1) {
    await expect(tree.getByRole('status')).toHaveCount(0, { timeout: allow(page_step_ms) });
    if ((await closed.count()) === 0) break;
    expect(opened, 'more folders opened than the tree holds').toBeLessThan(numbered.length + widest.length + 2);
    await closed.first().click();
  }
}

test('a tree opened twenty and fifteen levels deep, with names of 255 bytes, stays readable and reachable', async ({ page, workspace }) => {
  test.setTimeout(300_000);
  const root = await realpath(await mkdtemp(join(tmpdir(), 'brenza-niveles-')));
  try {
    expect(Buffer.byteLength(widest[0]!)).toBe(255);
    await make_tree(root);
    const devhost = await workspace.start();
    await open_main_page(page, devhost);
    await page.setViewportSize({ width: 780, height: 540 });
    await page.getByRole('button', { name: 'Preparar análisis' }).click();
    await hook(devhost, 'picker', [root]);
    await page.getByRole('button', { name: 'Añadir carpetas' }).click();
    const tree = page.getByRole('list', { name: 'Árbol de carpetas' });
    await expect(tree).toBeVisible();
    await open_all(tree);
    const deepest = join(root, ...numbered);
    await expect(folder_box(tree, deepest)).toBeVisible();
    await expect(folder_box(tree, join(root, ...widest))).toBeAttached();

    for (const [width, height] of [[780, 540], [1280, 800]] as const) {
      await page.setViewportSize({ width, height });
      for (const scheme of ['dark', 'light'] as const) {
        await page.emulateMedia({ colorScheme: scheme });
        const where = `at ${width}×${height}, ${scheme}`;
        const measured = await tree.evaluate((list) => {
          const frame = list.getBoundingClientRect();
          const rows = Array.from(list.querySelectorAll('.tree-row')).map((row) => {
            const name = row.querySelector('.tree-name, .tree-root')!;
            const box = name.getBoundingClientRect();
            const controls = Array.from(row.querySelectorAll('button, input')).map((c) => c.getBoundingClientRect());
            return {
              name: name.textContent!.slice(0, 12),
              width: box.width,
              lines: Math.round(box.height / parseFloat(getComputedStyle(name).lineHeight)),
              wide: name.scrollWidth > name.clientWidth + 0.5,
              outside: controls.filter((c) => c.left < frame.left - 0.5 || c.right > frame.right + 0.5).map((c) => `${c.left}–${c.right}`),
            };
          });
          return { sideways: list.scrollWidth - list.clientWidth, frame: `${frame.left}–${frame.right}`, rows };
        });
        expect(measured.sideways, `${where}: the tree scrolls sideways`).toBeLessThanOrEqual(0);
        expect(measured.rows.length, where).toBe(1 + numbered.length + widest.length);
        for (const row of measured.rows) {
          const what = `${where}: ${row.name}`;
          expect(row.outside, `${what}: controls outside the tree at ${measured.frame}`).toEqual([]);
          expect(row.wide, `${what}: its text is wider than its box`).toBe(false);
          expect(row.width, `${what}: its name is ${row.width} px wide`).toBeGreaterThanOrEqual(140);
          if (row.name.startsWith('Carpeta')) expect(row.lines, `${what}: over ${row.lines} lines`).toBe(1);
        }
        // Every control of the tree, down to the deepest, can be scrolled into full view.
        for (const path of [deepest, join(root, ...widest)]) {
          const check = folder_box(tree, path);
          await check.scrollIntoViewIfNeeded();
          await expect(check, where).toBeInViewport({ ratio: 1 });
          const expand = tree.getByRole('button', { name: `Plegar ${path}`, exact: true });
          await expect(expand, where).toBeInViewport({ ratio: 1 });
        }
        await shoot(page, `folder-tree-depth-${width}x${height}-${scheme}`);
        await expect_accessible(page, where);
      }
    }
    // The depth of a level past the indented ones is said in its row; the indented ones say none.
    const row_of = (path: string) => tree.locator('.tree-row', { has: folder_box(page, path) });
    await expect(row_of(deepest)).toContainText('Nivel 21');
    await expect(row_of(join(root, ...numbered.slice(0, 6)))).not.toContainText('Nivel');
    await page.emulateMedia({ colorScheme: 'dark' });
  } finally {
    await rm(root, { recursive: true, force: true });
  }
});
