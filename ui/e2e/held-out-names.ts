// Names that give a line no place to break: a long name without a separator, a name made only of
// separators, a mix of scripts with emoji, a folder fourteen levels deep and a folder name of 200
// characters. Each page that shows a name must keep its controls in reach with them.
import { mkdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';

/** `text` repeated and cut to `length` characters. */
const run_of = (text: string, length: number): string => text.repeat(Math.ceil(length / text.length)).slice(0, length);

/** Pieces of several scripts and emoji, joined until the name has exactly `bytes` bytes in UTF-8. */
function mixed_scripts(bytes: number, end = ''): string {
  const pieces = ['Ñandú', 'Фотография', '写真の記録', 'صورةالعائلة', 'ภาพถ่าย', 'Φωτογραφία', '📷', '🏖️', '👨‍👩‍👧', 'Ångström', 'फ़ोटो', '🎉'];
  let name = '';
  for (let i = 0; Buffer.byteLength(name + pieces[i % pieces.length] + end) <= bytes; i += 1) name += pieces[i % pieces.length];
  while (Buffer.byteLength(name + end) < bytes) name += 'x';
  return name + end;
}

export const held_out = {
  /** 214 characters, no separator at all. */
  unbroken: run_of('LaFotografiaDelAtardecerEnLaPlayaDeLaCaleta', 214),
  /** Only separators, 199 characters. */
  separators: '_' + run_of('-_ .-_', 198),
  /** 248 bytes of several scripts and emoji. */
  scripts: mixed_scripts(248),
  /** A 200-character folder name. */
  folder: run_of('CarpetaDeDocumentosCompartidosDeLaOficina', 200),
  /** The fourteen levels of a deep folder, each a name without separators. */
  levels: Array.from({ length: 14 }, (_, i) => `NivelDeCarpetaNumero${String(i + 1).padStart(2, '0')}SinSeparadores`),
};

/** The same names as photos: each ends with ".jpg" and keeps its kind (the mix of scripts stays 248 bytes). */
export const held_out_photos = {
  unbroken: run_of('LaFotografiaDelAtardecerEnLaPlayaDeLaCaleta', 210) + '.jpg',
  separators: '_' + run_of('-_ .-_', 194) + '.jpg',
  scripts: mixed_scripts(248, '.jpg'),
};

export interface HeldOutTree {
  /** Holds the two folders below and nothing else: the copies of one another. */
  copies: string;
  /** The 200-character folder. */
  wide: string;
  /** The folder fourteen levels deep. */
  deep: string;
  /** Empty folders, one under each held-out name, and the fourteen levels, empty at their end. */
  empty: string;
}

/** Under `root`: in `copies`, the 200-character folder and the folder fourteen levels deep, each holding a
 *  file under each of `names` (`bytes` and more per name, the same in both folders); in `empty`, an empty
 *  folder under each held-out name and the fourteen empty levels. */
export async function make_held_out(
  root: string,
  names: string[] = [held_out.unbroken, held_out.separators, held_out.scripts],
  bytes = 70_000,
): Promise<HeldOutTree> {
  const copies = join(root, 'copias');
  const wide = join(copies, held_out.folder);
  const deep = join(copies, ...held_out.levels);
  const empty = join(root, 'vacias');
  for (const folder of [wide, deep, join(empty, ...held_out.levels)]) await mkdir(folder, { recursive: true });
  for (const name of [held_out.folder, held_out.unbroken, held_out.separators, held_out.scripts]) await mkdir(join(empty, name));
  for (const [at, name] of names.entries()) {
    for (const folder of [wide, deep]) await writeFile(join(folder, name), Buffer.alloc(bytes + at, at + 1));
  }
  return { copies, wide, deep, empty };
}
