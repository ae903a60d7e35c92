// History labels, durations and the kind filter.
import { describe, expect, it } from 'vitest';
import { filter_records, format_history_duration, results_label, type HistoryRecord } from './records';

const record = (changes: Partial<HistoryRecord>): HistoryRecord => ({
  id: '1', kind: 'exact', outcome: 'completed', finishedAt: 0, elapsedMs: 0, roots: [], excluded: [], files: 0,
  results: 0, possibleOnly: false, potentialBytes: 0, errors: 0, ...changes,
});

describe('history', () => {
  it.each([
    [0, '< 1 s'],
    [999, '< 1 s'],
    [1000, '1 s'],
    [59_999, '59 s'],
    [61_000, '1 min 1 s'],
    [7_200_000, '120 min 0 s'],
  ])('%i ms lasts %s', (ms, text) => {
    expect(format_history_duration(ms)).toBe(text);
  });

  it('labels the results by kind, and a quick analysis as possible copies', () => {
    expect(results_label(record({ kind: 'exact' }))).toBe('Copias adicionales');
    expect(results_label(record({ kind: 'exact', possibleOnly: true }))).toBe('Posibles copias adicionales');
    expect(results_label(record({ kind: 'video' }))).toBe('Parejas encontradas');
    expect(results_label(record({ kind: 'organize' }))).toBe('Cambios propuestos');
  });

  it('filters by kind, or not at all', () => {
    const records = [record({ id: 'a', kind: 'large' }), record({ id: 'b', kind: 'exact' })];
    expect(filter_records(records, '').map((r) => r.id)).toEqual(['a', 'b']);
    expect(filter_records(records, 'large').map((r) => r.id)).toEqual(['a']);
    expect(filter_records(records, 'organize')).toEqual([]);
  });
});
