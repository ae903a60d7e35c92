// Byte counts as the user reads them, in binary units with Spanish (Spain) number formatting.

const units = ['B', 'KiB', 'MiB', 'GiB', 'TiB', 'PiB'] as const;

const whole = new Intl.NumberFormat('es-ES', { maximumFractionDigits: 0, roundingMode: 'halfExpand' });
const one_decimal = new Intl.NumberFormat('es-ES', { maximumFractionDigits: 1, roundingMode: 'halfExpand' });

/** Index of the largest unit not above the count, found by exact comparison (a logarithm rounds
 *  counts just below a power of 1024 up into the next unit). */
function unit_index(count: number): number {
  let index = 0;
  let boundary = 1024;
  while (index < units.length - 1 && count >= boundary) {
    index += 1;
    boundary *= 1024;
  }
  return index;
}

export function format_bytes(count: number): string {
  const index = count > 0 ? unit_index(count) : 0;
  const value = count / 1024 ** index;
  const text = (index === 0 ? whole : one_decimal).format(value);
  return `${text} ${units[index]}`;
}
