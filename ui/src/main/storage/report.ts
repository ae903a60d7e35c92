// The storage tools' options and the page-side views of their report: sizes typed by the user, the
// grouping and distribution of the largest files, and the nesting of empty folders.
import { format_count } from '../format';
import { folder_key, is_inside_folder } from '../components/folders';

export type ToolKind = 'large' | 'empty' | 'organize';
export type Rule = 'category' | 'extension';
export type Grouping = 'none' | 'extension' | 'folder' | 'drive';

export interface LargeFile {
  bytes: number;
  path: string;
  parent: string;
  extension: string;
  category: string;
}

export interface EmptyFolder {
  path: string;
  parent: string;
  children: number;
}

export interface MoveProposal {
  source: string;
  destination: string;
  conflict: boolean;
}

export interface InspectionReport {
  roots: string[];
  files: number;
  folders: number;
  matched: number;
  matchedBytes: number;
  skipped: number;
  errors: number;
  notes: string[];
  cancelled: boolean;
  historyError: boolean;
  large: LargeFile[];
  empty: EmptyFolder[];
  proposals: MoveProposal[];
}

export interface ToolTexts {
  action: string;
  title: string;
  nothing: string;
}

export const tool_texts: Record<ToolKind, ToolTexts> = {
  large: {
    action: 'Buscar archivos grandes',
    title: 'Archivos encontrados',
    nothing: 'No hay archivos que cumplan el tamaño y el nombre indicados.',
  },
  empty: {
    action: 'Buscar carpetas vacías',
    title: 'Carpetas y ramas vacías',
    nothing: 'No se encontraron carpetas vacías en estas ubicaciones.',
  },
  organize: {
    action: 'Generar vista previa',
    title: 'Cambios propuestos',
    nothing: 'No hay archivos que se puedan incluir en la propuesta.',
  },
};

export const category_labels: Record<string, string> = {
  image: 'Imágenes',
  video: 'Vídeos',
  audio: 'Audio',
  document: 'Documentos',
  archive: 'Comprimidos',
  other: 'Otros',
};

export const invalid_size = 'Introduce un tamaño válido.';

/** A count with its noun: "1 archivo", "2.500 archivos". */
export function count_label(count: number, singular: string, plural: string): string {
  return `${format_count(count)} ${count === 1 ? singular : plural}`;
}

/** The typed minimum in MiB as bytes, or null when it is not a usable size. An empty field reads as 0. */
export function minimum_bytes(text: string): number | null {
  const trimmed = text.trim();
  const mib = trimmed === '' ? 0 : Number(trimmed);
  const bytes = mib * 1024 * 1024;
  if (!Number.isFinite(bytes) || bytes < 0 || bytes > Number.MAX_SAFE_INTEGER) return null;
  return Math.round(bytes);
}

export interface ToolForm {
  recursive: boolean;
  minimum: string;
  name: string;
  rule: Rule;
}

/** The `options` of `inspect` for one tool, with only the members that tool uses. Throws the text to
 *  show when the minimum size is not a size. */
export function inspect_options(kind: ToolKind, roots: readonly string[], form: ToolForm): Record<string, unknown> {
  const options: Record<string, unknown> = { kind, roots: [...roots], recursive: form.recursive };
  if (kind === 'large') {
    const bytes = minimum_bytes(form.minimum);
    if (bytes === null) throw new Error(invalid_size);
    options.minBytes = bytes;
    options.name = form.name;
  }
  if (kind === 'organize') options.rule = form.rule;
  return options;
}

/** The locations after the picker answered: one folder replaces them for the organiser; the other tools
 *  append the new folders that are not listed yet. */
export function picked_locations(kind: ToolKind, old: readonly string[], chosen: readonly string[]): string[] {
  if (chosen.length === 0) return [...old];
  if (kind === 'organize') return [chosen[0]!];
  const next = [...old];
  for (const path of chosen) if (!next.includes(path)) next.push(path);
  return next;
}

/** The drive of a file: the longest mount point that holds it, or "Red" when no listed drive does. */
export function drive_of(path: string, drive_roots: readonly string[]): string {
  let best: string | null = null;
  for (const root of drive_roots) {
    if (!is_inside_folder(path, root)) continue;
    if (best === null || folder_key(root).length > folder_key(best).length) best = root;
  }
  return best ?? 'Red';
}

export interface FileGroup {
  key: string;
  files: LargeFile[];
}

/** Groups in the order of their first (largest) file; each group keeps the list's order. */
export function group_files(files: readonly LargeFile[], grouping: Grouping, drive_roots: readonly string[]): FileGroup[] {
  const groups = new Map<string, LargeFile[]>();
  for (const file of files) {
    let key = '';
    if (grouping === 'extension') key = file.extension === '' ? 'Sin extensión' : '.' + file.extension;
    else if (grouping === 'folder') key = file.parent;
    else if (grouping === 'drive') key = drive_of(file.path, drive_roots);
    const list = groups.get(key);
    if (list) list.push(file);
    else groups.set(key, [file]);
  }
  return [...groups].map(([key, list]) => ({ key, files: list }));
}

/** Bytes per category, largest first. */
export function distribution(files: readonly LargeFile[]): { category: string; bytes: number }[] {
  const sums = new Map<string, number>();
  for (const file of files) sums.set(file.category, (sums.get(file.category) ?? 0) + file.bytes);
  return [...sums].map(([category, bytes]) => ({ category, bytes })).sort((a, b) => b.bytes - a.bytes);
}

/** The listed files that no hidden branch holds. */
export function visible_files(files: readonly LargeFile[], hidden: readonly string[]): LargeFile[] {
  return files.filter((file) => !hidden.some((branch) => is_inside_folder(file.parent, branch)));
}

export interface EmptyNode {
  folder: EmptyFolder;
  children: EmptyNode[];
}

/** An entry goes under its parent when that parent is listed too; the list's order holds within a parent. */
export function nest_empty_folders(folders: readonly EmptyFolder[]): EmptyNode[] {
  const nodes = new Map<string, EmptyNode>();
  for (const folder of folders) if (!nodes.has(folder.path)) nodes.set(folder.path, { folder, children: [] });
  const top: EmptyNode[] = [];
  for (const folder of folders) {
    const node = nodes.get(folder.path)!;
    if (node.folder !== folder) continue;
    const parent = folder.parent !== folder.path ? nodes.get(folder.parent) : undefined;
    if (parent) parent.children.push(node);
    else top.push(node);
  }
  return top;
}
