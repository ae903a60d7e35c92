// Previews and the comparison of two copies through the loopback host, on files the test makes: a text,
// a PNG image, a PDF document of two pages, a WAV sound and a WebM video, each with an identical copy.
// Two copies are compared byte for byte, one is kept and the other goes to the trash from the dialog.
import { execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { existsSync } from 'node:fs';
import { mkdir, mkdtemp, readFile, realpath, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { crc32, deflateSync } from 'node:zlib';
import type { Locator } from '@playwright/test';
import { allow } from './bounds';
import { expect, preparation_wait, test } from './devhost';
import { open_main_page, scan_from_setup, skip_on_ram_disk, themes } from './journey';

/** A PNG of `width` × `height` RGB pixels given row by row. */
function make_png(width: number, height: number, pixels: Buffer): Buffer {
  const chunk = (type: string, data: Buffer) => {
    const length = Buffer.alloc(4);
    length.writeUInt32BE(data.length);
    const tagged = Buffer.concat([Buffer.from(type, 'latin1'), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(tagged));
    return Buffer.concat([length, tagged, crc]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8);
  // Each row starts with its filter byte (0, none).
  const rows = Buffer.concat(
    Array.from({ length: height }, (_, y) => Buffer.concat([Buffer.from([0]), pixels.subarray(y * width * 3, (y + 1) * width * 3)])),
  );
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(rows)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}
/** Two pixels, one red and one green. */
const png = make_png(2, 1, Buffer.from([255, 0, 0, 0, 255, 0]));
/** A photo-sized picture of noise, which does not compress: well above the host's 1 MiB for thumbnails. */
const big_png = make_png(800, 600, randomBytes(800 * 600 * 3));

/** A PDF of `pages` empty A7 pages, with a correct cross-reference table. */
function pdf(pages: number): Buffer {
  const kids = Array.from({ length: pages }, (_, i) => `${3 + i} 0 R`).join(' ');
  const objects = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    `<< /Type /Pages /Kids [${kids}] /Count ${pages} >>`,
    ...Array.from({ length: pages }, () => '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 210 298] >>'),
  ];
  let body = '%PDF-1.4\n';
  const offsets: number[] = [];
  objects.forEach((object, i) => {
    offsets.push(body.length);
    body += `${i + 1} 0 obj\n${object}\nendobj\n`;
  });
  const xref = body.length;
  body += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const offset of offsets) body += `${String(offset).padStart(10, '0')} 00000 n \n`;
  body += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(body, 'latin1');
}

/** One second of a 440 Hz tone, 8 kHz, 8-bit mono. */
function wav(): Buffer {
  const rate = 8000;
  const samples = Buffer.alloc(rate);
  for (let i = 0; i < rate; i += 1) samples[i] = 128 + Math.round(60 * Math.sin((2 * Math.PI * 440 * i) / rate));
  const header = Buffer.alloc(44);
  header.write('RIFF', 0);
  header.writeUInt32LE(36 + samples.length, 4);
  header.write('WAVEfmt ', 8);
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20);
  header.writeUInt16LE(1, 22);
  header.writeUInt32LE(rate, 24);
  header.writeUInt32LE(rate, 28);
  header.writeUInt16LE(1, 32);
  header.writeUInt16LE(8, 34);
  header.write('data', 36);
  header.writeUInt32LE(samples.length, 40);
  return Buffer.concat([header, samples]);
}

async function make_files(root: string): Promise<(below: string) => string> {
  const at = (below: string) => join(root, below);
  for (const folder of ['a', 'b']) await mkdir(at(folder), { recursive: true });
  const video = at('a/clip.webm');
  execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'testsrc=duration=1:size=64x48:rate=10',
    '-c:v', 'libvpx', '-b:v', '100k', video]);
  const contents: [string, Buffer][] = [
    ['nota.txt', Buffer.from('Primera línea\nSegunda línea\n'.repeat(30))],
    ['punto.png', png],
    ['foto.png', big_png],
    ['doc.pdf', pdf(2)],
    ['tono.wav', wav()],
    ['clip.webm', await readFile(video)],
  ];
  for (const [name, content] of contents) {
    for (const folder of ['a', 'b']) await writeFile(at(`${folder}/${name}`), content);
  }
  return at;
}

/** Where an image's picture is drawn, inside its element's box (contained, centred), in window pixels. */
function drawn_picture(image: Locator) {
  return image.evaluate((element) => {
    const picture = element as HTMLImageElement;
    const box = picture.getBoundingClientRect();
    const scale = Math.min(box.width / picture.naturalWidth, box.height / picture.naturalHeight);
    const width = picture.naturalWidth * scale;
    return { left: box.left + (box.width - width) / 2, width, box_left: box.left, box_width: box.width };
  });
}

/** The "Formato" line of a preview pane. */
const format_of = (pane: Locator) => pane.locator('.preview-metadata div').filter({ hasText: 'Formato' }).locator('dd');

test('previews of text, image, PDF, sound and video, and a compared copy sent to the trash', async ({ page, workspace }) => {
  await skip_on_ram_disk();
  test.setTimeout(480_000);
  const tree = await realpath(await mkdtemp(join(tmpdir(), 'brenza-vistas-')));
  try {
    const at = await make_files(join(tree, 'biblioteca'));
    const devhost = await workspace.start();
    await open_main_page(page, devhost);
    await scan_from_setup(page, devhost, join(tree, 'biblioteca'));
    const results = page.locator('.exact-results');
    const cards = results.locator('.group-result');
    await expect(cards).toHaveCount(6);
    const group = (name: string) => cards.filter({ hasText: at(`a/${name}`) });
    const preview = page.getByRole('dialog', { name: 'Vista previa' });
    const open = async (name: string) => {
      await group(name).getByRole('button', { name: `Previsualizar ${name}` }).first().click();
      await expect(preview).toBeVisible();
      return preview.locator('.preview-pane');
    };
    const close = async () => {
      await preview.getByRole('button', { name: 'Cerrar', exact: true }).click();
      await expect(preview).toHaveCount(0);
    };

    // Thumbnails: asked for only of the images the host serves one of (1 MiB at most); the large photo
    // shows its icon without a request, and no request is refused.
    const thumbnails: { group: number; file: number }[] = [];
    const refused: string[] = [];
    page.on('request', (request) => {
      if (!request.url().endsWith('/ipc/preview_file')) return;
      const args = request.postDataJSON() as { group: number; file: number; thumbnail?: boolean };
      if (args.thumbnail) thumbnails.push({ group: args.group, file: args.file });
    });
    page.on('response', (response) => {
      if (response.url().endsWith('/ipc/preview_file') && !response.ok()) refused.push(`${response.status()}`);
    });
    const index_of = async (name: string) =>
      Number((await group(name).getByRole('heading', { name: /^Grupo / }).textContent())!.replace(/\D/g, '')) - 1;
    await results.getByLabel('Vista de resultados').selectOption('thumbs');
    for (const name of ['foto.png', 'punto.png']) await group(name).scrollIntoViewIfNeeded();
    await expect(group('punto.png').locator('.result-thumbnail img')).toHaveCount(2);
    await expect(group('foto.png').locator('.result-thumbnail img')).toHaveCount(0);
    await expect(group('foto.png').locator('.result-thumbnail svg')).toHaveCount(2);
    const small_group = await index_of('punto.png');
    expect(thumbnails.map((asked) => asked.group)).toEqual([small_group, small_group]);
    expect(refused).toEqual([]);
    await group('foto.png').scrollIntoViewIfNeeded();
    await themes(page, 'results-thumbnails');
    await results.getByLabel('Vista de resultados').selectOption('groups');

    // Text.
    let pane = await open('nota.txt');
    await expect(pane.locator('pre')).toContainText('Primera línea\nSegunda línea');
    await expect(format_of(pane)).toHaveText('Texto');
    await themes(page, 'preview-text');
    await close();

    // A PDF page, page by page: the host renders each page on demand, within its own bound.
    const page_wait = preparation_wait(devhost.limits.pdf_page);
    pane = await open('doc.pdf');
    await expect(pane.getByRole('img', { name: 'Vista previa de doc.pdf' })).toBeVisible({ timeout: allow(page_wait) });
    await expect(format_of(pane)).toHaveText('PDF');
    await expect(pane.getByText('Página 1 de 2')).toBeVisible();
    await expect(pane.getByRole('button', { name: 'Anterior' })).toBeDisabled();
    await pane.getByRole('button', { name: 'Siguiente' }).click();
    await expect(pane.getByText('Página 2 de 2')).toBeVisible({ timeout: allow(page_wait) });
    await expect(pane.getByRole('button', { name: 'Siguiente' })).toBeDisabled();
    await expect(pane.getByRole('img', { name: 'Vista previa de doc.pdf' })).toBeVisible({ timeout: allow(page_wait) });
    await themes(page, 'preview-pdf');
    await close();

    // Sound and video players load their metadata and tell the length.
    pane = await open('tono.wav');
    await expect(pane.locator('audio')).toHaveAttribute('preload', 'metadata');
    await expect(format_of(pane)).toHaveText('WAV · 0:01');
    await close();
    pane = await open('clip.webm');
    await expect(format_of(pane)).toHaveText('Vídeo WebM · 64 × 48 · 0:01');
    await themes(page, 'preview-video');
    await close();

    // Two images: compared byte for byte, laid over each other, one kept and the other sent to the trash.
    await group('punto.png').getByRole('button', { name: 'Comparar copias' }).click();
    const compare = page.getByRole('dialog', { name: 'Comparar copias' });
    await expect(compare.getByRole('status')).toHaveText('Contenido idéntico, verificado byte a byte.');
    const panes = compare.locator('.preview-pane');
    await expect(format_of(panes.first())).toHaveText('PNG · 2 × 1 px');
    // The two copies share their name; each pane shows its folder under it.
    await expect(panes.locator('.preview-folder')).toHaveText([at('a'), at('b')]);
    const review = compare.getByRole('button', { name: 'Revisar envío de la otra copia' });
    await expect(review).toBeDisabled();
    await compare.getByRole('button', { name: 'Superponer imágenes' }).click();
    await expect(compare.getByRole('img', { name: 'Primera copia' })).toBeVisible();
    await expect(compare.getByRole('img', { name: 'Segunda copia' })).toBeVisible();
    // The division lies on the picture, which is drawn smaller than the frame: at a share of the slider
    // the line and the edge of the second copy stand at that share of the picture's width.
    const overlay_first = compare.getByRole('img', { name: 'Primera copia' });
    const overlay_second = compare.getByRole('img', { name: 'Segunda copia' });
    for (const split of [30, 70]) {
      await compare.getByRole('slider', { name: 'Desplazar la división entre copias' }).fill(String(split));
      const first = await drawn_picture(overlay_first);
      const second = await drawn_picture(overlay_second);
      const frame = (await compare.locator('.overlay-frame').boundingBox())!;
      expect(first.width, 'the picture is narrower than its frame').toBeLessThan(frame.width - 10);
      expect(second).toEqual(first);
      const line = (await compare.locator('.overlay-divider').boundingBox())!;
      expect(Math.abs(line.x + line.width / 2 - (first.left + (first.width * split) / 100))).toBeLessThan(1);
      const clip = await overlay_second.evaluate((element) => getComputedStyle(element).clipPath);
      expect(clip).toBe(`inset(0px 0px 0px ${split}%)`);
      expect(Math.abs(first.box_left - first.left) + Math.abs(first.box_width - first.width)).toBeLessThan(1);
    }
    await compare.getByRole('slider', { name: 'Desplazar la división entre copias' }).fill('30');
    await panes.first().getByRole('button', { name: 'Conservar esta copia' }).click();
    await expect(panes.first().getByText('Conservar', { exact: true })).toBeVisible();
    await expect(review).toBeEnabled();
    await themes(page, 'compare-images');
    await review.click();
    await expect(compare).toHaveCount(0);
    const recycle = page.getByRole('dialog', { name: 'Enviar a la Papelera' });
    await expect(recycle.getByText(`Se conservará ${at('a/punto.png')}.`, { exact: false })).toBeVisible();
    await recycle.getByRole('button', { name: 'Enviar a la Papelera' }).click();
    await expect(recycle).toBeHidden();
    await expect(results.getByRole('status').filter({ hasText: 'punto.png se envió a la Papelera.' })).toBeVisible();
    expect(existsSync(at('b/punto.png'))).toBe(false);
    expect(existsSync(at('a/punto.png'))).toBe(true);
    expect((await readFile(join(workspace.data_folder, '..', 'Trash', 'files', 'punto.png'))).equals(png)).toBe(true);
    await expect(cards).toHaveCount(5);
  } finally {
    await rm(tree, { recursive: true, force: true });
  }
});
