// The file actions through the loopback host, as the pages call them: a small tree is scanned, one copy
// goes to the quarantine, is listed, restored (first a name clash, then under another name), another goes
// to the trash; the disk is read after each step.
import { mkdir, mkdtemp, readFile, readdir, realpath, rm, writeFile } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { QuarantineItem as QuarantineRow } from '../src/main/quarantine/items';
import { refusal, value } from './commands';
import { expect, test } from './devhost';
import { skip_on_ram_disk } from './journey';

interface FileReply {
  id: number;
  path: string;
}
interface GroupReply {
  index: number;
  files: FileReply[];
}

test('a copy is quarantined, listed, restored, and another sent to the trash', async ({ workspace }) => {
  await skip_on_ram_disk();
  const tree = await mkdtemp(join(tmpdir(), 'brenza-acciones-'));
  try {
    const root = join(await realpath(tree), 'biblioteca');
    const at = (below: string) => join(root, below);
    for (const folder of ['a', 'b', 'c']) await mkdir(at(folder), { recursive: true });
    const photo = Buffer.alloc(70_000, 7);
    for (const file of ['a/foto.jpg', 'b/foto.jpg', 'c/foto.jpg']) await writeFile(at(file), photo);

    const devhost = await workspace.start();
    await value(devhost, 'accept_terms');
    const options = {
      roots: [root], excluded: [], recursive: true, mode: 'deep', verifyBytes: true, sampleKib: 64,
      filters: { minCopies: 2 },
    };
    const id = await value<number>(devhost, 'start_scan', { options });
    let status: { finishedAt: number | null; groups: number; duplicates: number; recoverable: number };
    do {
      status = await value(devhost, 'scan_status');
    } while (typeof status.finishedAt !== 'number');
    expect([status.groups, status.duplicates, status.recoverable]).toEqual([1, 2, 140_000]);

    const page = await value<{ groups: GroupReply[] }>(devhost, 'scan_results', { id, offset: 0, attention: false });
    const group = page.groups[0]!;
    const file_id = (path: string) => group.files.find((f) => f.path === at(path))!.id;

    // Quarantine: the file leaves its folder for the central store, with its record.
    expect(
      await value(devhost, 'quarantine_file', { id, group: group.index, file: file_id('a/foto.jpg'), acknowledge: false }),
    ).toBeNull();
    expect(existsSync(at('a/foto.jpg'))).toBe(false);
    const quarantine = join(workspace.data_folder, '.TarvikBrenza-Cuarentena');
    const held = await readdir(join(quarantine, 'archivos'));
    expect(held).toHaveLength(1);
    expect((await readFile(join(quarantine, 'archivos', held[0]!))).equals(photo)).toBe(true);
    expect(await readdir(join(quarantine, 'registros'))).toEqual([held[0]!.replace('.bin', '.json')]);
    status = await value(devhost, 'scan_status');
    expect([status.groups, status.duplicates, status.recoverable]).toEqual([1, 1, 70_000]);

    const rows = await value<QuarantineRow[]>(devhost, 'list_quarantine');
    expect(rows).toEqual([
      {
        id: held[0]!.replace('.bin', ''), original: at('a/foto.jpg'), stored: join(quarantine, 'archivos', held[0]!),
        moved: expect.any(Number), size: 70_000, available: true,
      },
    ]);

    // A new file took the name: a conflict that changes nothing, then a restore under another name.
    await writeFile(at('a/foto.jpg'), 'nueva');
    expect(await value(devhost, 'restore_quarantine', { id: rows[0]!.id, alternate: false })).toEqual({
      status: 'conflict', path: at('a/foto.jpg'),
    });
    expect(await readFile(at('a/foto.jpg'), 'utf8')).toBe('nueva');
    expect(await value(devhost, 'restore_quarantine', { id: rows[0]!.id.toUpperCase(), alternate: true })).toEqual({
      status: 'restored', path: at('a/foto (restaurado 1).jpg'),
    });
    expect((await readFile(at('a/foto (restaurado 1).jpg'))).equals(photo)).toBe(true);
    expect(await readdir(join(quarantine, 'archivos'))).toEqual([]);
    expect(await readdir(join(quarantine, 'registros'))).toEqual([]);
    expect(await value(devhost, 'list_quarantine')).toEqual([]);

    // The trash: the file and its description in the home trash of the devhost's data home.
    expect(
      await value(devhost, 'recycle_file', { id, group: group.index, file: file_id('b/foto.jpg'), acknowledge: false }),
    ).toBeNull();
    expect(existsSync(at('b/foto.jpg'))).toBe(false);
    const trash = join(workspace.data_folder, '..', 'Trash');
    expect((await readFile(join(trash, 'files', 'foto.jpg'))).equals(photo)).toBe(true);
    const info = await readFile(join(trash, 'info', 'foto.jpg.trashinfo'), 'utf8');
    expect(info).toMatch(/^\[Trash Info\]\nPath=\S+\/b\/foto\.jpg\nDeletionDate=\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\n$/);
    status = await value(devhost, 'scan_status');
    expect([status.groups, status.duplicates, status.recoverable]).toEqual([0, 0, 0]);

    // The last copy stays: nothing proves another one.
    expect(
      await refusal(devhost, 'recycle_file', { id, group: group.index, file: file_id('c/foto.jpg'), acknowledge: false }),
    ).toBe('Este grupo ya no contiene una copia adicional.');
    expect((await readFile(at('c/foto.jpg'))).equals(photo)).toBe(true);
    expect(await refusal(devhost, 'restore_quarantine', { id: 'nada', alternate: false })).toBe(
      'Identificador de cuarentena inválido.',
    );
  } finally {
    await rm(tree, { recursive: true, force: true });
  }
});
