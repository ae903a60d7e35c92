// How paths are shown: broken only after a separator, relative to a chosen folder, or shortened in the
// middle when a row has no room for the whole of one.

/** The pieces of a path, each ending with its separator ("/" or "\") except the last: a line may break
 *  between two pieces and nowhere inside one. */
export function path_pieces(path: string): string[] {
  const pieces: string[] = [];
  let start = 0;
  for (let i = 0; i < path.length; i += 1) {
    if (path[i] === '/' || path[i] === '\\') {
      pieces.push(path.slice(start, i + 1));
      start = i + 1;
    }
  }
  if (start < path.length) pieces.push(path.slice(start));
  return pieces;
}

/** `path` relative to `folder` when it lies inside it (exact text comparison), else `path` as it is. */
export function relative_path(path: string, folder: string): string {
  if (folder === '') return path;
  const base = folder.replace(/[\\/]+$/, '');
  if (base === '' && /^[\\/]/.test(folder)) return path.replace(/^[\\/]+/, '') || path;
  if (path.length <= base.length + 1 || !path.startsWith(base)) return path;
  const separator = path[base.length];
  if (separator !== '/' && separator !== '\\') return path;
  return path.slice(base.length + 1);
}

/** The folder that holds `path`: everything before its last name, or the path itself when it has none. */
export function parent_of(path: string): string {
  const { head, tail } = middle_parts(path);
  if (head !== '') return head;
  return /^[\\/]/.test(tail) && tail.length > 1 ? tail[0]! : path;
}

/** A path split for a row that shortens it in the middle: the `head`, which gives way first, and the
 *  `tail`, its last name with the separator before it, which is kept as long as there is room. */
export function middle_parts(path: string): { head: string; tail: string } {
  const trimmed = path.replace(/[\\/]+$/, '');
  const cut = Math.max(trimmed.lastIndexOf('/'), trimmed.lastIndexOf('\\'));
  if (cut <= 0) return { head: '', tail: path };
  return { head: path.slice(0, cut), tail: path.slice(cut) };
}

const name_separators = '_-. ';

/** The pieces of a file name between which a line may break: after each "_", "-", "." or space (a run of
 *  them counts as one), except that the last extension stays with the piece before it. A name with no
 *  separator is one piece. */
export function name_pieces(name: string): string[] {
  // A leading dot (".bashrc") starts a name, not an extension.
  const dot = name.lastIndexOf('.');
  const extension = dot > 0 ? dot : -1;
  const pieces: string[] = [];
  let start = 0;
  for (let i = 0; i + 1 < name.length; i += 1) {
    if (!name_separators.includes(name[i]!) || name_separators.includes(name[i + 1]!)) continue;
    // Never between the name and its extension: neither at the extension's dot nor just before it.
    if (i === extension || i + 1 === extension) continue;
    // A leading separator belongs to the word after it.
    if ([...name.slice(start, i + 1)].every((c) => name_separators.includes(c))) continue;
    pieces.push(name.slice(start, i + 1));
    start = i + 1;
  }
  if (start < name.length) pieces.push(name.slice(start));
  return pieces;
}
