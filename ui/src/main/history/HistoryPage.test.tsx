// The history page against a host that answers as `analysis_history` does.
import { act } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { settle, view_per_test } from '../test_view';
import { HistoryPage } from './HistoryPage';
import type { HistoryRecord } from './records';

vi.mock('../../shared/brand', async (original) => ({
  ...(await original<typeof import('../../shared/brand')>()),
  in_host: () => true,
}));

const view = view_per_test();
let answer: { status: number; body: unknown };
/** While set, the replies wait until it resolves, as a slow host gives them. */
let gate: Promise<void> | null = null;

beforeEach(() => {
  vi.stubGlobal(
    'fetch',
    vi.fn(async () => {
      await gate;
      return new Response(JSON.stringify(answer.body), { status: answer.status, headers: { 'Content-Type': 'application/json' } });
    }),
  );
  gate = null;
});

const record = (changes: Partial<HistoryRecord>): HistoryRecord => ({
  id: 'r', kind: 'exact', outcome: 'completed', finishedAt: Date.UTC(2026, 0, 5, 8, 0), elapsedMs: 61_000, roots: ['/d'],
  excluded: [], files: 1234, results: 3, possibleOnly: false, potentialBytes: 1536, errors: 0, ...changes,
});

async function show(): Promise<void> {
  await act(async () => view.root.render(<HistoryPage />));
  await settle();
}

const panel = (index: number) => view.element.querySelectorAll('.history-record')[index]!;

describe('HistoryPage', () => {
  it('shows each record with its figures, and a quick analysis without the potential space', async () => {
    answer = { status: 200, body: [
      record({ id: 'a', possibleOnly: true, outcome: 'failed', excluded: ['/d/x'] }),
      record({ id: 'b', elapsedMs: 999 }),
      record({ id: 'c', kind: 'organize', outcome: 'cancelled', roots: ['/e'] }),
    ] };
    await show();
    expect(panel(0).querySelector('summary')!.textContent).toContain('Duplicados exactos');
    expect(panel(0).querySelector('summary')!.textContent).toContain('Interrumpido');
    expect(panel(0).querySelector('summary')!.textContent).toContain('5 ene 2026, 9:00');
    expect(panel(0).querySelector('time')!.getAttribute('datetime')).toBe('2026-01-05T08:00:00.000Z');
    expect(panel(0).textContent).toContain('Posibles copias adicionales');
    expect(panel(0).textContent).not.toContain('Espacio potencial al terminar');
    expect(panel(0).textContent).toContain('1 min 1 s');
    expect(panel(0).textContent).toContain('1234');
    expect(panel(0).textContent).toContain('Carpetas excluidas/d/x');
    expect(panel(1).textContent).toContain('Espacio potencial al terminar1,5 KiB');
    expect(panel(1).textContent).toContain('< 1 s');
    expect(panel(2).textContent).toContain('Simulación de organización');
    expect(panel(2).textContent).toContain('Cancelado');
    expect(panel(2).textContent).not.toContain('Carpetas excluidas');
  });

  it('"Actualizar historial" keeps the focus while it waits (aria-disabled, not disabled), and asks once', async () => {
    answer = { status: 200, body: [record({ id: 'a' })] };
    await show();
    const refresh = [...view.element.querySelectorAll('button')].find((b) => b.textContent?.includes('Actualizar historial'))!;
    let release!: () => void;
    gate = new Promise((done) => (release = done));
    refresh.focus();
    await act(async () => refresh.click());
    expect(refresh.getAttribute('aria-disabled')).toBe('true');
    expect(refresh.disabled).toBe(false);
    expect(document.activeElement).toBe(refresh);
    const asked = vi.mocked(fetch).mock.calls.length;
    await act(async () => refresh.click());
    expect(vi.mocked(fetch).mock.calls.length).toBe(asked);
    await act(async () => release());
    await settle();
    expect(refresh.getAttribute('aria-disabled')).toBeNull();
    expect(document.activeElement).toBe(refresh);
  }, 30_000);

  it('a failed listing shows the host text and leaves the refresh enabled', async () => {
    answer = { status: 400, body: 'No se pudo leer el historial: Permiso denegado' };
    await show();
    expect(view.element.querySelector('[role="alert"]')!.textContent).toBe('No se pudo leer el historial: Permiso denegado');
    expect(view.element.querySelector('button')!.disabled).toBe(false);
    expect(view.element.textContent).not.toContain('Todavía no hay análisis registrados.');
  });
});
