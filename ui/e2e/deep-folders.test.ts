// Deep and long folder names in the two trees of the page: the folder tree of the setup shows a 255-character
// name whole, over lines, and "Carpetas vacías" opened down a chain of thirty empty folders keeps every level
// inside the page area with its name readable, at both sizes in both themes.
import { mkdir, mkdtemp, realpath, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Locator, Page } from '@playwright/test';
import { allow, analysis_ms } from './bounds';
import { expect, test } from './devhost';
import { expect_accessible, hook, open_main_page, shoot, folder_box } from './journey';

const sizes = [[1280, 800], [780, 540]] as const;

/** A folder name of 255 characters with no separator. */
export const long_folder = 'CarpetaConUnNombreMuyLargoQueNoTieneSeparadores'.repeat(6).slice(0, 255);
/** The thirty levels of a chain of empty folders. */
export const chain = Array.from({ length: 30 }, (_, i) => `Carpeta_de_nivel_${String(i + 1).padStart(2, '0')}`);

/** In `root`: the long name, empty, and the chain of empty folders under "cadena". */
async function make_tree(root: string): Promise<void> {
  await mkdir(join(root, long_folder));
  await mkdir(join(root, 'cadena', ...chain), { recursive: true });
}

/** Runs `check` at both sizes in both themes, with a screenshot and the accessibility check of each. */
async function every_look(page: Page, name: string, check: (where: string) => Promise<void>): Promise<void> {
  for (const [width, height] of sizes) {
    await page.setViewportSize({ width, height });
    for (const scheme of ['dark', 'light'] as const) {
      await page.emulateMedia({ colorScheme: scheme });
      const where = `${name} at ${width}×${height}, ${scheme}`;
      await check(where);
      await shoot(page, `${name}-${width}x${height}-${scheme}`);
      await expect_accessible(page, where);
    }
  }
  await page.emulateMedia({ colorScheme: 'dark' });
}

/** What of `element` is cut: text past its own box or shown with "…", or a box past `frame` sideways. */
async function cut(element: Locator, frame: Locator): Promise<string[]> {
  return element.evaluate((e, f) => {
    const problems: string[] = [];
    const style = getComputedStyle(e);
    if (e.scrollWidth > e.clientWidth + 0.5) problems.push(`its text is wider than its box by ${e.scrollWidth - e.clientWidth} px`);
    if (style.textOverflow === 'ellipsis' && style.whiteSpace === 'nowrap') problems.push('it is cut to one line with "…"');
    const own = e.getBoundingClientRect();
    const outer = f!.getBoundingClientRect();
    if (own.left < outer.left - 0.5 || own.right > outer.right + 0.5) problems.push(`it stands at x ${own.left}–${own.right}, outside ${outer.left}–${outer.right}`);
    return problems;
  }, await frame.elementHandle());
}

test('a 255-character folder name in the setup tree, and a chain of thirty empty folders opened in "Carpetas vacías"', async ({ page, workspace }) => {
  test.setTimeout(300_000);
  const root = await realpath(await mkdtemp(join(tmpdir(), 'brenza-arbol-')));
  try {
    await make_tree(root);
    const devhost = await workspace.start();
    await open_main_page(page, devhost);

    // The setup: the long name whole, over as many lines as it needs, inside the tree.
    await page.getByRole('button', { name: 'Preparar análisis' }).click();
    await hook(devhost, 'picker', [root]);
    await page.getByRole('button', { name: 'Añadir carpetas' }).click();
    const tree = page.getByRole('list', { name: 'Árbol de carpetas' });
    const check = folder_box(tree, join(root, long_folder));
    await expect(check).toBeVisible();
    const name = check.locator('xpath=..').locator('.tree-name');
    await expect(name).toHaveText(long_folder);
    await every_look(page, 'long-folder-name', async (where) => {
      await name.scrollIntoViewIfNeeded();
      expect(await cut(name, tree), where).toEqual([]);
      await expect(name, where).toBeInViewport({ ratio: 1 });
    });

    // "Carpetas vacías", every level of the chain opened.
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.getByRole('navigation', { name: 'Secciones' }).getByRole('button', { name: 'Carpetas vacías' }).click();
    await hook(devhost, 'picker', [root]);
    await page.getByRole('button', { name: 'Añadir carpetas' }).click();
    await page.getByRole('button', { name: 'Buscar carpetas vacías' }).click();
    const empty = page.getByRole('list', { name: 'Carpetas vacías encontradas' });
    await expect(empty).toBeVisible({ timeout: allow(analysis_ms) });
    // Each closed branch opened as a user does, one below the other.
    const closed = empty.locator('details.empty-branch:not([open]) > summary');
    for (let opened = 0; (await closed.count()) > 0; opened += 1) {
      expect(opened, 'more branches than folders').toBeLessThan(chain.length + 3);
      await closed.first().click();
    }
    const deepest = empty.locator('.empty-row', { has: page.getByText(chain[chain.length - 1]!, { exact: true }) });
    await expect(deepest).toBeVisible();
    // The depth of a level past the indented ones is said in its row.
    await expect(deepest).toContainText(/Nivel 3\d/);
    const main = page.locator('main');
    await every_look(page, 'deep-empty-folders', async (where) => {
      const overflow = await main.evaluate((e) => e.scrollWidth - e.clientWidth);
      expect(overflow, `${where}: the page area is wider inside than shown`).toBeLessThanOrEqual(0);
      // Every row inside the page area, each name on few lines and wide enough to be read.
      const rows = await empty.locator('.empty-row, .empty-branch > summary').evaluateAll((elements) => {
        const area = document.querySelector('main')!.getBoundingClientRect();
        return elements.map((row) => {
          const box = row.getBoundingClientRect();
          const name = row.querySelector('strong')!;
          const lines = name.getBoundingClientRect().height / parseFloat(getComputedStyle(name).lineHeight);
          return { name: name.textContent!.slice(0, 40), left: box.left, right: box.right, inside: box.left >= area.left - 0.5 && box.right <= area.right + 0.5, lines, width: name.getBoundingClientRect().width };
        });
      });
      expect(rows.length, where).toBeGreaterThanOrEqual(chain.length + 1);
      for (const row of rows) {
        expect(row.inside, `${where}: ${row.name} at x ${row.left}–${row.right}`).toBe(true);
        if (row.name.startsWith('Carpeta_de_nivel')) {
          expect(row.lines, `${where}: ${row.name} over ${row.lines} lines`).toBeLessThanOrEqual(2.5);
          expect(row.width, `${where}: ${row.name} ${row.width} px wide`).toBeGreaterThanOrEqual(140);
        }
      }
      const long = empty.locator('strong', { hasText: long_folder });
      expect(await cut(long, main), where).toEqual([]);
      await deepest.scrollIntoViewIfNeeded();
      await expect(deepest, where).toBeInViewport({ ratio: 1 });
    });
  } finally {
    await rm(root, { recursive: true, force: true });
  }
});
