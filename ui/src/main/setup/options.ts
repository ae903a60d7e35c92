// The scan form and its conversion into the options record that start_scan reads.
import type { CpuPercent, ScanMode as PreferredMode, Similarity } from '../../shared/brand';

export type Mode = PreferredMode | 'custom';
export type MediaKind = 'video' | 'audio';
export type Category = '' | 'image' | 'video' | 'audio' | 'document' | 'archive' | 'other';

export interface ScanForm {
  mode: Mode;
  sampleKib: string;
  verifyBytes: boolean;
  indexLimitMib: number;
  cpuPercent: CpuPercent;
  extensions: string;
  category: Category;
  name: string;
  folder: string;
  unit: string;
  minMib: string;
  maxMib: string;
  createdFrom: string;
  createdTo: string;
  modifiedFrom: string;
  modifiedTo: string;
  hidden: boolean;
  system: boolean;
  minCopies: string;
}

export const scan_form_defaults: Readonly<ScanForm> = Object.freeze({
  mode: 'standard',
  sampleKib: '16',
  verifyBytes: false,
  indexLimitMib: 256,
  cpuPercent: 100,
  extensions: '',
  category: '',
  name: '',
  folder: '',
  unit: '',
  minMib: '',
  maxMib: '',
  createdFrom: '',
  createdTo: '',
  modifiedFrom: '',
  modifiedTo: '',
  hidden: false,
  system: false,
  minCopies: '2',
});

export interface Filters {
  extensions: string[];
  category: string;
  name: string;
  folder: string;
  unit: string;
  minBytes?: number;
  maxBytes?: number;
  createdFrom?: number;
  createdTo?: number;
  modifiedFrom?: number;
  modifiedTo?: number;
  hidden: boolean;
  system: boolean;
  minCopies: number;
}

export interface Options {
  roots: string[];
  recursive: boolean;
  mode: Mode;
  sampleKib: number;
  verifyBytes: boolean;
  excluded: string[];
  indexLimitMib: number;
  cpuPercent: number;
  filters: Filters;
  photoSimilarity?: Similarity;
  mediaKind?: MediaKind;
}

export const mode_choices: readonly { mode: Mode; title: string; detail: string }[] = [
  { mode: 'quick', title: 'Rápido', detail: 'Tamaño y muestras. Solo posibles coincidencias.' },
  { mode: 'standard', title: 'Estándar', detail: 'Tamaño, muestras y SHA-256 completo.' },
  { mode: 'deep', title: 'Profundo', detail: 'SHA-256 completo y comparación byte a byte.' },
  { mode: 'custom', title: 'Personalizado', detail: 'Ajusta la muestra y la verificación adicional.' },
];

export const similarity_choices: readonly { level: Similarity; label: string; description: string }[] = [
  { level: 'veryStrict', label: 'Muy estricto', description: 'Versiones casi iguales.' },
  { level: 'strict', label: 'Estricto', description: 'Cambios leves en la imagen.' },
  { level: 'balanced', label: 'Equilibrado', description: 'Variaciones de tamaño, compresión o brillo.' },
  { level: 'flexible', label: 'Flexible', description: 'Más resultados para revisar.' },
];

export function mode_title(mode: Mode): string {
  return mode_choices.find((choice) => choice.mode === mode)?.title ?? mode;
}

export function similarity_label(level: Similarity): string {
  return similarity_choices.find((choice) => choice.level === level)?.label ?? level;
}

/** A failed conversion: its message is shown to the user as it stands; `fields` are the fields of the form
 *  it concerns, which the setup marks invalid. */
export class FormError extends Error {
  constructor(
    message: string,
    readonly fields: readonly (keyof ScanForm)[] = [],
  ) {
    super(message);
  }
}

const mib = 1_048_576;

/** A MiB text as a byte bound: blank gives none; negative or unsafe values fail (naming `field`). */
export function mib_to_bytes(text: string, field?: keyof ScanForm): number | undefined {
  if (text.trim() === '') return undefined;
  const value = Number(text);
  const bytes = Math.round(value * mib);
  if (!Number.isSafeInteger(bytes) || value < 0) {
    throw new FormError('Introduce tamaños válidos en MiB.', field ? [field] : []);
  }
  return bytes + 0; // -0 (from a tiny negative) reads as 0
}

/** A date field as local milliseconds at the start or the end of that day; empty gives none. */
export function date_bound_ms(text: string, end: boolean, field?: keyof ScanForm): number | undefined {
  if (text === '') return undefined;
  const ms = new Date(text + (end ? 'T23:59:59.999' : 'T00:00:00')).getTime();
  if (!Number.isFinite(ms)) throw new FormError('Introduce fechas válidas.', field ? [field] : []);
  return ms;
}

function in_whole_range(value: number, low: number, high: number): boolean {
  return Number.isInteger(value) && value >= low && value <= high;
}

function ordered(low: number | undefined, high: number | undefined): boolean {
  return low === undefined || high === undefined || low <= high;
}

/** Builds the options record from the form, or throws a FormError with the message to show. */
export function build_scan_options(form: ScanForm, roots: readonly string[], recursive: boolean): Options {
  const minBytes = mib_to_bytes(form.minMib, 'minMib');
  const maxBytes = mib_to_bytes(form.maxMib, 'maxMib');
  const createdFrom = date_bound_ms(form.createdFrom, false, 'createdFrom');
  const createdTo = date_bound_ms(form.createdTo, true, 'createdTo');
  const modifiedFrom = date_bound_ms(form.modifiedFrom, false, 'modifiedFrom');
  const modifiedTo = date_bound_ms(form.modifiedTo, true, 'modifiedTo');
  // An empty or blank field is not a number (Number('') would read as 0).
  const copies = form.minCopies.trim() === '' ? Number.NaN : Number(form.minCopies);
  const sample = form.mode === 'custom' ? (form.sampleKib.trim() === '' ? Number.NaN : Number(form.sampleKib)) : 16;
  if (!in_whole_range(copies, 2, 1_000_000)) {
    throw new FormError('El mínimo debe ser de 2 a 1.000.000 de copias.', ['minCopies']);
  }
  if (!in_whole_range(sample, 4, 128)) throw new FormError('El tamaño de muestra debe ser de 4 a 128 KiB.', ['sampleKib']);
  const disordered: (keyof ScanForm)[] = [];
  if (!ordered(minBytes, maxBytes)) disordered.push('minMib', 'maxMib');
  if (!ordered(createdFrom, createdTo)) disordered.push('createdFrom', 'createdTo');
  if (!ordered(modifiedFrom, modifiedTo)) disordered.push('modifiedFrom', 'modifiedTo');
  if (disordered.length > 0) throw new FormError('El mínimo debe ser menor o igual al máximo.', disordered);
  const filters: Filters = {
    extensions: form.extensions.split(/[,;\s]+/).filter((piece) => piece !== ''),
    category: form.category,
    name: form.name,
    folder: form.folder,
    unit: form.unit,
    hidden: form.hidden,
    system: form.system,
    minCopies: copies,
  };
  const bounds = { minBytes, maxBytes, createdFrom, createdTo, modifiedFrom, modifiedTo };
  for (const [key, value] of Object.entries(bounds)) {
    if (value !== undefined) (filters as unknown as Record<string, number>)[key] = value;
  }
  return {
    roots: [...roots],
    recursive,
    mode: form.mode,
    sampleKib: sample,
    verifyBytes: form.verifyBytes,
    excluded: [],
    indexLimitMib: form.indexLimitMib,
    cpuPercent: form.cpuPercent,
    filters: order_filters(filters),
  };
}

// The record's members in their documented order, so the JSON sent reads as the host lists them.
function order_filters(f: Filters): Filters {
  const keys: (keyof Filters)[] = [
    'extensions', 'category', 'name', 'folder', 'unit', 'minBytes', 'maxBytes', 'createdFrom', 'createdTo',
    'modifiedFrom', 'modifiedTo', 'hidden', 'system', 'minCopies',
  ];
  const out: Record<string, unknown> = {};
  for (const key of keys) if (f[key] !== undefined) out[key] = f[key];
  return out as unknown as Filters;
}
