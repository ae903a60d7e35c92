// The pairs page against a fake host: the words of each kind, the class it stays on, the pager, the step back
// after the last pair of a page was moved, and the host's message when the pairs cannot be read.
import { act } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { placeholder_status, type ScanStatus } from '../progress/tracker';
import type { ResultFile, ResultGroup, ResultsPage } from '../results/results_model';
import type { MediaKind } from '../setup/options';
import { fake_host, jpeg_preview, type HostCall } from '../test_host';
import { settle, view_per_test } from '../test_view';
import { SimilarPairsPage } from './SimilarPairsPage';

const view = view_per_test();

type Answer = (args: Record<string, unknown>) => { status: number; body: unknown };
let calls: HostCall[];
let answers: Record<string, Answer>;

beforeEach(() => {
  answers = {
    review_scope: () => ({ status: 200, body: { roots: ['/d'], skipped: [], excluded: [], recursive: true, hidden: false, system: false } }),
  };
  calls = fake_host(({ command, args }) => {
    if (command === 'preview_file') return jpeg_preview();
    const answer = answers[command]?.(args) ?? { status: 500, body: 'sin respuesta' };
    return Response.json(answer.body, { status: answer.status });
  });
});

const photo_file = (id: number): ResultFile => ({
  id, path: `/d/f${id}.jpg`, warning: null, eligible: true, modified: null, links: 1,
  photo: { size: 1000, width: 40, height: 30, format: 'JPEG' },
});

const media_file = (id: number, kind: MediaKind): ResultFile => ({
  id, path: `/d/m${id}.${kind === 'video' ? 'mp4' : 'mp3'}`, warning: null, eligible: true, modified: null, links: 1,
  media: {
    kind, duration: 75.9, size: 1000, format: kind === 'video' ? 'MP4' : 'MP3', codec: 'x', bitrate: null,
    width: null, height: null, fps: null, title: null, artist: null,
  },
});

function pair(index: number, kind: MediaKind | null = null): ResultGroup {
  const files = kind ? [media_file(index * 2, kind), media_file(index * 2 + 1, kind)] : [photo_file(index * 2), photo_file(index * 2 + 1)];
  return { index, bytes: 1000, recoverable: 1000, copies: 2, hidden: 0, similarity: 90 - (index % 10), files };
}

function status(kind: MediaKind | null, photoLimit = false): ScanStatus {
  const base = placeholder_status(9, { roots: ['/d'], excluded: [], recursive: true, mode: 'deep' } as never);
  return { ...base, stage: 'completed', photos: kind === null, mediaKind: kind, photoLimit, groups: 1 };
}

/** A host holding `pairs` personal pairs and `attention` attention pairs. */
function host(pairs: ResultGroup[], attention: ResultGroup[] = []): void {
  answers.scan_results = (args) => {
    const list = args.attention ? attention : pairs;
    const offset = args.offset as number;
    const page: ResultsPage = {
      total: list.length, personal: pairs.length, attention: attention.length, groups: list.slice(offset, offset + 20),
    };
    return { status: 200, body: page };
  };
}

async function show(progress: ScanStatus, onChanged = vi.fn()) {
  await act(async () =>
    view.root.render(<SimilarPairsPage progress={progress} onChanged={onChanged} onOpenQuarantine={() => undefined} />),
  );
  await settle();
  return onChanged;
}

const text = () => view.element.textContent ?? '';
const buttons = (name: string) =>
  [...view.element.querySelectorAll('button')].filter((b) => (b.getAttribute('aria-label') ?? b.textContent?.trim()) === name);
const results_calls = () => calls.filter((c) => c.command === 'scan_results').map((c) => c.args.offset);

describe('SimilarPairsPage', () => {
  it.each([
    ['audio', 'similitud acústica', 'revisar los audios', 'Comparar audios', 'Archivos personales', '1:15 · MP3'],
    ['video', 'similitud visual', 'revisar los vídeos', 'Comparar vídeos', 'Archivos personales', '1:15 · MP4'],
    [null, 'similitud visual', 'revisar los archivos', 'Comparar fotos', 'Fotos personales', '40 × 30 px'],
  ] as const)('speaks of the %s kind', async (kind, measure, review, compare, personal, line) => {
    host([pair(0, kind)]);
    await show(status(kind));
    expect(text()).toContain(`El porcentaje indica la ${measure} estimada. Abre cada pareja para ${review} y elegir cuál conservar.`);
    expect(text()).toContain(`90% de ${measure}`);
    expect(text()).toContain(line);
    // Each comparison is named by its pair, and keeps its short visible text.
    const names = kind === null ? 'f0.jpg y f1.jpg' : `m0.${kind === 'video' ? 'mp4' : 'mp3'} y m1.${kind === 'video' ? 'mp4' : 'mp3'}`;
    expect(buttons(`${compare} ${names}`).map((b) => b.textContent?.trim())).toEqual([compare]);
    expect(buttons(`${personal} · 1`)[0]!.getAttribute('aria-pressed')).toBe('true');
    expect(text()).not.toContain('Se alcanzó el límite de comparaciones.');
  });

  it('stays on the personal class when only attention pairs exist, and switches on a click', async () => {
    host([], [pair(3)]);
    await show(status(null, true));
    expect(text()).toContain('Se alcanzó el límite de comparaciones.');
    expect(text()).toContain('No hay parejas para revisar en esta categoría.');
    await act(async () => buttons('Requieren atención · 1')[0]!.click());
    await settle();
    expect(buttons('Requieren atención · 1')[0]!.className).toContain('primary');
    expect(text()).toContain('f6.jpg');
    expect(calls.filter((c) => c.command === 'scan_results').map((c) => c.args.attention)).toEqual([false, true]);
  });

  it('moves the only pair of the last page and steps back to the first page', async () => {
    const pairs = Array.from({ length: 21 }, (_, i) => pair(i));
    host(pairs);
    answers.quarantine_file = (args) => {
      pairs.splice(pairs.findIndex((p) => p.files.some((f) => f.id === args.file)), 1);
      return { status: 200, body: null };
    };
    const onChanged = await show(status(null));
    expect(text()).toContain('1–20 de 21');
    expect(buttons('Anterior')[0]!.disabled).toBe(true);
    await act(async () => buttons('Siguiente')[0]!.click());
    await settle();
    expect(text()).toContain('21–21 de 21');
    expect(buttons('Siguiente')[0]!.disabled).toBe(true);

    buttons('Comparar fotos f40.jpg y f41.jpg')[0]!.focus();
    await act(async () => buttons('Comparar fotos f40.jpg y f41.jpg')[0]!.click());
    await settle();
    const dialog = view.element.querySelector('dialog')!;
    expect(dialog.open).toBe(true);
    for (const image of dialog.querySelectorAll('img')) await act(async () => image.dispatchEvent(new Event('load')));
    await act(async () => buttons('Conservar esta foto')[0]!.click());
    await act(async () => buttons('Revisar envío a cuarentena')[0]!.click());
    await act(async () => buttons('Mover a cuarentena')[0]!.click());
    await settle();

    expect(calls.find((c) => c.command === 'quarantine_file')?.args).toEqual({ id: 9, group: 20, file: 41, acknowledge: false, keep: 40 });
    expect(view.element.querySelector('dialog')).toBeNull();
    expect(text()).toContain('f41.jpg se guardó en cuarentena.');
    expect(buttons('Ver cuarentena')).toHaveLength(1);
    expect(onChanged).toHaveBeenCalledTimes(1);
    // Offset 20 is asked once more, found empty, and the first page is shown: 20 pairs, no pager.
    expect(results_calls()).toEqual([0, 20, 20, 0]);
    expect(view.element.querySelectorAll('.pair-card')).toHaveLength(20);
    expect(text()).not.toContain('de 20');
    // The moved pair was the last: the focus is on the list that held it, not lost to the body.
    expect(document.activeElement).toBe(view.element.querySelector('.pair-list'));
  });

  it('the status line holds one outcome, naming its file, and goes with the next pair opened or a filter', async () => {
    const pairs = [pair(0), pair(1)];
    host(pairs);
    let refuse = false;
    answers.quarantine_file = (args) => {
      if (refuse) return { status: 400, body: 'La foto cambió desde el análisis.' };
      pairs.splice(pairs.findIndex((p) => p.files.some((f) => f.id === args.file)), 1);
      return { status: 200, body: null };
    };
    answers.change_review_folders = () => ({ status: 200, body: null });
    await show(status(null));
    const status_lines = () =>
      [...view.element.querySelectorAll('[role="status"]')].filter((line) => !line.closest('dialog')).map((line) => line.textContent?.trim());
    const move_from = async (name: string): Promise<void> => {
      await act(async () => buttons(name)[0]!.click());
      await settle();
      const dialog = view.element.querySelector('dialog')!;
      for (const image of dialog.querySelectorAll('img')) await act(async () => image.dispatchEvent(new Event('load')));
      await act(async () => buttons('Conservar esta foto')[0]!.click());
      await act(async () => buttons('Revisar envío a cuarentena')[0]!.click());
      await act(async () => buttons('Mover a cuarentena')[0]!.click());
      await settle();
    };
    await move_from('Comparar fotos f0.jpg y f1.jpg');
    expect(status_lines()).toEqual(['f1.jpg se guardó en cuarentena.Ver cuarentena']);
    // The next pair's move is refused and its comparison closed: the refusal alone, naming its file.
    refuse = true;
    await move_from('Comparar fotos f2.jpg y f3.jpg');
    await act(async () => buttons('Cerrar comparación')[0]!.click());
    expect(status_lines()).toEqual(['f3.jpg no se guardó en cuarentena. La foto cambió desde el análisis.']);
    // Another pair opened takes it away; so does a filter.
    await act(async () => buttons('Comparar fotos f2.jpg y f3.jpg')[0]!.click());
    expect(status_lines()).toEqual([]);
    await act(async () => buttons('Cerrar comparación')[0]!.click());
    expect(status_lines()).toEqual([]);
    await move_from('Comparar fotos f2.jpg y f3.jpg');
    await act(async () => buttons('Cerrar comparación')[0]!.click());
    expect(status_lines()).toHaveLength(1);
    await act(async () => view.element.querySelector<HTMLInputElement>('input[aria-label="/d"]')!.click());
    await settle();
    expect(status_lines()).toEqual([]);
  }, 30_000);

  it('shows the host message when the pairs cannot be read', async () => {
    answers.scan_results = () => ({ status: 400, body: 'El análisis ya no existe.' });
    await show(status('video'));
    expect(view.element.querySelector('[role="alert"]')?.textContent).toBe('El análisis ya no existe.');
    expect(text()).not.toContain('Cargando parejas…');
  });
});
