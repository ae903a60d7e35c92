// What the quarantine holds, as the quarantine page lists it.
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

/** Bytes of the held files that are present; a missing one frees nothing when restored. */
export function total_held(items: readonly QuarantineItem[]): number {
  return items.reduce((sum, item) => (item.available ? sum + item.size : sum), 0);
}

export function held_heading(count: number): string {
  return `${format_count(count)} ${count === 1 ? 'archivo guardado' : 'archivos guardados'}`;
}
