// The pure rules of the similar-pairs screens: the words of each kind, photo sizes, the higher-resolution
// side, clip times, the step back of the pager and the scroll that keeps two photo frames together.
import type { MediaKind } from '../setup/options';
import type { ResultFile, ResultGroup } from '../results/results_model';
import { groups_per_page } from '../results/results_model';

export interface PairWords {
  /** "fotos", "vídeos" or "audios". */
  noun: string;
  /** What the percentage measures. */
  measure: string;
  /** The text of the button that opens a pair. */
  compare: string;
  /** The label of the personal class. */
  personal: string;
  /** What the page hint asks the user to review. */
  review: string;
}

export function pair_words(kind: MediaKind | null): PairWords {
  const noun = kind === 'video' ? 'vídeos' : kind === 'audio' ? 'audios' : 'fotos';
  return {
    noun,
    measure: kind === 'audio' ? 'similitud acústica' : 'similitud visual',
    compare: 'Comparar ' + noun,
    personal: kind === null ? 'Fotos personales' : 'Archivos personales',
    review: kind === null ? 'archivos' : noun,
  };
}

/** "4000 × 3000" when the file carries its photo details, else "—". */
export function photo_size_text(file: ResultFile): string {
  return file.photo ? `${file.photo.width} × ${file.photo.height}` : '—';
}

export function pixel_count(file: ResultFile): number {
  return file.photo ? file.photo.width * file.photo.height : 0;
}

/** The file of a pair with more pixels; none when both have the same count. */
export function higher_resolution(files: readonly ResultFile[]): ResultFile | null {
  const [a, b] = files;
  if (!a || !b) return null;
  const difference = pixel_count(a) - pixel_count(b);
  return difference > 0 ? a : difference < 0 ? b : null;
}

/** The file of a pair that is not the kept one; none until a file is kept. */
export function other_file(pair: ResultGroup, kept: number | null): ResultFile | null {
  if (kept === null) return null;
  return pair.files.find((file) => file.id !== kept) ?? null;
}

/** Whole seconds as m:ss, or h:mm:ss from one hour on. */
export function format_clip_time(seconds: number): string {
  const whole = Number.isFinite(seconds) && seconds > 0 ? Math.floor(seconds) : 0;
  const s = String(whole % 60).padStart(2, '0');
  const minutes = Math.floor(whole / 60);
  if (whole < 3600) return `${minutes}:${s}`;
  return `${Math.floor(minutes / 60)}:${String(minutes % 60).padStart(2, '0')}:${s}`;
}

/** The small line under a file's name in a pair card. */
export function pair_file_line(file: ResultFile): string {
  if (file.media) return `${format_clip_time(file.media.duration)} · ${file.media.format}`;
  return photo_size_text(file) + ' px';
}

/**
 * The offset to ask for instead, when a reply shows the requested page no longer exists (a move emptied it):
 * the last page that still exists, or 0 when nothing is left. Null when the reply can be shown.
 */
export function step_back(offset: number, total: number): number | null {
  if (offset === 0 || offset < total) return null;
  return Math.max(0, Math.floor((total - 1) / groups_per_page) * groups_per_page);
}

export interface ScrollBox {
  scrollLeft: number;
  scrollTop: number;
  scrollWidth: number;
  scrollHeight: number;
  clientWidth: number;
  clientHeight: number;
}

/**
 * Where the other frame should scroll so that it shows the same part of its photo, or null when it is already
 * within a pixel there on both axes (which stops the two frames from echoing each other's scroll events).
 */
export function synced_scroll(from: ScrollBox, to: ScrollBox): { left: number; top: number } | null {
  const x = from.scrollLeft / Math.max(1, from.scrollWidth - from.clientWidth);
  const y = from.scrollTop / Math.max(1, from.scrollHeight - from.clientHeight);
  const left = x * (to.scrollWidth - to.clientWidth);
  const top = y * (to.scrollHeight - to.clientHeight);
  if (Math.abs(to.scrollLeft - left) <= 1 && Math.abs(to.scrollTop - top) <= 1) return null;
  return { left, top };
}
