// History records as the history page shows them: labels per kind and outcome, and durations.

export type HistoryKind = 'exact' | 'photos' | 'video' | 'audio' | 'large' | 'empty' | 'organize';
export type HistoryOutcome = 'completed' | 'cancelled' | 'failed';

export interface HistoryRecord {
  id: string;
  kind: HistoryKind;
  outcome: HistoryOutcome;
  finishedAt: number;
  elapsedMs: number;
  roots: string[];
  excluded: string[];
  files: number;
  results: number;
  possibleOnly: boolean;
  potentialBytes: number;
  errors: number;
}

/** Kind label and label of the results count, in the order of the filter. */
export const kind_labels: readonly { kind: HistoryKind; label: string; results: string }[] = [
  { kind: 'exact', label: 'Duplicados exactos', results: 'Copias adicionales' },
  { kind: 'photos', label: 'Fotos similares', results: 'Parejas encontradas' },
  { kind: 'video', label: 'Vídeos similares', results: 'Parejas encontradas' },
  { kind: 'audio', label: 'Audios similares', results: 'Parejas encontradas' },
  { kind: 'large', label: 'Archivos grandes', results: 'Archivos encontrados' },
  { kind: 'empty', label: 'Carpetas vacías', results: 'Carpetas vacías' },
  { kind: 'organize', label: 'Simulación de organización', results: 'Cambios propuestos' },
];

export const outcome_labels: Record<HistoryOutcome, string> = {
  completed: 'Completado',
  cancelled: 'Cancelado',
  failed: 'Interrumpido',
};

export function kind_label(kind: HistoryKind): string {
  return kind_labels.find((entry) => entry.kind === kind)?.label ?? kind;
}

export function results_label(record: HistoryRecord): string {
  if (record.possibleOnly) return 'Posibles copias adicionales';
  return kind_labels.find((entry) => entry.kind === record.kind)?.results ?? 'Resultados';
}

/** Whole seconds and minutes, no hours: "< 1 s", "59 s", "1 min 1 s", "120 min 0 s". */
export function format_history_duration(ms: number): string {
  const s = Math.floor(ms / 1000);
  if (s < 1) return '< 1 s';
  if (s < 60) return `${s} s`;
  return `${Math.floor(s / 60)} min ${s % 60} s`;
}

/** The records of the chosen kind, or all of them when none is chosen. */
export function filter_records(records: readonly HistoryRecord[], kind: HistoryKind | ''): HistoryRecord[] {
  return records.filter((record) => kind === '' || record.kind === kind);
}
