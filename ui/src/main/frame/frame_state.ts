// What the frame keeps across page switches and hands to the pages.
import type { Preferences, Similarity } from '../../shared/brand';
import type { Options, ScanForm } from '../setup/options';
import type { ScanTracker, TrackerState } from '../progress/tracker';
import type { PageId } from './pages';

export interface DriveEntry {
  root: string;
  kind: string;
  totalBytes: number | null;
  freeBytes: number | null;
}

/** The locations of each storage tool, kept across page switches. */
export interface ToolRoots {
  large: string[];
  empty: string[];
  organize: string[];
}

export type DrivesState = 'idle' | 'loading' | 'ready' | 'error';

export interface Frame {
  page: PageId;
  go_to_page(id: PageId): void;
  setup_open: boolean;
  set_setup_open(open: boolean): void;
  preferences: Preferences;
  dark: boolean;
  drives: DriveEntry[];
  drives_state: DrivesState;
  load_drives(): void;
  locations: string[];
  set_locations(update: (locations: string[]) => string[]): void;
  tree_exclusions: string[];
  set_tree_exclusions(update: (excluded: string[]) => string[]): void;
  recursive: boolean;
  set_recursive(recursive: boolean): void;
  scan_notice: string;
  set_scan_notice(text: string): void;
  dragging: boolean;
  form: ScanForm;
  set_form(update: (form: ScanForm) => ScanForm): void;
  photo_level: Similarity;
  set_photo_level(level: Similarity): void;
  open_review(options: Options): void;
  setup_error: string;
  /** The fields of the form the setup error concerns. */
  setup_error_fields: readonly (keyof ScanForm)[];
  set_setup_error(text: string, fields?: readonly (keyof ScanForm)[]): void;
  tracker: ScanTracker;
  scan: TrackerState;
  tool_roots: ToolRoots;
  /** Replaces one tool's locations and clears the tool notice. */
  change_tool_roots(tool: keyof ToolRoots, roots: string[]): void;
  tool_notice: string;
  /** Scrolls the page area to its top (the new-analysis button). */
  scroll_to_top(): void;
}
