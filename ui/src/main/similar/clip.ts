// Playing stretches of two recordings side by side: the rules of the clip row's navigation and the request
// of one clip, held as an object URL for as long as it is current.
import { useEffect, useState } from 'react';
import { invoke } from '../../shared/brand';
import { error_message } from '../errors';
import type { ResultFile } from '../results/results_model';

export { format_clip_time } from './similar_model';

/** Seconds played from each start; the host never prepares more. */
export const clip_length = 30;

/** The last second a clip may start from: one before the end of the shorter recording, never below 0. */
export function last_start(first: number, second: number): number {
  const shorter = Math.min(first, second);
  if (!Number.isFinite(shorter)) return 0;
  return Math.max(0, Math.ceil(shorter) - 1);
}

/** Where a jump to `value` lands: whole seconds within [0, last]; null for a value that is not a number. */
export function jump_target(value: number, last: number): number | null {
  if (!Number.isFinite(value)) return null;
  return Math.max(0, Math.min(last, Math.floor(value)));
}

/** The value typed in the start field; an empty field means 0. */
export function field_value(text: string): number {
  return text.trim() === '' ? 0 : Number(text);
}

/** Which of the row's steps are open from `start`. */
export function clip_steps(start: number, last: number): { previous: boolean; next: boolean } {
  return { previous: start > 0, next: start + clip_length <= last };
}

export interface Clip {
  /** Object URL of the clip of the requested start, or null while it is prepared or after a failure. */
  source: string | null;
  error: string;
  retry: () => void;
}

export function clip_type(file: ResultFile): string {
  return file.media?.kind === 'video' ? 'video/webm' : 'audio/wav';
}

/**
 * The clip of `file` (member of `group` of analysis `id`) from second `start`. Every change of its inputs,
 * or a retry, asks again; a reply that arrives after that is dropped and its URL released at once.
 */
export function useClip(id: number, group: number, file: ResultFile, start: number): Clip {
  const [retries, set_retries] = useState(0);
  const [state, set_state] = useState<{ start: number; url: string | null; error: string }>({
    start,
    url: null,
    error: '',
  });
  const type = clip_type(file);

  useEffect(() => {
    set_state({ start, url: null, error: '' });
    let current = true;
    let held: string | null = null;
    invoke<Uint8Array>('media_clip', { id, group, file: file.id, seconds: start }).then(
      (bytes) => {
        if (!current) return;
        held = URL.createObjectURL(new Blob([bytes as Uint8Array<ArrayBuffer>], { type }));
        set_state({ start, url: held, error: '' });
      },
      (error: unknown) => {
        if (current) set_state({ start, url: null, error: error_message(error) });
      },
    );
    return () => {
      current = false;
      if (held !== null) URL.revokeObjectURL(held);
    };
  }, [id, group, file.id, type, start, retries]);

  return {
    source: state.start === start ? state.url : null,
    error: state.start === start ? state.error : '',
    retry: () => set_retries((count) => count + 1),
  };
}
