// The page-side reader of a preview reply: a 6-byte header (kind, truncated, page count as unsigned 32-bit
// little-endian) and the content, which becomes a text or an object URL; and one preview request that
// releases its URL as soon as it stops being current.
import { useEffect, useState } from 'react';
import { invoke } from '../../shared/brand';
import { error_message } from '../errors';

export type PreviewDisplay = 'text' | 'image' | 'video' | 'audio';

export const PREVIEW_KINDS: Readonly<Record<number, { display: PreviewDisplay; mime: string; label: string }>> = {
  1: { display: 'text', mime: 'text/plain', label: 'Texto' },
  2: { display: 'image', mime: 'image/png', label: 'PNG' },
  3: { display: 'image', mime: 'image/jpeg', label: 'JPEG' },
  4: { display: 'image', mime: 'image/gif', label: 'GIF' },
  5: { display: 'image', mime: 'image/webp', label: 'WebP' },
  6: { display: 'image', mime: 'image/bmp', label: 'BMP' },
  8: { display: 'video', mime: 'video/mp4', label: 'Vídeo MP4' },
  9: { display: 'video', mime: 'video/webm', label: 'Vídeo WebM' },
  10: { display: 'audio', mime: 'audio/mpeg', label: 'MP3' },
  11: { display: 'audio', mime: 'audio/wav', label: 'WAV' },
  12: { display: 'audio', mime: 'audio/ogg', label: 'Ogg' },
  13: { display: 'audio', mime: 'audio/flac', label: 'FLAC' },
  14: { display: 'audio', mime: 'audio/mp4', label: 'M4A' },
};

export interface ParsedPreview {
  kind: PreviewDisplay;
  mime: string;
  label: string;
  pages: number;
  truncated: boolean;
  content: Uint8Array;
}

export interface DecodedPreview {
  kind: PreviewDisplay;
  label: string;
  pages: number;
  truncated: boolean;
  text?: string;
  url?: string;
}

/** Reads the header of a reply; throws the page's own message for a short reply or an unknown kind. */
export function parse_preview(reply: Uint8Array | readonly number[]): ParsedPreview {
  const bytes = reply instanceof Uint8Array ? reply : Uint8Array.from(reply);
  if (bytes.length < 6) throw new Error('La vista previa llegó incompleta.');
  const row = PREVIEW_KINDS[bytes[0]!];
  if (!row) throw new Error('Formato de vista previa desconocido.');
  const pages = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength).getUint32(2, true);
  return {
    kind: row.display,
    mime: row.mime,
    label: pages > 0 ? 'PDF' : row.label,
    pages,
    truncated: bytes[1] !== 0,
    content: bytes.subarray(6),
  };
}

/** Turns a parsed reply into what a pane shows; whoever receives a url owns it and releases it. */
export function preview_from(parsed: ParsedPreview): DecodedPreview {
  const { kind, label, pages, truncated, content } = parsed;
  if (kind === 'text') return { kind, label, pages, truncated, text: new TextDecoder('utf-8').decode(content) };
  const url = URL.createObjectURL(new Blob([content as Uint8Array<ArrayBuffer>], { type: parsed.mime }));
  return { kind, label, pages, truncated, url };
}

export async function decode_preview(
  id: number,
  group: number,
  file: number,
  page = 0,
  thumbnail = false,
): Promise<DecodedPreview> {
  const reply = await invoke<Uint8Array | number[]>('preview_file', { id, group, file, page, thumbnail });
  return preview_from(parse_preview(reply));
}

export function release_preview(preview: DecodedPreview | null | undefined): void {
  if (preview?.url) URL.revokeObjectURL(preview.url);
}

/** One preview request for (id, group, file, page); with no file nothing is asked. */
export function useLoadPreview(
  id: number,
  group: number,
  file: number | null,
  page: number,
): { data: DecodedPreview | null; error: string } {
  const [state, set_state] = useState<{ data: DecodedPreview | null; error: string }>({ data: null, error: '' });
  useEffect(() => {
    if (file === null) return;
    set_state({ data: null, error: '' });
    let current = true;
    let held: DecodedPreview | null = null;
    decode_preview(id, group, file, page).then(
      (preview) => {
        if (!current) {
          release_preview(preview);
          return;
        }
        held = preview;
        set_state({ data: preview, error: '' });
      },
      (error: unknown) => {
        if (current) set_state({ data: null, error: error_message(error) });
      },
    );
    return () => {
      current = false;
      release_preview(held);
    };
  }, [id, group, file, page]);
  return state;
}
