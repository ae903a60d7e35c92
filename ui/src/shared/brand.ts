// Module shared by the start-up page and the main page: preferences, the byte formatter, the shell's
// page-side call layer and the shared style sheet (progress meter and wordmark).
import './brand.css';

export {
  preference_defaults,
  preferences_from,
  preferences_key,
  read_preferences,
  type CpuPercent,
  type Motion,
  type Preferences,
  type ScanMode,
  type Similarity,
  type Theme,
} from './preferences';
export { format_bytes } from './format';
export {
  emit,
  in_host,
  invoke,
  listen,
  once,
  open_folder_dialog,
  on_drag_drop,
  drag_drop_event,
  type DragDropEvent,
  type DropPosition,
  type FolderDialogOptions,
  type EventHandler,
  type UnlistenFn,
} from './shell';
