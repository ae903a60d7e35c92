// What the progress panel shows for a status: titles, figures, the meter, controls and incidents.
import { act } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { ProgressPanel } from './ProgressPanel';
import type { ScanStatus } from './tracker';
import { view_per_test } from '../test_view';

const screen = view_per_test();

const status = (changes: Partial<ScanStatus>): ScanStatus => ({
  id: 1, stage: 'hashing', paused: false, cancelling: false, possibleOnly: false, photos: false, photosRead: 0,
  mediaKind: null, mediaRead: 0, photoLimit: false, files: 12345, folders: 3, dataBytes: 1536, readBytes: 2048,
  groups: 2, duplicates: 4, recoverable: 1_048_576, errors: 0, skipped: 0, errorSamples: [], done: 5, total: 20,
  elapsedMs: 2000, stageMs: 1000, finishedAt: null, ...changes,
});

function show(p: ScanStatus, busy = false, onControl = vi.fn(), lost = false) {
  act(() => screen.root.render(<ProgressPanel progress={p} busy={busy} lost={lost} onControl={onControl} />));
  const terms = [...screen.element.querySelectorAll('.primary-metrics > div')].map(
    (d) => `${d.querySelector('dt')!.textContent}=${d.querySelector('dd')!.textContent}`,
  );
  const buttons = [...screen.element.querySelectorAll('button')].map((b) => `${b.textContent}${b.disabled ? ' (off)' : ''}`);
  return { title: screen.element.querySelector('h2')!.textContent, terms, buttons, text: screen.element.textContent ?? '', onControl };
}

describe('ProgressPanel', () => {
  it('a known stage shows the meter, the hint with the remaining time and the exact figures', () => {
    const view = show(status({}));
    expect(view.title).toBe('Calculando SHA-256');
    expect(view.terms).toEqual(['Archivos revisados=12.345', 'Copias adicionales=4', 'Espacio estimado de las copias=1 MiB']);
    expect(view.text).toContain('5 de 20 candidatos en esta etapa · Tiempo restante de la etapa: 3 s');
    const bar = screen.element.querySelector('[role="progressbar"]')!;
    expect([bar.getAttribute('aria-valuenow'), bar.getAttribute('aria-valuemax'), bar.getAttribute('data-mode')]).toEqual(['5', '20', 'known']);
    expect(view.buttons).toEqual(['Pausar', 'Cancelar análisis']);
    expect(view.text).toContain('Lectura media1 KiB/s');
  });

  it('the quick mode shows possible copies and no space; exploring sweeps with zero figures', () => {
    const view = show(status({ stage: 'enumerating', possibleOnly: true, total: 0, done: 0 }));
    expect(view.title).toBe('Explorando ubicaciones');
    expect(view.terms).toEqual(['Archivos revisados=12.345', 'Posibles copias=4', 'Espacio estimado de las copias=—']);
    expect(screen.element.querySelector('[role="progressbar"]')!.getAttribute('data-mode')).toBe('search');
    expect(view.text).toContain('Buscando archivos');
    expect(view.text).toContain('Espacio potencial—');
  });

  it('paused and cancelling states change the title, the buttons and the remaining time', () => {
    const paused = show(status({ paused: true }));
    expect(paused.title).toBe('Pausa solicitada');
    expect(paused.buttons).toEqual(['Reanudar', 'Cancelar análisis']);
    expect(paused.text).toContain('Tiempo restante de la etapa: —');
    expect(paused.text).toContain('El motor responde al terminar la operación de lectura en curso.');
    act(() => (screen.element.querySelector('button') as HTMLButtonElement).click());
    expect(paused.onControl).toHaveBeenCalledWith('resume');

    const cancelling = show(status({ paused: true, cancelling: true }));
    expect(cancelling.title).toBe('Cancelando…');
    expect(cancelling.buttons).toEqual(['Reanudar (off)', 'Cancelar análisis (off)']);
    expect(show(status({}), true).buttons).toEqual(['Pausar (off)', 'Cancelar análisis (off)']);
  });

  it.each([
    ['a known stage', status({}), 'known', '25%'],
    ['the exploration', status({ stage: 'enumerating', total: 0, done: 0 }), 'search', 'En espera'],
  ])('while the host does not answer, %s shows a stopped meter, no remaining time and no controls', (_, p, mode, caption) => {
    const view = show(p, false, vi.fn(), true);
    const bar = screen.element.querySelector('[role="progressbar"]')!;
    expect([bar.getAttribute('data-mode'), bar.hasAttribute('data-stopped')]).toEqual([mode, true]);
    expect(screen.element.querySelector('.progress-meter__caption strong')!.textContent).toBe(caption);
    expect(view.buttons).toEqual(['Pausar (off)', 'Cancelar análisis (off)']);
    if (mode === 'known') expect(view.text).toContain('Tiempo restante de la etapa: —');
    // The same status with the host answering moves and can be controlled.
    const live = show(p);
    expect(screen.element.querySelector('[role="progressbar"]')!.hasAttribute('data-stopped')).toBe(false);
    expect(live.buttons).toEqual(['Pausar', 'Cancelar análisis']);
  });

  it('final stages show no meter and no controls; media and photo scans show their own figures', () => {
    const done = show(status({ stage: 'completed', mediaKind: 'audio', mediaRead: 7, finishedAt: Date.UTC(2026, 0, 5, 9, 7) }));
    expect(done.title).toBe('Análisis completado');
    expect(done.text).toContain('Similitud acústica · 5 ene 2026, 10:07');
    expect(done.terms).toEqual(['Audios analizados=7', 'Parejas encontradas=2', 'Acción disponible=Cuarentena']);
    expect(done.buttons).toEqual([]);
    expect(screen.element.querySelector('[role="progressbar"]')).toBeNull();
    expect(show(status({ stage: 'failed', photos: true })).terms[0]).toBe('Fotos analizadas=0');
    expect(show(status({ stage: 'cancelled' })).title).toBe('Análisis cancelado');
  });

  it.each([
    [1, 1, ['/a/b — Permiso denegado'], '1 incidencia · 1 elemento omitido', null],
    [25, 0, Array.from({ length: 20 }, (_, i) => `/a/${i} — error`), '25 incidencias · 0 elementos omitidos',
      'Se muestran las primeras 20 incidencias.'],
  ])('incidents: %d errors and %d skipped', (errors, skipped, samples, summary, note) => {
    const view = show(status({ errors, skipped, errorSamples: samples }));
    expect(screen.element.querySelector('.errors summary')!.textContent).toBe(summary);
    expect(screen.element.querySelectorAll('.errors li')).toHaveLength(samples.length);
    if (note) expect(view.text).toContain(note);
    else expect(view.text).not.toContain('Se muestran');
  });
});
