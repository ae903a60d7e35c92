// The cards and thumbnails of the exact results and the copy comparison, measured as they are drawn: a
// large photo stays inside its thumbnail box, no control of a card covers its text at any width, a disabled
// main action looks disabled in both themes, the overlay's controls show their state, and a long name
// breaks at its separators and never inside its extension.
import { execFileSync } from 'node:child_process';
import { copyFile, mkdir, mkdtemp, realpath, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from '@playwright/test';
import { line_breaks, looks_disabled, looks_enabled, name_breaks_well, overlaps, text_and_controls } from './boxes';
import { expect, test } from './devhost';
import { open_main_page, scan_from_setup, themes } from './journey';

const invoice = 'factura_10_proveedor_principal_enero.pdf';

/** A 1600 × 1200 photo and a long-named invoice, each copied in two folders. */
async function make_library(root: string): Promise<void> {
  for (const folder of ['fotos', 'respaldo', 'oficina/2023', 'oficina/2024']) await mkdir(join(root, folder), { recursive: true });
  execFileSync('ffmpeg', [
    ...['-v', 'error', '-f', 'lavfi', '-i', 'testsrc2=size=1600x1200', '-frames:v', '1'],
    ...['-vf', 'noise=alls=12:allf=u', '-q:v', '3', '-y', join(root, 'fotos/IMG_1037.jpg')],
  ]);
  await copyFile(join(root, 'fotos/IMG_1037.jpg'), join(root, 'respaldo/IMG_1037.jpg'));
  const bytes = Buffer.alloc(64 * 1024, 7);
  for (const year of ['2023', '2024']) await writeFile(join(root, 'oficina', year, invoice), bytes);
}

/** The colour a custom property of the page's current theme stands for, as the browser computes it. */
const colour_of = (page: Page, variable: string) =>
  page.evaluate((name) => {
    const probe = document.createElement('span');
    probe.style.color = `var(${name})`;
    document.body.append(probe);
    const colour = getComputedStyle(probe).color;
    probe.remove();
    return colour;
  }, variable);

test('results cards, thumbnails and the copy comparison, measured at every width', async ({ page, workspace }) => {
  test.setTimeout(240_000);
  const tree = await realpath(await mkdtemp(join(tmpdir(), 'brenza-tarjetas-')));
  try {
    const root = join(tree, 'Documentos de la oficina');
    await make_library(root);
    const devhost = await workspace.start();
    await open_main_page(page, devhost);
    await scan_from_setup(page, devhost, root);
    const results = page.locator('.exact-results');
    const rows = results.locator('.result-file');
    await expect(rows).toHaveCount(4);
    const layout = results.getByLabel('Vista de resultados');

    // Thumbnails: the photo is drawn inside its box and nothing of the row lies under it. The host reads no
    // more than a thumbnail's bound for each (1 MiB), a page step; the picture is measured once decoded.
    await layout.selectOption('thumbs');
    const pictures = results.locator('.result-thumbnail img');
    await expect(pictures).toHaveCount(2);
    for (const picture of await pictures.all()) {
      const width = await picture.evaluate(async (image: HTMLImageElement) => {
        await image.decode();
        return image.naturalWidth;
      });
      expect(width).toBe(1600);
    }
    for (const [width, height] of [[1280, 800], [780, 540]] as const) {
      await page.setViewportSize({ width, height });
      for (const row of await rows.all()) {
        const box = await row.locator('.result-thumbnail').evaluate((element) => element.getBoundingClientRect().toJSON());
        const { texts, controls } = await text_and_controls(row);
        for (const image of controls.filter((control) => control.name === 'IMG')) {
          expect(image.top, `${width}: picture above its box`).toBeGreaterThanOrEqual(box.top - 0.5);
          expect(image.bottom, `${width}: picture below its box`).toBeLessThanOrEqual(box.bottom + 0.5);
          expect(image.right, `${width}: picture past its box`).toBeLessThanOrEqual(box.right + 0.5);
        }
        for (const other of [...texts, ...controls.filter((control) => control.name !== 'IMG')]) {
          expect(overlaps(box, other), `${width}: ${JSON.stringify(other)} under the thumbnail`).toBe(false);
        }
      }
      await rows.first().scrollIntoViewIfNeeded();
      await themes(page, `results-thumbs-${width}`, width === 780);
    }

    // Cards: the name, path and date keep a full line; the controls have a line of their own.
    await layout.selectOption('cards');
    for (const [width, height] of [[780, 540], [1100, 700], [1280, 800]] as const) {
      await page.setViewportSize({ width, height });
      for (const row of await rows.all()) {
        const { texts, controls } = await text_and_controls(row);
        expect(controls.length).toBeGreaterThanOrEqual(4);
        for (const control of controls) {
          for (const text of texts) {
            expect(overlaps(control, text), `${width}: ${control.name} over "${text.text}"`).toBe(false);
          }
        }
        const [card, column] = await Promise.all(
          [row, row.locator('.result-file-text')].map((element) => element.evaluate((e) => e.getBoundingClientRect().width)),
        );
        expect(column!, `${width}: text column of a card ${card} px wide`).toBeGreaterThan(card! * 0.7);
      }
      await rows.first().scrollIntoViewIfNeeded();
      await themes(page, `results-cards-${width}`, width !== 1280);
    }

    // The comparison of the photos: the main action is disabled until a copy is chosen, and looks it.
    await page.setViewportSize({ width: 1280, height: 800 });
    await layout.selectOption('groups');
    const photos = results.locator('.group-result').filter({ hasText: 'IMG_1037.jpg' });
    await photos.getByRole('button', { name: 'Comparar copias' }).click();
    const compare = page.getByRole('dialog', { name: 'Comparar copias' });
    await expect(compare.getByRole('status')).toHaveText('Contenido idéntico, verificado byte a byte.');
    const review = compare.getByRole('button', { name: 'Revisar envío de la otra copia' });
    await looks_disabled(page, review, 'copy comparison');

    // The overlay: its toggle shows when it is open, and the division's range takes the accent.
    const toggle = compare.getByRole('button', { name: 'Superponer imágenes' });
    const look = () =>
      toggle.evaluate((element) => {
        const style = getComputedStyle(element);
        return `${style.backgroundColor} ${style.borderTopColor}`;
      });
    const closed = `${await colour_of(page, '--surface')} ${await colour_of(page, '--edge')}`;
    const open = `${await colour_of(page, '--selected')} ${await colour_of(page, '--accent')}`;
    await expect(toggle).toHaveAttribute('aria-expanded', 'false');
    await expect.poll(look).toBe(closed);
    await toggle.click();
    await expect(toggle).toHaveAttribute('aria-expanded', 'true');
    await page.mouse.move(0, 0);
    await expect.poll(look).toBe(open);
    const range = compare.getByRole('slider', { name: 'Desplazar la división entre copias' });
    for (const scheme of ['dark', 'light'] as const) {
      await page.emulateMedia({ colorScheme: scheme });
      expect(await range.evaluate((element) => getComputedStyle(element).accentColor), scheme).toBe(await colour_of(page, '--accent'));
    }
    await page.emulateMedia({ colorScheme: 'dark' });
    await range.scrollIntoViewIfNeeded();
    await themes(page, 'compare-overlay-open');
    await page.setViewportSize({ width: 780, height: 540 });
    await range.scrollIntoViewIfNeeded();
    const sideways = () => compare.locator('.comparison-body').evaluate((body) => body.scrollWidth - body.clientWidth);
    await expect.poll(sideways, 'the dialog never scrolls sideways').toBeLessThanOrEqual(0);
    await themes(page, 'compare-overlay-open-780');
    await toggle.click();
    await expect(toggle).toHaveAttribute('aria-expanded', 'false');
    await page.mouse.move(0, 0);
    await expect.poll(look).toBe(closed);
    await compare.getByRole('button', { name: 'Conservar esta copia' }).first().click();
    await looks_enabled(page, review, 'copy comparison');
    await page.keyboard.press('Escape');
    await expect(compare).toHaveCount(0);

    // The invoices in the smallest window: the long name breaks at its separators, with its extension.
    const invoices = results.locator('.group-result').filter({ hasText: invoice });
    await invoices.getByRole('button', { name: 'Comparar copias' }).click();
    await expect(compare.getByRole('status')).toHaveText('Contenido idéntico, verificado byte a byte.');
    const names = [...(await compare.locator('.preview-pane h3 [id$="-name"]').all()), ...(await compare.locator('.preview-metadata .path-text').all())];
    expect(names).toHaveLength(4);
    let broken = 0;
    for (const name of names) {
      const { text, breaks } = await line_breaks(name);
      expect(name_breaks_well(text, breaks), text).toEqual([]);
      broken += breaks.length;
    }
    expect(broken, 'the paths are longer than a line').toBeGreaterThan(0);
    await themes(page, 'compare-long-name-780');
  } finally {
    await rm(tree, { recursive: true, force: true });
  }
});
