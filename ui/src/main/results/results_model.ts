// What the results screen reads from the host and the pure rules it follows: paging, the choice of copies,
// folder grouping, thumbnails and the state of the move dialog.
import { file_name_of, folder_key } from '../components/folders';
import { format_count } from '../format';
import type { ScanStatus } from '../progress/tracker';

/** What a similar-photo analysis read of a picture. */
export interface PhotoInfo {
  size: number;
  width: number;
  height: number;
  format: string;
}

/** What a similar-media analysis read of a recording. */
export interface MediaInfo {
  kind: 'video' | 'audio';
  duration: number;
  size: number;
  format: string;
  codec: string;
  bitrate: number | null;
  width: number | null;
  height: number | null;
  fps: number | null;
  title: string | null;
  artist: string | null;
}

export interface ResultFile {
  id: number;
  path: string;
  warning: string | null;
  eligible: boolean;
  modified: number | null;
  links: number;
  /** Present in the groups of a similar-photo analysis. */
  photo?: PhotoInfo;
  /** Present in the groups of a similar-media analysis. */
  media?: MediaInfo;
}

export interface ResultGroup {
  index: number;
  bytes: number;
  recoverable: number;
  copies: number;
  hidden: number;
  /** Percent, in the pairs of a similar-photo or similar-media analysis. */
  similarity?: number;
  files: ResultFile[];
}

export interface ResultsPage {
  total: number;
  personal: number;
  attention: number;
  groups: ResultGroup[];
}

/** What the App hands to the results screen of a finished analysis. */
export interface ResultsScreenProps {
  /** The status of the finished analysis. */
  progress: ScanStatus;
  /** Restarts the status polling, so that the counters follow a file action. */
  onChanged: () => void;
  /** Switches to the quarantine page. */
  onOpenQuarantine: () => void;
}

export type Layout = 'groups' | 'list' | 'cards' | 'thumbs' | 'folders';

export const layouts: readonly { value: Layout; label: string }[] = [
  { value: 'groups', label: 'Por grupos' },
  { value: 'list', label: 'Lista compacta' },
  { value: 'cards', label: 'Tarjetas' },
  { value: 'thumbs', label: 'Miniaturas' },
  { value: 'folders', label: 'Por carpetas' },
];

export const groups_per_page = 20;
export const files_per_page = 50;

export interface Pager {
  range: string;
  previous: boolean;
  next: boolean;
}

/** The pager of groups: shown only above one page; its range and which buttons are enabled. */
export function group_pager(offset: number, shown: number, total: number): Pager | null {
  if (total <= groups_per_page) return null;
  return {
    range: `${format_count(offset + 1)}–${format_count(offset + shown)} de ${format_count(total)}`,
    previous: offset > 0,
    next: offset + shown < total,
  };
}

/** The pager of a group's files once a page of them was loaded. */
export function file_pager(offset: number, loaded: number, copies: number): Pager {
  return {
    range: `${format_count(offset + 1)}–${format_count(offset + loaded)}`,
    previous: offset > 0,
    next: offset + loaded < copies,
  };
}

/** Ticking a file: a chosen one leaves the choice, another joins it while fewer than two are chosen. */
export function toggle_choice(chosen: readonly ResultFile[], file: ResultFile): ResultFile[] {
  if (chosen.some((f) => f.id === file.id)) return chosen.filter((f) => f.id !== file.id);
  return chosen.length < 2 ? [...chosen, file] : [...chosen];
}

/** What "Comparar copias" compares: the two chosen files, or the group's first two when none is chosen. */
export function files_to_compare(chosen: readonly ResultFile[], group: ResultGroup): ResultFile[] | null {
  if (chosen.length === 2) return [...chosen];
  if (chosen.length === 0 && group.files.length >= 2) return group.files.slice(0, 2);
  return null;
}

/** The folder of a path, separator kept ("/a/b.txt" gives "/a/"). */
export function parent_path_of(path: string): string {
  const cut = path.lastIndexOf('/');
  return cut < 0 ? '' : path.slice(0, cut + 1);
}

/** Files grouped by folder (files in their given order), folders in locale order. */
export function files_by_folder(files: readonly ResultFile[]): { folder: string; files: ResultFile[] }[] {
  const folders = new Map<string, ResultFile[]>();
  for (const file of files) {
    const folder = parent_path_of(file.path);
    const list = folders.get(folder);
    if (list) list.push(file);
    else folders.set(folder, [file]);
  }
  return [...folders.entries()]
    .sort(([a], [b]) => a.localeCompare(b))
    .map(([folder, list]) => ({ folder, files: list }));
}

/** The largest file the host makes a thumbnail of (it refuses larger ones). */
export const thumbnail_limit = 1_048_576;

/** Whether a row may ask for a thumbnail: only the image extensions the host can serve, and only files of
 *  at most the host's limit (a group's files all have its size). */
export function wants_thumbnail(path: string, bytes: number): boolean {
  return bytes <= thumbnail_limit && /\.(png|jpe?g|gif|webp|bmp)$/i.test(path);
}

/** The change of the review folders that a checkbox makes: the new exclusions and what to add and remove. */
export function review_change(
  old: readonly string[],
  next: readonly string[],
): { add: string[]; remove: string[] } {
  const old_keys = new Set(old.map(folder_key));
  const next_keys = new Set(next.map(folder_key));
  return {
    add: next.filter((folder) => !old_keys.has(folder_key(folder))),
    remove: old.filter((folder) => !next_keys.has(folder_key(folder))),
  };
}

// ---- the move dialog ----

export type Destination = 'recycle' | 'quarantine';

export interface MoveTarget {
  group: number;
  file: ResultFile;
  kept: ResultFile | null;
}

export interface MoveState {
  open: boolean;
  target: MoveTarget | null;
  destination: Destination;
  acknowledged: boolean;
  busy: boolean;
  error: string;
  /** The notice of the last successful move, and where the file went. */
  success: string;
  success_destination: Destination | null;
  /** The refusal the dialog showed when it closed, naming the file: it stays in the page until the next
   *  action on the page. */
  refusal: string;
}

export type MoveAction =
  | { type: 'open'; target: MoveTarget; destination: Destination }
  | { type: 'destination'; destination: Destination }
  | { type: 'acknowledge'; value: boolean }
  | { type: 'start' }
  | { type: 'done' }
  | { type: 'failed'; error: string }
  | { type: 'close' }
  /** Another action on the page (a filter, a comparison): the outcome of the last move goes. */
  | { type: 'clear' };

export const move_initial: MoveState = {
  open: false,
  target: null,
  destination: 'recycle',
  acknowledged: false,
  busy: false,
  error: '',
  success: '',
  success_destination: null,
  refusal: '',
};

/** The confirm button's rule: a target, nothing in flight, and a warning acknowledged when there is one. */
export function can_confirm(state: MoveState): boolean {
  return state.target !== null && !state.busy && (state.target.file.warning === null || state.acknowledged);
}

export function success_text(file: ResultFile, destination: Destination): string {
  const name = file_name_of(file.path);
  return destination === 'quarantine' ? `${name} se guardó en cuarentena.` : `${name} se envió a la Papelera.`;
}

/** A refused move as the page's status line keeps it: the file it was about, then the reason. */
export function refusal_text(file: ResultFile, destination: Destination, error: string): string {
  const name = file_name_of(file.path);
  const what = destination === 'quarantine' ? `${name} no se guardó en cuarentena.` : `${name} no se envió a la Papelera.`;
  return `${what} ${error}`;
}

export function move_reducer(state: MoveState, action: MoveAction): MoveState {
  switch (action.type) {
    case 'open':
      if (state.busy) return state;
      return {
        ...state,
        open: true,
        target: action.target,
        destination: action.destination,
        acknowledged: false,
        error: '',
        success: '',
        success_destination: null,
        refusal: '',
      };
    case 'destination':
      return state.busy ? state : { ...state, destination: action.destination };
    case 'acknowledge':
      return state.busy ? state : { ...state, acknowledged: action.value };
    case 'start':
      return can_confirm(state) ? { ...state, busy: true, error: '' } : state;
    case 'done':
      return {
        ...state,
        open: false,
        busy: false,
        success: state.target ? success_text(state.target.file, state.destination) : '',
        success_destination: state.destination,
      };
    case 'failed':
      return { ...state, busy: false, error: action.error };
    case 'close':
      // Closed by the user or by the browser once its move was refused: the refusal goes on in the page.
      if (state.busy) return state;
      if (!state.open) return state;
      return {
        ...state,
        open: false,
        refusal: state.error !== '' && state.target ? refusal_text(state.target.file, state.destination, state.error) : '',
      };
    case 'clear':
      return state.open ? state : { ...state, success: '', success_destination: null, refusal: '' };
  }
}

/** The command and arguments of a confirmed move; `keep` only when a copy was chosen to keep. */
export function move_call(state: MoveState, id: number): { command: string; args: Record<string, unknown> } | null {
  const target = state.target;
  if (!target) return null;
  const args: Record<string, unknown> = {
    id,
    group: target.group,
    file: target.file.id,
    acknowledge: state.acknowledged,
  };
  if (target.kept) args.keep = target.kept.id;
  return { command: state.destination === 'quarantine' ? 'quarantine_file' : 'recycle_file', args };
}
