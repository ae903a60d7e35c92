import { afterEach, describe, expect, it, vi } from 'vitest';
import { preference_defaults, preferences_key, read_preferences, type Preferences } from './preferences';

/** The keys that a stored record changes from the defaults. */
type Overrides = { [Key in keyof Preferences]?: Preferences[Key] };

function stored(text: string | null): Preferences {
  window.localStorage.clear();
  if (text !== null) window.localStorage.setItem(preferences_key, text);
  return read_preferences();
}

describe('read_preferences', () => {
  afterEach(() => window.localStorage.clear());

  it('gives the seven defaults, in order, when nothing is stored', () => {
    const read = stored(null);
    expect(read).toEqual({
      theme: 'system',
      motion: 'full',
      recursive: true,
      mode: 'standard',
      similarity: 'balanced',
      cpuPercent: 100,
      largeMinimum: 100,
    });
    expect(Object.keys(read)).toEqual(Object.keys(preference_defaults));
    expect(read).not.toBe(preference_defaults);
  });

  it.each<[string, string, Overrides]>([
    ['a valid record', '{"theme":"light","motion":"reduced","recursive":false,"mode":"deep","similarity":"veryStrict","cpuPercent":25,"largeMinimum":0}',
      { theme: 'light', motion: 'reduced', recursive: false, mode: 'deep', similarity: 'veryStrict', cpuPercent: 25, largeMinimum: 0 }],
    ['a number stored as text', '{"theme":"dark","cpuPercent":"50"}', { theme: 'dark' }],
    ['text that is not JSON', '{theme: dark', {}],
    ['the JSON value null', 'null', {}],
    ['a list', '["dark"]', {}],
    ['a number', '42', {}],
    ['the largest minimum', '{"largeMinimum":1000000}', { largeMinimum: 1_000_000 }],
    ['a minimum above the limit', '{"largeMinimum":1000001}', {}],
    ['a fractional minimum', '{"largeMinimum":2.5}', {}],
    ['a negative minimum', '{"largeMinimum":-1}', {}],
    ['a minimum as text', '{"largeMinimum":"200"}', {}],
    ['recursive as the text no', '{"recursive":"no"}', {}],
    ['the mode custom', '{"mode":"custom"}', {}],
    ['unknown words and keys', '{"theme":"Dark","motion":"none","similarity":"loose","cpuPercent":60,"extra":1}', {}],
  ])('reads %s', (_name, text, expected) => {
    const read = stored(text);
    expect(read).toEqual({ ...preference_defaults, ...expected });
    expect(Object.keys(read)).toEqual(Object.keys(preference_defaults));
  });

  it('gives the defaults when storage cannot be read', () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new DOMException('denied', 'SecurityError');
    });
    expect(read_preferences()).toEqual(preference_defaults);
  });
});
