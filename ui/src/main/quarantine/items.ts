// What the quarantine holds, as the quarantine page lists it.
import { file_name_of } from '../components/folders';
import { format_count } from '../format';

export interface QuarantineItem {
  id: string;
  original: string;
  stored: string;
  moved: number;
  size: number;
  available: boolean;
}

export interface RestoreResult {
  status: 'restored' | 'conflict';
  path: string;
}

/** The host's refusal of a restore under another name when every alternative name is taken. */
export const no_free_name = 'No se encontró un nombre alternativo disponible.';

/** What the restore of the file once at `original` ended with when its dialog closed: the refusal, naming
 *  the file, or the taken name (`conflict`, or ''); '' when it had not ended in either. */
export function restore_outcome(original: string, conflict: string, error: string): string {
  if (error !== '') return `${file_name_of(original)} no se restauró. ${error}`;
  return conflict !== '' ? 'Ya existe un archivo con ese nombre: ' + conflict : '';
}

/** Bytes of the held files that are present; a missing one frees nothing when restored. */
export function total_held(items: readonly QuarantineItem[]): number {
  return items.reduce((sum, item) => (item.available ? sum + item.size : sum), 0);
}

export function held_heading(count: number): string {
  return `${format_count(count)} ${count === 1 ? 'archivo guardado' : 'archivos guardados'}`;
}
