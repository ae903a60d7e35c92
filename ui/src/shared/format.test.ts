import { describe, expect, it } from 'vitest';
import { format_bytes } from './format';

describe('format_bytes', () => {
  it.each([
    [0, '0 B'],
    [-5, '-5 B'],
    [1, '1 B'],
    [1023, '1023 B'],
    [1024, '1 KiB'],
    [1536, '1,5 KiB'],
    [1126, '1,1 KiB'], // 1,0996… rounds to one fraction digit
    [1075, '1 KiB'], // 1,0498… rounds down, and the trailing zero goes
    [1048575, '1024 KiB'], // just below a unit boundary stays in the lower unit
    [1048576, '1 MiB'],
    [12_945_000_000, '12,1 GiB'],
    [1024 ** 4 * 3.25, '3,3 TiB'], // half rounds away from zero
    [1024 ** 5 - 1, '1024 TiB'],
    [1024 ** 5, '1 PiB'],
    [1024 ** 6, '1024 PiB'], // nothing above PiB
    [1024 ** 5 * 12_345, '12.345 PiB'], // Spanish digit grouping
  ])('%d bytes reads %s', (count, text) => {
    expect(format_bytes(count)).toBe(text);
  });
});
