import { describe, expect, it } from 'vitest';
import { format_count, format_date_time, format_duration } from './format';

describe('format_duration', () => {
  it.each([
    [0, '0 s'],
    [1, '< 1 s'],
    [999, '< 1 s'],
    [59_999, '59 s'],
    [60_000, '1 min 0 s'],
    [3_599_999, '59 min 59 s'],
    [3_600_000, '1 h 0 min'],
    [90_061_000, '25 h 1 min'],
  ])('%d ms is %s', (ms, text) => expect(format_duration(ms)).toBe(text));
});

describe('counts and dates', () => {
  it('groups digits the Spanish way', () => {
    expect(format_count(1234)).toBe('1234');
    expect(format_count(12345)).toBe('12.345');
  });
  it('shows a medium date and short time in the pinned time zone', () => {
    expect(process.env.TZ).toBe('Europe/Madrid');
    expect(format_date_time(Date.UTC(2026, 0, 5, 9, 7))).toBe('5 ene 2026, 10:07');
  });
});
