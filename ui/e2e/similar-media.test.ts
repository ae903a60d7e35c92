// Similar recordings as a user meets them, through the loopback host: a video analysis from the video page
// and an audio analysis from the audio page, each over a recording, its re-encode and an unrelated one made
// by the test. A pair is opened, a clip of each member is played, the clip row is walked, one file is kept
// and the other moved to the quarantine; the disk is read after the move. The main action looks disabled,
// in both themes, until a file is kept.
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdir, mkdtemp, readdir, realpath, rm, stat } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Locator, Page } from '@playwright/test';
import { looks_disabled, looks_enabled } from './boxes';
import { allow, analysis_ms, file_action_ms } from './bounds';
import { expect, preparation_wait, test, type Devhost, type Workspace } from './devhost';
import { narrow, open_main_page, scan_from_setup, shoot, skip_on_ram_disk, themes } from './journey';

const ffmpeg = (args: string[]) => execFileSync('ffmpeg', ['-v', 'error', '-y', ...args]);

/** A test pattern of 32 s whose colours turn slowly, the same re-encoded smaller in another container, and
 *  a fractal of 5 s. */
function make_videos(folder: string): { source: string; copy: string } {
  const source = join(folder, 'patron.mp4');
  const copy = join(folder, 'copias', 'patron-recodificado.avi');
  ffmpeg(['-f', 'lavfi', '-i', 'testsrc2=size=192x144:rate=25:duration=32,hue=h=t*20', '-c:v', 'libx264',
    '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', source]);
  ffmpeg(['-i', source, '-c:v', 'mpeg4', '-q:v', '6', '-s', '160x120', copy]);
  ffmpeg(['-f', 'lavfi', '-i', 'mandelbrot=size=192x144:rate=25,trim=duration=5', '-c:v', 'libx264', '-preset',
    'ultrafast', join(folder, 'fractal.mp4')]);
  return { source, copy };
}

/** A melody of 6 s, the same as MP3, and another melody. */
function make_sounds(folder: string): { source: string; copy: string } {
  const source = join(folder, 'melodia.wav');
  const copy = join(folder, 'copias', 'melodia.mp3');
  ffmpeg(['-f', 'lavfi', '-i',
    "aevalsrc='0.4*sin(2*PI*t*(330+110*mod(floor(t*3),5)))+0.2*sin(4*PI*t*(330+110*mod(floor(t*3),5)))':s=44100:d=6",
    source]);
  ffmpeg(['-i', source, '-c:a', 'libmp3lame', '-b:a', '96k', copy]);
  ffmpeg(['-f', 'lavfi', '-i', "aevalsrc='0.4*sin(2*PI*t*(1500-170*mod(floor(t*5),4)))+0.1*sin(7*PI*t*900)':s=44100:d=6",
    join(folder, 'otra.wav')]);
  return { source, copy };
}

/** Waits until the clip of a pair's side is prepared and its player has the clip's metadata, and returns the
 *  clip's length in seconds. The host prepares each clip on demand within its own bound (`wait`, from
 *  `clip_wait`); a failure it reports instead ends the wait with its text. */
async function clip_length(side: Locator, wait: number): Promise<number> {
  await expect(side.locator('.clip-preparing')).toHaveCount(0, { timeout: wait });
  await expect(side.getByRole('alert')).toHaveCount(0);
  const player = side.locator('video, audio');
  await expect.poll(() => player.evaluate((element: HTMLMediaElement) => element.readyState), { timeout: wait })
    .toBeGreaterThanOrEqual(1);
  return player.evaluate((element: HTMLMediaElement) => element.duration);
}

/** How long one round of clips may take: both sides' clips are prepared at once, each within the host's
 *  bound. */
const clip_wait = (devhost: Devhost): number => preparation_wait(devhost.limits.clip);

/** Starts the player, muted (no sound device in the test), and waits until it plays. */
async function play(player: Locator): Promise<void> {
  await player.evaluate(async (element: HTMLMediaElement) => {
    element.muted = true;
    await element.play();
  });
  await expect.poll(() => player.evaluate((element: HTMLMediaElement) => element.paused)).toBe(false);
}

const paused = (player: Locator) => player.evaluate((element: HTMLMediaElement) => element.paused);

/** Keeps the source, reviews and moves the copy; checks the success text and the disk. */
async function keep_and_move(
  page: Page,
  dialog: Locator,
  files: { source: string; copy: string },
  store: string,
  name: string,
) {
  const source_side = dialog.getByRole('region', { name: files.source.split('/').pop()! });
  const go_on = dialog.getByRole('button', { name: 'Revisar envío a cuarentena' });
  await looks_disabled(page, go_on, `${name} before a file is kept`);
  await source_side.getByRole('button', { name: 'Conservar este archivo' }).click();
  await expect(source_side.getByRole('button', { name: 'Elegido para conservar' })).toHaveAttribute('aria-pressed', 'true');
  await looks_enabled(page, go_on, name);
  await go_on.click();
  const review = dialog.getByRole('region', { name: 'Confirmación de cuarentena' });
  await expect(review).toContainText(files.source);
  await expect(review).toContainText(files.copy);
  const players = dialog.locator('video, audio');
  expect(await paused(players.first())).toBe(true);
  expect(await paused(players.last())).toBe(true);
  await expect(dialog.getByRole('button', { name: 'Siguiente' })).toBeDisabled();
  await shoot(page, `${name}-review`);
  await narrow(page, `${name}-review-narrow`, review);
  const size = (await stat(files.copy)).size;
  await dialog.getByRole('button', { name: 'Mover a cuarentena' }).click();
  await expect(dialog).toHaveCount(0, { timeout: allow(file_action_ms) });
  await expect(page.getByText(`${files.copy.split('/').pop()!} se guardó en cuarentena.`)).toBeVisible({ timeout: allow(file_action_ms) });
  await shoot(page, `${name}-moved`);
  expect(existsSync(files.copy)).toBe(false);
  expect(existsSync(files.source)).toBe(true);
  const held = await readdir(store);
  expect(held).toHaveLength(1);
  expect((await stat(join(store, held[0]!))).size).toBe(size);
}

/** Makes the recordings in `folder`, analyses them from the page `section` and opens their only pair. */
async function open_pair(
  page: Page,
  workspace: Workspace,
  folder: string,
  section: string,
  words: { noun: string; measure: string },
  make: (folder: string) => { source: string; copy: string },
) {
  await mkdir(join(folder, 'copias'), { recursive: true });
  const files = make(folder);
  const devhost = await workspace.start();
  await open_main_page(page, devhost);
  await scan_from_setup(page, devhost, folder, section, 2);
  const card = page.locator('.pair-card');
  await expect(card).toHaveCount(1, { timeout: allow(analysis_ms) });
  await expect(card).toContainText(words.measure);
  // The first clips are held back until the dialog has been seen preparing them.
  let release = (): void => undefined;
  const held = new Promise<void>((done) => (release = done));
  await page.route('**/ipc/media_clip', async (route) => {
    await held;
    await route.continue();
  });
  await card.getByRole('button', { name: 'Comparar ' + words.noun }).click();
  const dialog = page.getByRole('dialog', { name: 'Comparar ' + words.noun });
  const preparing = dialog.locator('.clip-preparing');
  await expect(preparing).toHaveCount(2);
  for (const side of await preparing.all()) {
    await expect(side.getByRole('status')).toHaveText('Preparando reproducción…');
    await expect(side.getByRole('progressbar')).toHaveAttribute('data-mode', 'search');
  }
  await themes(page, `${section === 'Audios similares' ? 'media-audio' : 'media-video'}-preparing`);
  await page.setViewportSize({ width: 780, height: 540 });
  await shoot(page, `${section === 'Audios similares' ? 'media-audio' : 'media-video'}-preparing-narrow`);
  await page.setViewportSize({ width: 1230, height: 900 });
  // From here on the route lets every clip through at once.
  release();
  return { files, dialog, devhost };
}

test('similar videos: clips of a pair, the clip row and a move to the quarantine', async ({ page, workspace }) => {
  await skip_on_ram_disk();
  test.setTimeout(240_000);
  const tree = await realpath(await mkdtemp(join(tmpdir(), 'brenza-videos-')));
  try {
    const words = { noun: 'vídeos', measure: 'similitud visual' };
    const { files, dialog, devhost } = await open_pair(page, workspace, join(tree, 'videos'), 'Vídeos similares', words, make_videos);
    // Three rounds of clips below, each within the host's bound, beside the rest of the journey.
    const wait = clip_wait(devhost);
    test.setTimeout(240_000 + 3 * wait);
    await expect(dialog.getByText('Tramo desde 0:00 · hasta 30 s')).toBeVisible();
    const first_side = dialog.getByRole('region', { name: 'patron.mp4' });
    const second_side = dialog.getByRole('region', { name: 'patron-recodificado.avi' });
    const first = first_side.locator('video');
    const second = second_side.locator('video');
    expect(await clip_length(first_side, wait)).toBeCloseTo(30, 0);
    expect(await clip_length(second_side, wait)).toBeCloseTo(30, 0);
    await expect(dialog.getByLabel('Reproductor de patron.mp4')).toHaveAttribute('preload', 'metadata');
    await expect(dialog.getByRole('button', { name: 'Conservar este archivo' }).first()).toBeEnabled();
    await expect(dialog.getByText('0:32 · MP4 · h264')).toBeVisible();

    // Playing one clip pauses the other.
    await play(first);
    await play(second);
    expect(await paused(first)).toBe(true);
    await themes(page, 'media-compare-video');

    // 32 s each: the last start is 31, so "Siguiente" reaches 0:30 and then stops.
    await dialog.getByRole('button', { name: 'Siguiente' }).click();
    await expect(dialog.getByText('Tramo desde 0:30 · hasta 30 s')).toBeVisible();
    expect(await clip_length(first_side, wait)).toBeCloseTo(2, 0);
    expect(await clip_length(second_side, wait)).toBeCloseTo(2, 0);
    await expect(dialog.getByRole('button', { name: 'Siguiente' })).toBeDisabled();
    await dialog.getByLabel('Ir al segundo').fill('12');
    await dialog.getByRole('button', { name: 'Ir', exact: true }).click();
    await expect(dialog.getByText('Tramo desde 0:12 · hasta 30 s')).toBeVisible();
    expect(await clip_length(first_side, wait)).toBeCloseTo(20, 0);
    await play(first);

    await keep_and_move(page, dialog, files, join(workspace.data_folder, '.TarvikBrenza-Cuarentena', 'archivos'), 'media-compare-video');
    await expect(page.getByText('No hay parejas para revisar en esta categoría.')).toBeVisible();
  } finally {
    await rm(tree, { recursive: true, force: true });
  }
});

test('similar audio: clips of a pair, a jump and a move to the quarantine', async ({ page, workspace }) => {
  await skip_on_ram_disk();
  test.setTimeout(180_000);
  const tree = await realpath(await mkdtemp(join(tmpdir(), 'brenza-audios-')));
  try {
    const words = { noun: 'audios', measure: 'similitud acústica' };
    const { files, dialog, devhost } = await open_pair(page, workspace, join(tree, 'audios'), 'Audios similares', words, make_sounds);
    // Two rounds of clips below, each within the host's bound, beside the rest of the journey.
    const wait = clip_wait(devhost);
    test.setTimeout(180_000 + 2 * wait);
    const first_side = dialog.getByRole('region', { name: 'melodia.wav' });
    const second_side = dialog.getByRole('region', { name: 'melodia.mp3' });
    const first = first_side.locator('audio');
    const second = second_side.locator('audio');
    expect(await clip_length(first_side, wait)).toBeCloseTo(6, 0);
    expect(await clip_length(second_side, wait)).toBeCloseTo(6, 0);
    // 6 s each: every clip starts within the first 5 s.
    await expect(dialog.getByRole('button', { name: 'Siguiente' })).toBeDisabled();
    await expect(dialog.getByRole('button', { name: 'Anterior' })).toBeDisabled();
    await play(second);
    await play(first);
    expect(await paused(second)).toBe(true);
    await themes(page, 'media-compare-audio');

    await dialog.getByLabel('Ir al segundo').fill('100');
    await dialog.getByRole('button', { name: 'Ir', exact: true }).click();
    await expect(dialog.getByText('Tramo desde 0:05 · hasta 30 s')).toBeVisible();
    await expect(dialog.getByLabel('Ir al segundo')).toHaveValue('5');
    expect(await clip_length(first_side, wait)).toBeCloseTo(1, 0);
    expect(await clip_length(second_side, wait)).toBeCloseTo(1, 0);

    await keep_and_move(page, dialog, files, join(workspace.data_folder, '.TarvikBrenza-Cuarentena', 'archivos'), 'media-compare-audio');
  } finally {
    await rm(tree, { recursive: true, force: true });
  }
});
