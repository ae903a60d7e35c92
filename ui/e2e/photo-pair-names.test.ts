// Two similar photos under the same name in two folders, as copies usually are: the two frames of the
// comparison are told apart by their folders, axe finds no duplicate region, and the main action looks
// disabled until a photo is chosen, in both themes and in the smallest window.
import { execFileSync } from 'node:child_process';
import { mkdir, mkdtemp, realpath, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { saturation, seen_colours } from './boxes';
import { expect, test } from './devhost';
import { expect_accessible, open_main_page, scan_from_setup, themes } from './journey';

test('similar photos of the same name: each frame names its folder', async ({ page, workspace }) => {
  test.setTimeout(180_000);
  const tree = await realpath(await mkdtemp(join(tmpdir(), 'brenza-mismo-nombre-')));
  try {
    const root = join(tree, 'fotos');
    for (const folder of ['viaje', 'copia']) await mkdir(join(root, folder), { recursive: true });
    const picture = (out: string, extra: string[]) =>
      execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'testsrc2=size=640x480', '-frames:v', '1', ...extra, '-y', out]);
    picture(join(root, 'viaje', 'IMG_1037.png'), []);
    picture(join(root, 'copia', 'IMG_1037.png'), ['-vf', 'scale=320:240']);
    const devhost = await workspace.start();
    await open_main_page(page, devhost);
    await scan_from_setup(page, devhost, root, 'Fotos similares');

    await page.locator('.pair-card').getByRole('button', { name: 'Comparar fotos' }).click();
    const dialog = page.getByRole('dialog', { name: 'Comparar fotos' });
    const frames = dialog.getByRole('region', { name: /^Vista de IMG_1037\.png/ });
    await expect(frames).toHaveCount(2);
    const names = await Promise.all((await frames.all()).map((frame) => frame.getAttribute('aria-label')));
    expect(names.sort()).toEqual([`Vista de IMG_1037.png, ${join(root, 'copia')}`, `Vista de IMG_1037.png, ${join(root, 'viaje')}`]);
    for (const frame of await frames.all()) {
      await expect.poll(() => frame.getByRole('img').evaluate((image) => (image as HTMLImageElement).naturalWidth)).toBeGreaterThan(0);
    }

    const review = dialog.getByRole('button', { name: 'Revisar envío a cuarentena' });
    await expect(review).toBeDisabled();
    for (const [width, height] of [[1280, 800], [780, 540]] as const) {
      await page.setViewportSize({ width, height });
      for (const scheme of ['dark', 'light'] as const) {
        await page.emulateMedia({ colorScheme: scheme });
        const seen = await seen_colours(review);
        expect(saturation(seen.background), `${scheme}: a disabled main action without its colour`).toBeLessThan(20);
        expect(seen.contrast, `${scheme}: its text readable`).toBeGreaterThanOrEqual(4.5);
        await expect_accessible(page, `photo comparison ${width}, ${scheme}`);
      }
      await page.emulateMedia({ colorScheme: 'dark' });
      await themes(page, `photo-same-name-${width}`, false);
    }
  } finally {
    await rm(tree, { recursive: true, force: true });
  }
});
