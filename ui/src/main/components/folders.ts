// Comparison of folder texts for the folder tree and the exclusions. Linux names are case-sensitive and
// only "/" separates them, so keys keep their letter case and a "\" is an ordinary character.

/** The comparison key of a folder text: trailing "/" removed, letter case kept ("/" gives ""). */
export function folder_key(folder: string): string {
  let end = folder.length;
  while (end > 0 && folder[end - 1] === '/') end -= 1;
  return folder.slice(0, end);
}

/** True when folder `a` is folder `b` or lies below it. */
export function is_inside_folder(a: string, b: string): boolean {
  const key_a = folder_key(a);
  const key_b = folder_key(b);
  return key_a === key_b || key_a.startsWith(key_b + '/');
}

/** Drops every exclusion inside `folder` (the folder itself included); unchecking then excludes the folder. */
export function toggle_exclusion(excluded: readonly string[], folder: string, checked: boolean): string[] {
  const kept = excluded.filter((entry) => !is_inside_folder(entry, folder));
  if (!checked) kept.push(folder);
  return kept;
}

/** The roots without repeats by key: the first one fixes the place, the last one's text is shown. */
export function unique_roots(roots: readonly string[]): string[] {
  const order: string[] = [];
  const shown = new Map<string, string>();
  for (const root of roots) {
    const key = folder_key(root);
    if (!shown.has(key)) order.push(key);
    shown.set(key, root);
  }
  return order.map((key) => shown.get(key)!);
}

/** Appends the folders that are not already in the list (exact text comparison, order kept). */
export function add_locations(locations: readonly string[], added: readonly string[]): string[] {
  const next = [...locations];
  for (const folder of added) if (!next.includes(folder)) next.push(folder);
  return next;
}

/** The last component of a path, or the whole path when that component is empty. */
export function file_name_of(path: string): string {
  const parts = path.split(/[\\/]/);
  const last = parts[parts.length - 1] ?? '';
  return last === '' ? path : last;
}
