// Long, accented names that two files share, as a user meets them in the similar-media pages: each pair of
// the lists shows its two whole names, broken at their separators, and their folders; a side of the photo
// comparison holds its whole name above the photo; and in the copy comparison the overlay's range lies
// under the picture so that its thumb stands under the line it moves. Measured by the boxes the page
// draws, at the usual and at the smallest window, with axe's best practices in both themes.
import { execFileSync } from 'node:child_process';
import { mkdir, mkdtemp, realpath, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Locator, Page } from '@playwright/test';
import { line_breaks, name_breaks_well, text_and_controls } from './boxes';
import { expect, test } from './devhost';
import { expect_accessible, incidents, open_main_page, scan_from_setup, shoot } from './journey';

const ffmpeg = (args: string[]) => execFileSync('ffmpeg', ['-v', 'error', '-y', ...args]);
const sizes = [[1280, 800], [1100, 700], [780, 540]] as const;

// Two folders of the same long, accented names; the pairs' names differ only near their end.
const trip = 'Vacaciones en Cádiz y Málaga con la familia Núñez';
const backup = 'Copia de seguridad del móvil de María José';
const long_name = (end: string) => `Atardecer_en_la_playa_de_la_Caleta_con_los_niños_y_los_abuelos_${end}`;

/** Two pairs of similar photos under one long name in two folders each, the pairs named alike. */
function make_photos(root: string): void {
  const picture = (source: string, out: string, extra: string[]) =>
    ffmpeg(['-f', 'lavfi', '-i', source, '-frames:v', '1', ...extra, join(root, out)]);
  picture('testsrc2=size=640x480', join(trip, long_name('primera_parte.jpg')), ['-q:v', '2']);
  picture('testsrc2=size=640x480', join(backup, long_name('primera_parte.jpg')), ['-vf', 'scale=320:240', '-q:v', '8']);
  picture('mandelbrot=size=480x360', join(trip, long_name('segunda_parte.png')), []);
  picture('mandelbrot=size=480x360', join(backup, long_name('segunda_parte.png')), ['-vf', 'scale=400:300']);
}

/** A melody and its MP3 under one long name in two folders. */
function make_sounds(root: string): void {
  const source = join(root, trip, 'canción_de_cuna_para_dormir_a_los_niños_versión_de_la_abuela_Mercedes.wav');
  ffmpeg(['-f', 'lavfi', '-i',
    "aevalsrc='0.4*sin(2*PI*t*(330+110*mod(floor(t*3),5)))+0.2*sin(4*PI*t*(330+110*mod(floor(t*3),5)))':s=44100:d=6", source]);
  ffmpeg(['-i', source, '-c:a', 'libmp3lame', '-b:a', '96k',
    join(root, backup, 'canción_de_cuna_para_dormir_a_los_niños_versión_de_la_abuela_Mercedes.mp3')]);
}

/** A test pattern of 32 s and its smaller re-encode under one long name in two folders. */
function make_videos(root: string): void {
  const source = join(root, trip, 'Cumpleaños_de_la_abuela_Mercedes_en_el_jardín_de_Sanlúcar_de_Barrameda.mp4');
  ffmpeg(['-f', 'lavfi', '-i', 'testsrc2=size=192x144:rate=25:duration=32,hue=h=t*20', '-c:v', 'libx264',
    '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', source]);
  ffmpeg(['-i', source, '-c:v', 'mpeg4', '-q:v', '6', '-s', '160x120',
    join(root, backup, 'Cumpleaños_de_la_abuela_Mercedes_en_el_jardín_de_Sanlúcar_de_Barrameda.avi')]);
}

async function folders(root: string): Promise<void> {
  for (const folder of [trip, backup]) await mkdir(join(root, folder), { recursive: true });
}

/** The line boxes of the element's text that reach outside `outer`'s box (its own by default). */
async function text_outside(element: Locator, outer?: string): Promise<string[]> {
  const frame = await element.evaluate((root, selector) => {
    const { left, top, right, bottom } = (selector ? root.closest(selector)! : root).getBoundingClientRect();
    return { left, top, right, bottom };
  }, outer);
  const { texts } = await text_and_controls(element);
  return texts
    .filter((box) => box.left < frame.left - 0.5 || box.right > frame.right + 0.5 || box.top < frame.top - 0.5 || box.bottom > frame.bottom + 0.5)
    .map((box) => `"${box.text}" at ${Math.round(box.left)}–${Math.round(box.right)} × ${Math.round(box.top)}–${Math.round(box.bottom)}`);
}

/** Every pair of the list shows each whole name, broken only at its separators and inside the card, and
 *  each folder, in view of the keyboard's reader as of the eye. */
async function pair_names_whole(page: Page, root: string, where: string): Promise<void> {
  const files = page.locator('.pair-file');
  await expect(files.first()).toBeVisible();
  for (const file of await files.all()) {
    const name = file.locator('strong');
    const text = (await name.textContent()) ?? '';
    expect(await text_outside(name, '.pair-file'), `${where}: ${text} cut`).toEqual([]);
    expect(await name.evaluate((element) => element.scrollWidth - element.clientWidth), `${where}: ${text} clipped`).toBeLessThanOrEqual(0);
    const { text: shown, breaks } = await line_breaks(name);
    expect(name_breaks_well(shown, breaks), `${where}: ${text}`).toEqual([]);
    const folder = file.locator('.pair-folder');
    await expect(folder, `${where}: the folder of ${text}`).toBeVisible();
    expect([join(root, trip), join(root, backup)]).toContain(await folder.textContent());
    expect(await text_outside(folder, '.pair-file'), `${where}: folder cut`).toEqual([]);
  }
}

/** The pair list at each size, in both themes: measured, checked by axe, and shot for a person to see. */
async function pair_list_everywhere(page: Page, root: string, name: string): Promise<void> {
  for (const [width, height] of sizes) {
    await page.setViewportSize({ width, height });
    await page.locator('.pair-list').scrollIntoViewIfNeeded();
    await pair_names_whole(page, root, `${name} ${width}`);
    for (const scheme of ['dark', 'light'] as const) {
      await page.emulateMedia({ colorScheme: scheme });
      await expect_accessible(page, `${name} ${width}, ${scheme}`);
      await shoot(page, `${name}-${width}-${scheme}`);
    }
    await page.emulateMedia({ colorScheme: 'dark' });
  }
  await page.setViewportSize({ width: 1230, height: 900 });
}

test('similar photos under long names: whole names in the list, and above each photo', async ({ page, workspace }) => {
  test.setTimeout(240_000);
  const tree = await realpath(await mkdtemp(join(tmpdir(), 'brenza-nombres-largos-')));
  try {
    const root = join(tree, 'Fotos del verano');
    await folders(root);
    make_photos(root);
    const devhost = await workspace.start();
    await open_main_page(page, devhost);
    await scan_from_setup(page, devhost, root, 'Fotos similares');
    await expect(page.locator('.pair-card')).toHaveCount(2);
    await pair_list_everywhere(page, root, 'names-photo-pairs');

    for (const card of await page.locator('.pair-card').all()) {
      await card.getByRole('button', { name: 'Comparar fotos' }).click();
      const dialog = page.getByRole('dialog', { name: 'Comparar fotos' });
      for (const image of await dialog.locator('.photo-frame img').all()) {
        await expect.poll(() => image.evaluate((element) => (element as HTMLImageElement).naturalWidth)).toBeGreaterThan(0);
      }
      for (const [width, height] of sizes) {
        await page.setViewportSize({ width, height });
        for (const side of await dialog.locator('.pair-side').all()) {
          const heading = side.locator('h3');
          const text = (await heading.textContent()) ?? '';
          // Every line of the name within the heading's box, and none under the photo's frame.
          expect(await text_outside(heading), `${width}: ${text}`).toEqual([]);
          const photo = (await side.locator('.photo-frame').boundingBox())!;
          const bottom = await heading.evaluate((element) => element.getBoundingClientRect().bottom);
          expect(bottom, `${width}: ${text} runs under the photo`).toBeLessThanOrEqual(photo.y + 0.5);
          const { text: shown, breaks } = await line_breaks(heading.locator('.file-name'));
          expect(name_breaks_well(shown, breaks), `${width}: ${text}`).toEqual([]);
        }
        for (const scheme of ['dark', 'light'] as const) {
          await page.emulateMedia({ colorScheme: scheme });
          await expect_accessible(page, `photo comparison ${width}, ${scheme}`);
          await shoot(page, `names-photo-dialog-${width}-${scheme}`);
        }
        await page.emulateMedia({ colorScheme: 'dark' });
      }
      await page.setViewportSize({ width: 1230, height: 900 });
      await dialog.getByRole('button', { name: 'Cerrar', exact: true }).click();
      await expect(dialog).toHaveCount(0);
    }
  } finally {
    await rm(tree, { recursive: true, force: true });
  }
});

test('similar audio and video under long names: whole names and folders in the list', async ({ page, workspace }) => {
  test.setTimeout(300_000);
  const tree = await realpath(await mkdtemp(join(tmpdir(), 'brenza-nombres-largos-')));
  try {
    const sounds = join(tree, 'Audios de casa');
    const videos = join(tree, 'Vídeos de casa');
    await folders(sounds);
    await folders(videos);
    make_sounds(sounds);
    make_videos(videos);
    const devhost = await workspace.start();
    await open_main_page(page, devhost);
    await scan_from_setup(page, devhost, sounds, 'Audios similares', 2);
    expect(await incidents(page)).toEqual([]);
    await expect(page.locator('.pair-card')).toHaveCount(1);
    await pair_list_everywhere(page, sounds, 'names-audio-pairs');
    await scan_from_setup(page, devhost, videos, 'Vídeos similares', 2);
    expect(await incidents(page)).toEqual([]);
    await expect(page.locator('.pair-card')).toHaveCount(1);
    await pair_list_everywhere(page, videos, 'names-video-pairs');
  } finally {
    await rm(tree, { recursive: true, force: true });
  }
});

test('overlay of two copies: the thumb stands under the division at every value', async ({ page, workspace }) => {
  test.setTimeout(180_000);
  const tree = await realpath(await mkdtemp(join(tmpdir(), 'brenza-superponer-')));
  try {
    const root = join(tree, 'Imágenes');
    await folders(root);
    const photo = join(root, trip, long_name('original.jpg'));
    ffmpeg(['-f', 'lavfi', '-i', 'testsrc2=size=800x600', '-frames:v', '1', '-q:v', '3', photo]);
    ffmpeg(['-i', photo, '-c', 'copy', join(root, backup, long_name('original.jpg'))]);
    const devhost = await workspace.start();
    await open_main_page(page, devhost);
    await scan_from_setup(page, devhost, root);
    await page.getByRole('button', { name: 'Comparar copias' }).first().click();
    const compare = page.getByRole('dialog');
    await expect(compare.getByText('Contenido idéntico, verificado byte a byte.')).toBeVisible();
    await compare.getByRole('button', { name: 'Superponer imágenes' }).click();
    for (const name of ['Primera copia', 'Segunda copia']) {
      await expect.poll(() => compare.getByRole('img', { name }).evaluate((element) => (element as HTMLImageElement).naturalWidth)).toBeGreaterThan(0);
    }
    const range = compare.getByRole('slider', { name: 'Desplazar la división entre copias' });
    for (const [width, height] of [[1280, 800], [780, 540]] as const) {
      await page.setViewportSize({ width, height });
      for (const split of [0, 10, 50, 90, 100]) {
        await range.fill(String(split));
        await range.scrollIntoViewIfNeeded();
        const line = (await compare.locator('.overlay-divider').boundingBox())!;
        const thumb = await thumb_centre(range);
        expect(Math.abs(thumb - (line.x + line.width / 2)), `${width}, ${split}: thumb ${thumb}, line ${line.x}`).toBeLessThan(3);
      }
      const picture = (await compare.locator('.overlay-picture').boundingBox())!;
      const below = (await range.boundingBox())!;
      expect(below.y, `${width}: the range under the picture`).toBeGreaterThanOrEqual(picture.y + picture.height - 0.5);
      const sideways = await compare.locator('.comparison-body').evaluate((body) => body.scrollWidth - body.clientWidth);
      expect(sideways, `${width}: the dialog scrolls sideways`).toBeLessThanOrEqual(0);
      for (const scheme of ['dark', 'light'] as const) {
        await page.emulateMedia({ colorScheme: scheme });
        await expect_accessible(page, `overlay ${width}, ${scheme}`);
        await shoot(page, `names-overlay-${width}-${scheme}`);
      }
      await page.emulateMedia({ colorScheme: 'dark' });
    }
  } finally {
    await rm(tree, { recursive: true, force: true });
  }
});

/** Where the centre of a range's thumb stands, from the range's content box, its value and its thumb's
 *  width (`--overlay-thumb`; a native thumb is taken as 16 px): the centre travels from half a thumb after
 *  the track's start to half a thumb before its end. */
function thumb_centre(range: Locator): Promise<number> {
  return range.evaluate((element) => {
    const input = element as HTMLInputElement;
    const style = getComputedStyle(input);
    const thumb = parseFloat(style.getPropertyValue('--overlay-thumb')) || 16;
    const box = input.getBoundingClientRect();
    const left = box.left + parseFloat(style.borderLeftWidth) + parseFloat(style.paddingLeft);
    const width = input.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
    const share = (Number(input.value) - Number(input.min)) / (Number(input.max) - Number(input.min));
    return left + thumb / 2 + share * (width - thumb);
  });
}
