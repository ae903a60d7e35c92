// Similar photos as a user meets them, through the loopback host: pictures made for the test are analysed
// from the photos page, a pair is opened, both photos load side by side, the larger one is kept and the
// other moved to the quarantine after the review; the disk, the quarantine and the pair list follow.
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdir, mkdtemp, readdir, realpath, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Locator } from '@playwright/test';
import { expect, test } from './devhost';
import { narrow, open_main_page, scan_from_setup, skip_on_ram_disk, themes } from './journey';

function picture(source: string, out: string, extra: string[] = []): void {
  execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', source, '-frames:v', '1', ...extra, '-y', out]);
}

/** Two pairs (a photo and its smaller, more compressed copy; a picture and its JPEG copy of the same size)
 *  and a picture like no other. */
function make_pictures(at: (name: string) => string): void {
  picture('testsrc2=size=640x480', at('playa.jpg'), ['-q:v', '2']);
  picture('testsrc2=size=640x480', at('playa-pequeña.jpg'), ['-vf', 'scale=320:240', '-q:v', '9']);
  picture('mandelbrot=size=480x360', at('fractal.png'));
  picture('mandelbrot=size=480x360', at('fractal-copia.jpg'), ['-q:v', '4']);
  picture('cellauto=size=400x300:rule=110', at('patron.png'));
}

/** Whether the element lies wholly inside the visible part of the scrolling area. */
async function within_scroll_area(element: Locator, area: Locator): Promise<boolean> {
  const inner = await element.boundingBox();
  const outer = await area.evaluate((scroller) => {
    const box = scroller.getBoundingClientRect();
    return { top: box.top + scroller.clientTop, bottom: box.top + scroller.clientTop + scroller.clientHeight };
  });
  return inner !== null && inner.y >= outer.top - 1 && inner.y + inner.height <= outer.bottom + 1;
}

test('similar photos: a pair compared side by side and the smaller photo moved to the quarantine', async ({
  page,
  workspace,
}) => {
  await skip_on_ram_disk();
  test.setTimeout(240_000);
  const tree = await realpath(await mkdtemp(join(tmpdir(), 'brenza-parecidas-')));
  try {
    const root = join(tree, 'fotos');
    await mkdir(root);
    const at = (name: string) => join(root, name);
    make_pictures(at);
    const devhost = await workspace.start();
    await open_main_page(page, devhost);
    await scan_from_setup(page, devhost, root, 'Fotos similares');

    const pairs = page.locator('.similar-pairs');
    await expect(pairs.getByRole('heading', { name: 'Parejas para comparar' })).toBeVisible();
    await expect(
      pairs.getByText('El porcentaje indica la similitud visual estimada. Abre cada pareja para revisar los archivos y elegir cuál conservar.'),
    ).toBeVisible();
    const classes = pairs.getByRole('group', { name: 'Tipo de resultado' });
    await expect(classes.getByRole('button', { name: 'Fotos personales · 2' })).toHaveAttribute('aria-pressed', 'true');
    const cards = pairs.locator('.pair-card');
    await expect(cards).toHaveCount(2);
    const beach = cards.filter({ hasText: 'playa.jpg' });
    await expect(beach).toContainText('playa-pequeña.jpg');
    await expect(beach).toContainText('640 × 480 px');
    await expect(beach).toContainText('320 × 240 px');
    await expect(beach.locator('.tag')).toHaveText(/^\d+% de similitud visual$/);
    await expect(cards.filter({ hasText: 'patron.png' })).toHaveCount(0);
    await pairs.getByRole('heading', { name: 'Parejas para comparar' }).scrollIntoViewIfNeeded();
    await themes(page, 'similar-photos');

    // The pair side by side: both photos load, the larger is tagged; a photo can then be kept.
    await beach.getByRole('button', { name: 'Comparar fotos' }).click();
    const dialog = page.getByRole('dialog', { name: 'Comparar fotos' });
    await expect(dialog.getByRole('button', { name: 'Cerrar comparación' })).toBeFocused();
    const side = (name: string) => dialog.locator('.pair-side').filter({ has: page.getByRole('heading', { name }) });
    const big = side('playa.jpg Mayor resolución');
    const small = side('playa-pequeña.jpg');
    for (const [pane, width] of [[big, 640], [small, 320]] as const) {
      const image = pane.getByRole('region', { name: /^Vista de / }).getByRole('img');
      await expect.poll(() => image.evaluate((element) => (element as HTMLImageElement).naturalWidth)).toBe(width);
    }
    await expect(small.locator('.tag')).toHaveCount(0);
    await expect(big.locator('.meta-line')).toContainText('640 × 480 px · JPEG · ');
    await expect(big.getByRole('button', { name: 'Conservar esta foto' })).toBeEnabled();

    // A zoom of 200 % doubles the photo in a frame that now scrolls; the other frame follows it.
    const frames = dialog.locator('.photo-frame');
    const width_before = await big.getByRole('img').evaluate((element) => element.getBoundingClientRect().width);
    await dialog.getByLabel('Zoom').fill('200');
    await expect(dialog.getByText('200%')).toBeVisible();
    await expect
      .poll(() => big.getByRole('img').evaluate((element) => element.getBoundingClientRect().width))
      .toBeCloseTo(width_before * 2, 0);
    await frames.first().evaluate((element) => element.scrollTo(element.scrollWidth, element.scrollHeight));
    await expect.poll(() => frames.last().evaluate((element) => element.scrollLeft)).toBeGreaterThan(0);
    await themes(page, 'photo-dialog');
    await dialog.getByLabel('Zoom').fill('100');

    await big.getByRole('button', { name: 'Conservar esta foto' }).click();
    await expect(big.getByRole('button', { name: 'Elegida para conservar' })).toHaveAttribute('aria-pressed', 'true');
    await dialog.getByRole('button', { name: 'Revisar envío a cuarentena' }).click();
    const review = dialog.getByRole('region', { name: 'Confirmación de cuarentena' });
    await expect(review).toContainText(`Conservar${at('playa.jpg')}`);
    await expect(review).toContainText(`Mover a cuarentena${at('playa-pequeña.jpg')}`);
    await expect(big.getByRole('button', { name: 'Elegida para conservar' })).toBeDisabled();
    await themes(page, 'photo-dialog-review');
    await narrow(page, 'photo-dialog-review-narrow', review);

    // Escape with nothing in flight closes the comparison; the pair opens anew, from the start.
    await page.keyboard.press('Escape');
    await expect(dialog).toHaveCount(0);
    // In the smallest window, each time the review opens it comes into view in the dialog's scrolling body.
    await page.setViewportSize({ width: 780, height: 540 });
    await beach.getByRole('button', { name: 'Comparar fotos' }).click();
    await expect(dialog.getByRole('region', { name: 'Confirmación de cuarentena' })).toHaveCount(0);
    await expect(big.getByRole('button', { name: 'Conservar esta foto' })).toBeEnabled();
    await big.getByRole('button', { name: 'Conservar esta foto' }).click();
    const body = dialog.locator('.comparison-body');
    for (let round = 0; round < 2; round += 1) {
      await body.evaluate((element) => element.scrollTo(0, 0));
      await dialog.getByRole('button', { name: 'Revisar envío a cuarentena' }).click();
      await expect(review).toBeVisible();
      await expect(review).toBeInViewport({ ratio: 1 });
      await expect.poll(() => within_scroll_area(review, body)).toBe(true);
      if (round === 0) {
        await themes(page, 'photo-dialog-review-opened-narrow');
        await dialog.getByRole('button', { name: 'Volver a comparar' }).click();
        await expect(review).toHaveCount(0);
      }
    }
    await dialog.getByRole('button', { name: 'Mover a cuarentena' }).click();

    await expect(dialog).toHaveCount(0);
    await page.setViewportSize({ width: 1230, height: 900 });
    await expect(pairs.getByRole('status').filter({ hasText: 'playa-pequeña.jpg se guardó en cuarentena.' })).toBeVisible();
    expect(existsSync(at('playa-pequeña.jpg'))).toBe(false);
    expect(existsSync(at('playa.jpg'))).toBe(true);
    const store = join(workspace.data_folder, '.TarvikBrenza-Cuarentena', 'archivos');
    expect(await readdir(store)).toHaveLength(1);
    await expect(cards).toHaveCount(1);
    await expect(cards.filter({ hasText: 'playa' })).toHaveCount(0);
    await expect(classes.getByRole('button', { name: 'Fotos personales · 1' })).toBeVisible();
    await pairs.getByRole('heading', { name: 'Parejas para comparar' }).scrollIntoViewIfNeeded();
    await themes(page, 'similar-photos-moved');

    // The quarantine lists the photo where it came from.
    await pairs.getByRole('button', { name: 'Ver cuarentena' }).click();
    await expect(page.getByRole('heading', { level: 1, name: 'Cuarentena' })).toBeVisible();
    await expect(page.getByText(at('playa-pequeña.jpg'))).toBeVisible();
  } finally {
    await rm(tree, { recursive: true, force: true });
  }
});
