import { describe, expect, it } from 'vitest';
import type { ResultFile } from '../results/results_model';
import { photo_meta_line } from './PhotoCompareDialog';
import {
  format_clip_time,
  higher_resolution,
  pair_file_line,
  pair_words,
  step_back,
  synced_scroll,
  type ScrollBox,
} from './similar_model';

const photo = (id: number, width: number, height: number, modified: number | null = null): ResultFile => ({
  id, path: `/f/${id}.jpg`, warning: null, eligible: true, modified, links: 1,
  photo: { size: 2048, width, height, format: 'JPEG' },
});

describe('pair_words', () => {
  it.each([
    ['video', 'vídeos', 'similitud visual', 'Comparar vídeos', 'Archivos personales', 'vídeos'],
    ['audio', 'audios', 'similitud acústica', 'Comparar audios', 'Archivos personales', 'audios'],
    [null, 'fotos', 'similitud visual', 'Comparar fotos', 'Fotos personales', 'archivos'],
  ] as const)('%s', (kind, noun, measure, compare, personal, review) => {
    expect(pair_words(kind)).toEqual({ noun, measure, compare, personal, review });
  });
});

describe('photo values', () => {
  it('tags the larger pixel count only', () => {
    expect(higher_resolution([photo(1, 400, 300), photo(2, 800, 600)])?.id).toBe(2);
    expect(higher_resolution([photo(1, 801, 600), photo(2, 800, 600)])?.id).toBe(1);
    // 400 × 300 and 300 × 400, or two files without details: no tag.
    expect(higher_resolution([photo(1, 400, 300), photo(2, 300, 400)])).toBeNull();
    const bare = { ...photo(3, 1, 1), photo: undefined };
    expect(higher_resolution([bare, { ...bare, id: 4 }])).toBeNull();
  });

  it('writes the size, format, bytes and date, or "Fecha desconocida"', () => {
    expect(photo_meta_line(photo(1, 640, 480))).toBe('640 × 480 px · JPEG · 2 KiB · Fecha desconocida');
    expect(photo_meta_line(photo(1, 640, 480, Date.UTC(2024, 4, 3, 10, 0)))).not.toContain('Fecha desconocida');
    expect(pair_file_line({ ...photo(1, 1, 1), photo: undefined })).toBe('— px');
  });
});

describe('format_clip_time', () => {
  it.each([
    [0, '0:00'],
    [75.9, '1:15'],
    [3599, '59:59'],
    [3600, '1:00:00'],
    [3725, '1:02:05'],
    [Number.NaN, '0:00'],
  ])('%s s gives %s', (seconds, text) => {
    expect(format_clip_time(seconds)).toBe(text);
  });
});

describe('step_back', () => {
  it.each([
    [0, 0, null],
    [0, 5, null],
    [20, 21, null],
    // The only pair of the last page was moved: back to the first page.
    [20, 20, 0],
    [40, 25, 20],
    [20, 0, 0],
  ])('offset %s with %s pairs left', (offset, total, expected) => {
    expect(step_back(offset, total)).toBe(expected);
  });
});

describe('synced_scroll', () => {
  const box = (left: number, top: number, width: number, height: number): ScrollBox => ({
    scrollLeft: left, scrollTop: top, scrollWidth: width, scrollHeight: height, clientWidth: 100, clientHeight: 100,
  });

  it('carries the same share of the scrollable range to the other frame', () => {
    expect(synced_scroll(box(50, 25, 200, 200), box(0, 0, 300, 150))).toEqual({ left: 100, top: 12.5 });
  });

  it('leaves a frame alone within a pixel, and one that cannot scroll at 0', () => {
    expect(synced_scroll(box(50, 50, 200, 200), box(51, 49, 200, 200))).toBeNull();
    expect(synced_scroll(box(0, 0, 100, 100), box(0, 0, 300, 300))).toBeNull();
  });
});
