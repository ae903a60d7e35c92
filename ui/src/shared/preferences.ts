// The Preferences record: one JSON object in the page's local storage. The start-up page only reads it;
// the main page reads it once at load and writes it back whenever the user changes a preference.

export type Theme = 'system' | 'light' | 'dark';
export type Motion = 'full' | 'reduced' | 'system';
export type ScanMode = 'quick' | 'standard' | 'deep';
export type Similarity = 'veryStrict' | 'strict' | 'balanced' | 'flexible';
export type CpuPercent = 25 | 50 | 75 | 100;

export interface Preferences {
  theme: Theme;
  motion: Motion;
  recursive: boolean;
  mode: ScanMode;
  similarity: Similarity;
  cpuPercent: CpuPercent;
  /** Smallest size, in MiB, listed by the large-files tool. */
  largeMinimum: number;
}

export const preferences_key = 'brenza.preferences.v1';

export const preference_defaults: Readonly<Preferences> = Object.freeze({
  theme: 'system',
  motion: 'full',
  recursive: true,
  mode: 'standard',
  similarity: 'balanced',
  cpuPercent: 100,
  largeMinimum: 100,
});

const similarities: readonly unknown[] = ['veryStrict', 'strict', 'balanced', 'flexible'];
const cpu_percents: readonly unknown[] = [25, 50, 75, 100];
const large_minimum_limit = 1_000_000;

function own(source: object, key: keyof Preferences): unknown {
  return Object.hasOwn(source, key) ? (source as Record<string, unknown>)[key] : undefined;
}

/** Builds a complete record from any parsed value; every key that is missing or invalid takes its default. */
export function preferences_from(value: unknown): Preferences {
  const source: object = typeof value === 'object' && value !== null && !Array.isArray(value) ? value : {};
  const theme = own(source, 'theme');
  const motion = own(source, 'motion');
  const mode = own(source, 'mode');
  const similarity = own(source, 'similarity');
  const cpu = own(source, 'cpuPercent');
  const large = own(source, 'largeMinimum');
  return {
    theme: theme === 'light' || theme === 'dark' ? theme : 'system',
    motion: motion === 'reduced' || motion === 'system' ? motion : 'full',
    recursive: own(source, 'recursive') !== false,
    mode: mode === 'quick' || mode === 'deep' ? mode : 'standard',
    similarity: similarities.includes(similarity) ? (similarity as Similarity) : 'balanced',
    cpuPercent: cpu_percents.includes(cpu) ? (cpu as CpuPercent) : 100,
    largeMinimum:
      typeof large === 'number' && Number.isSafeInteger(large) && large >= 0 && large <= large_minimum_limit
        ? large + 0 // a stored -0 reads as 0
        : 100,
  };
}

/** Reads the stored record. Never fails: missing, unreadable or malformed storage gives the defaults. */
export function read_preferences(): Preferences {
  try {
    const text = window.localStorage.getItem(preferences_key) ?? '{}';
    return preferences_from(JSON.parse(text));
  } catch {
    return { ...preference_defaults };
  }
}
