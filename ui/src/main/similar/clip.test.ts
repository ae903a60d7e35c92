// The clip row's navigation rules, and the detail lines under each player.
import { describe, expect, it } from 'vitest';
import type { MediaInfo } from '../results/results_model';
import { clip_steps, field_value, jump_target, last_start } from './clip';
import { media_details, media_tags } from './media_lines';

describe('clip navigation', () => {
  it.each([
    [45.2, 61, 45],
    [61, 45.2, 45],
    [10, 10, 9],
    [0.4, 20, 0],
    [0, 0, 0],
    [30, 30, 29],
    [Number.NaN, 10, 0],
  ])('files of %s s and %s s start at most at %s', (a, b, last) => {
    expect(last_start(a, b)).toBe(last);
  });

  it.each([
    // last, typed text, where the jump lands (null: ignored)
    [45, '100', 45],
    [45, '-5', 0],
    [45, '', 0],
    [45, '  ', 0],
    [45, '12.8', 12],
    [45, '45', 45],
    [9, '30', 9],
    [45, 'abc', null],
    [45, 'Infinity', null],
  ])('with last start %s, typing "%s" lands on %s', (last, text, target) => {
    expect(jump_target(field_value(text), last)).toBe(target);
  });

  it('walks two recordings of 45.2 s and 61 s', () => {
    const last = last_start(45.2, 61);
    let start = 0;
    expect(clip_steps(start, last)).toEqual({ previous: false, next: true });
    start = jump_target(start + 30, last)!;
    expect(start).toBe(30);
    expect(clip_steps(start, last)).toEqual({ previous: true, next: false });
    start = jump_target(start - 30, last)!;
    expect(start).toBe(0);
  });

  it('offers no next clip for two recordings of 10 s', () => {
    expect(clip_steps(0, last_start(10, 10))).toEqual({ previous: false, next: false });
  });

  it('opens the next clip when it starts exactly at the last start', () => {
    expect(clip_steps(0, 30).next).toBe(true);
    expect(clip_steps(0, 29).next).toBe(false);
  });
});

const media = (extra: Partial<MediaInfo> = {}): MediaInfo => ({
  kind: 'video', duration: 75.9, size: 2048, format: 'mp4', codec: 'h264', bitrate: 1_234_567,
  width: 1280, height: 720, fps: 29.97, title: 'Viaje', artist: 'Ana', ...extra,
});

describe('media lines', () => {
  it.each([
    [media(), '1:15 · mp4 · h264 · 2 KiB · 1280 × 720 px · 30 fps · 1235 kb/s'],
    [media({ width: null, height: null, fps: null, bitrate: null }), '1:15 · mp4 · h264 · 2 KiB'],
    [media({ width: 1280, height: null }), '1:15 · mp4 · h264 · 2 KiB · 30 fps · 1235 kb/s'],
    [media({ kind: 'audio', width: null, height: null, fps: null, codec: 'pcm_s16le', bitrate: 1411200 }),
      '1:15 · mp4 · pcm_s16le · 2 KiB · 1411 kb/s'],
    [media({ codec: '', fps: 0 }), '1:15 · mp4 · 2 KiB · 1280 × 720 px · 1235 kb/s'],
  ])('details of %j', (info, text) => {
    expect(media_details(info)).toBe(text);
  });

  it.each([
    [media(), 'Viaje · Ana'],
    [media({ title: null }), 'Ana'],
    [media({ artist: '' }), 'Viaje'],
    [media({ title: null, artist: null }), ''],
    [undefined, ''],
  ])('tags of %j', (info, text) => {
    expect(media_tags(info)).toBe(text);
  });
});
