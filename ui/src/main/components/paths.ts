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
