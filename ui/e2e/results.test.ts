// The results of a real scan through the loopback host: a small tree is scanned, its results paged in
// both classes, folders are hidden from review and shown again, and the pages follow.
import { mkdir, mkdtemp, realpath, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { refusal, value } from './commands';
import { expect, test, type Devhost } from './devhost';

interface FileReply {
  id: number;
  path: string;
  warning: string | null;
  eligible: boolean;
  modified: number | null;
  links: number;
}
interface GroupReply {
  index: number;
  similarity?: number;
  bytes: number;
  recoverable: number;
  copies: number;
  hidden: number;
  files: FileReply[];
}
interface PageReply {
  total: number;
  personal: number;
  attention: number;
  groups: GroupReply[];
}

/** The shown groups of one class as [index, copies, hidden, recoverable, file paths]. */
async function page(devhost: Devhost, id: number, attention: boolean) {
  const reply = await value<PageReply>(devhost, 'scan_results', { id, offset: 0, attention });
  return {
    counts: [reply.total, reply.personal, reply.attention],
    groups: reply.groups.map((g) => [g.index, g.copies, g.hidden, g.recoverable, g.files.map((f) => f.path)]),
  };
}

test('a finished scan is paged, and hiding a folder hides its files from the pages', async ({ workspace }) => {
  const tree = await mkdtemp(join(tmpdir(), 'brenza-results-'));
  try {
    const root = join(await realpath(tree), 'biblioteca');
    const at = (below: string) => join(root, below);
    for (const folder of ['Fotos/2020', 'Copia', 'Fotos2', 'fotos']) await mkdir(at(folder), { recursive: true });
    const photo = 'f'.repeat(3000);
    for (const file of ['Fotos/a.jpg', 'Fotos/2020/b.jpg', 'Copia/c.jpg']) await writeFile(at(file), photo);
    for (const file of ['Fotos2/d.txt', 'fotos/e.txt']) await writeFile(at(file), 't'.repeat(1000));
    // A component type carries a caution text: this pair is in the attention class.
    for (const file of ['Copia/lib.dll', 'Fotos2/lib.dll']) await writeFile(at(file), 'd'.repeat(500));

    const devhost = await workspace.start();
    await value(devhost, 'accept_terms');
    const options = {
      roots: [root], excluded: [], recursive: true, mode: 'standard', verifyBytes: true, sampleKib: 64,
      filters: { minCopies: 2 },
    };
    const id = await value<number>(devhost, 'start_scan', { options });
    let status: { stage: string; groups: number; errors: number; finishedAt: number | null };
    do {
      status = await value(devhost, 'scan_status');
    } while (typeof status.finishedAt !== 'number');
    expect([status.stage, status.groups, status.errors]).toEqual(['completed', 3, 0]);

    // Groups in stored order: the photos free the most, then the texts; the components are attention.
    const photos = [0, 3, 0, 6000, [at('Copia/c.jpg'), at('Fotos/2020/b.jpg'), at('Fotos/a.jpg')]];
    const texts = [1, 2, 0, 1000, [at('Fotos2/d.txt'), at('fotos/e.txt')]];
    const components = [2, 2, 0, 500, [at('Copia/lib.dll'), at('Fotos2/lib.dll')]];
    expect(await page(devhost, id, false)).toEqual({ counts: [2, 2, 1], groups: [photos, texts] });
    expect(await page(devhost, id, true)).toEqual({ counts: [1, 2, 1], groups: [components] });
    const first = await value<PageReply>(devhost, 'scan_results', { id, offset: 0, attention: true });
    expect(first.groups[0]?.files[0]).toEqual({
      id: 0, path: at('Copia/lib.dll'), warning: expect.any(String), eligible: expect.any(Boolean),
      modified: expect.any(Number), links: 1,
    });
    expect(first.groups[0]).not.toHaveProperty('similarity');
    expect((await value<FileReply[]>(devhost, 'scan_files', { id, group: 0, offset: 1 })).map((f) => f.path)).toEqual([
      at('Fotos/2020/b.jpg'), at('Fotos/a.jpg'),
    ]);
    expect((await value<PageReply>(devhost, 'scan_results', { id, offset: 2, attention: false })).groups).toEqual([]);

    // Hide Fotos (not Fotos2, not fotos): two of the three photos go, the third frees its whole size.
    expect(await value(devhost, 'change_review_folders', { id, add: [at('Fotos') + '/'], remove: [] })).toBeNull();
    expect(await value(devhost, 'review_scope', { id })).toEqual({
      roots: [root], skipped: [], excluded: [at('Fotos')], recursive: true, hidden: false, system: false,
    });
    expect(await page(devhost, id, false)).toEqual({
      counts: [2, 2, 1], groups: [[0, 1, 2, 3000, [at('Copia/c.jpg')]], texts],
    });
    expect(await value<FileReply[]>(devhost, 'scan_files', { id, group: 0, offset: 0 })).toHaveLength(1);

    // Hiding Copia too: the photos are gone, the other groups keep their one visible copy.
    await value(devhost, 'change_review_folders', { id, add: [at('Copia')], remove: [] });
    expect(await page(devhost, id, false)).toEqual({ counts: [1, 1, 1], groups: [texts] });
    expect(await page(devhost, id, true)).toEqual({
      counts: [1, 1, 1], groups: [[2, 1, 1, 500, [at('Fotos2/lib.dll')]]],
    });

    // Refused changes leave everything as it was, removals included.
    expect(await refusal(devhost, 'change_review_folders', { id, add: ['Fotos'], remove: [at('Copia')] })).toBe(
      'Selecciona una carpeta de este equipo.',
    );
    expect(await refusal(devhost, 'change_review_folders', { id, add: [at('falta')], remove: [at('Copia')] })).toBe(
      `No se pudo comprobar la carpeta ${at('falta')}.`,
    );
    expect((await value<{ excluded: string[] }>(devhost, 'review_scope', { id })).excluded).toEqual([
      at('Copia'), at('Fotos'),
    ]);

    // Showing both folders again brings every group back.
    await value(devhost, 'change_review_folders', { id, add: [], remove: [at('Fotos'), at('Copia')] });
    expect(await page(devhost, id, false)).toEqual({ counts: [2, 2, 1], groups: [photos, texts] });

    // Another scan's id, a group past the end and a missing argument are refused.
    expect(await refusal(devhost, 'scan_results', { id: id + 1, offset: 0, attention: false })).toBe(
      'Este análisis ya no está disponible.',
    );
    expect(await refusal(devhost, 'scan_files', { id, group: 3, offset: 0 })).toBe('Este grupo no está disponible.');
    expect(await refusal(devhost, 'review_scope', {})).toBe(
      'invalid args `id` for command `review_scope`: command review_scope missing required key id',
    );
  } finally {
    await rm(tree, { recursive: true, force: true });
  }
});
