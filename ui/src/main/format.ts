// Numbers, dates and durations as the main page shows them (Spanish of Spain).

const counts = new Intl.NumberFormat('es-ES');
const date_time = new Intl.DateTimeFormat('es-ES', { dateStyle: 'medium', timeStyle: 'short' });

/** A count in the es-ES number format ("1.234"; es-ES groups from five digits). */
export function format_count(count: number): string {
  return counts.format(count);
}

/** Epoch milliseconds as an es-ES medium date and short time. */
export function format_date_time(ms: number): string {
  return date_time.format(new Date(ms));
}

/** A duration: "< 1 s", "59 s", "1 min 0 s", "1 h 0 min". */
export function format_duration(ms: number): string {
  const s = Math.floor(ms / 1000);
  if (s === 0 && ms > 0) return '< 1 s';
  if (s < 60) return `${s} s`;
  const m = Math.floor(s / 60);
  if (m < 60) return `${m} min ${s % 60} s`;
  return `${Math.floor(m / 60)} h ${m % 60} min`;
}
