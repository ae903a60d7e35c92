// The reader of preview replies: header, kinds, PDF pages, truncation, text decoding and object URLs.
import { describe, expect, it, vi } from 'vitest';
import { parse_preview, preview_from } from './preview';

const reply = (kind: number, truncated: number, pages: number, content: number[] = []) => {
  const header = [kind, truncated, pages & 255, (pages >> 8) & 255, (pages >> 16) & 255, pages >>> 24];
  return Uint8Array.from([...header, ...content]);
};

describe('parse_preview', () => {
  it.each([
    [[1, 0, 0, 0, 0], 'La vista previa llegó incompleta.'],
    [[7, 0, 0, 0, 0, 0], 'Formato de vista previa desconocido.'],
    [[15, 0, 0, 0, 0, 0], 'Formato de vista previa desconocido.'],
    [[0, 0, 0, 0, 0, 0], 'Formato de vista previa desconocido.'],
  ])('refuses %j', (bytes, message) => {
    expect(() => parse_preview(Uint8Array.from(bytes))).toThrow(message);
  });

  it.each([
    [2, 0, 'image', 'image/png', 'PNG'],
    [3, 0, 'image', 'image/jpeg', 'JPEG'],
    [6, 0, 'image', 'image/bmp', 'BMP'],
    [9, 0, 'video', 'video/webm', 'Vídeo WebM'],
    [11, 0, 'audio', 'audio/wav', 'WAV'],
    [14, 0, 'audio', 'audio/mp4', 'M4A'],
    [2, 3, 'image', 'image/png', 'PDF'],
  ] as const)('reads kind %i with %i pages', (kind, pages, display, mime, label) => {
    const parsed = parse_preview(reply(kind, 0, pages, [9, 8]));
    expect(parsed).toMatchObject({ kind: display, mime, label, pages, truncated: false });
    expect([...parsed.content]).toEqual([9, 8]);
  });

  it('reads the page count as unsigned little-endian and takes a list of byte values', () => {
    expect(parse_preview(reply(3, 0, 0x01020304)).pages).toBe(0x01020304);
    expect(parse_preview(reply(3, 0, 0xfffffffe)).pages).toBe(0xfffffffe);
    expect(parse_preview([1, 1, 0, 0, 0, 0, 104, 105])).toMatchObject({ kind: 'text', truncated: true });
  });
});

describe('preview_from', () => {
  it('decodes text as UTF-8 with replacement characters and keeps an empty text', () => {
    const text = preview_from(parse_preview(reply(1, 1, 0, [0x68, 0xc3, 0xa1, 0xff])));
    expect(text).toEqual({ kind: 'text', label: 'Texto', pages: 0, truncated: true, text: 'há\ufffd' });
    expect(preview_from(parse_preview(reply(1, 0, 0))).text).toBe('');
  });

  it('makes an object URL of its MIME type for every other kind', () => {
    const made: Blob[] = [];
    // jsdom has no object URLs: this test lends one for its duration.
    const create = vi.fn((blob: Blob) => {
      made.push(blob);
      return 'blob:preview';
    });
    Object.defineProperty(URL, 'createObjectURL', { value: create, configurable: true });
    let video;
    try {
      video = preview_from(parse_preview(reply(8, 0, 0, [1, 2, 3])));
    } finally {
      Reflect.deleteProperty(URL, 'createObjectURL');
    }
    expect(video).toEqual({ kind: 'video', label: 'Vídeo MP4', pages: 0, truncated: false, url: 'blob:preview' });
    expect(made[0]?.type).toBe('video/mp4');
    expect(made[0]?.size).toBe(3);
  });
});
