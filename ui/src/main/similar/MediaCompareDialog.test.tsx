// The media comparison against a fake host: clips of both files at one start, the clip row, the players,
// the choice of the file to keep and the move of the other one to the quarantine.
import { act } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { MediaInfo, ResultFile, ResultGroup } from '../results/results_model';
import { fake_host, type HostCall } from '../test_host';
import { settle, view_per_test } from '../test_view';
import { MediaCompareDialog } from './MediaCompareDialog';

const view = view_per_test();

let calls: HostCall[];
let refuse_clip: string | null;
let move_refusal: string | null;
let hold_move: Promise<void> | null;
let paused: string[];

const refusal = (text: string) => new Response(JSON.stringify(text), { status: 400 });

beforeEach(() => {
  refuse_clip = null;
  move_refusal = null;
  hold_move = null;
  paused = [];
  vi.spyOn(HTMLMediaElement.prototype, 'pause').mockImplementation(function (this: HTMLMediaElement) {
    paused.push(this.getAttribute('aria-label') ?? '');
  });
  calls = fake_host(async ({ command }) => {
    if (command === 'media_clip') {
      if (refuse_clip !== null) return refusal(refuse_clip);
      return new Response(Uint8Array.from([1, 2]), { headers: { 'Content-Type': 'application/octet-stream' } });
    }
    if (hold_move) await hold_move;
    return move_refusal === null ? Response.json(null) : refusal(move_refusal);
  });
});

const of = (command: string) => calls.filter((call) => call.command === command).map((call) => call.args);
const clips = () => of('media_clip') as { id: number; group: number; file: number; seconds: number }[];
const moves = () => of('quarantine_file');

const info = (kind: 'video' | 'audio', duration: number, extra: Partial<MediaInfo> = {}): MediaInfo => ({
  kind, duration, size: 3 * 1024 * 1024, format: kind === 'video' ? 'MP4' : 'MP3', codec: kind === 'video' ? 'h264' : 'mp3',
  bitrate: 800_000, width: kind === 'video' ? 1280 : null, height: kind === 'video' ? 720 : null,
  fps: kind === 'video' ? 25 : null, title: null, artist: null, ...extra,
});

const file = (id: number, name: string, media: MediaInfo, extra: Partial<ResultFile> = {}): ResultFile => ({
  id, path: `/datos/${id}/${name}`, warning: null, eligible: true, modified: 0, links: 1, media, ...extra,
});

const pair = (files: ResultFile[]): ResultGroup => ({
  index: 4, bytes: 0, recoverable: 0, copies: 2, hidden: 0, similarity: 91, files,
});

let shown = 0;

async function show(group: ResultGroup) {
  shown += 1;
  const close = vi.fn();
  const onMoved = vi.fn();
  await act(async () =>
    view.root.render(<MediaCompareDialog key={shown} id={8} pair={group} close={close} onMoved={onMoved} />),
  );
  await settle();
  return { close, onMoved };
}

const text = () => view.element.textContent ?? '';
const button = (name: string) => {
  const found = [...view.element.querySelectorAll('button')].filter(
    (b) => b.textContent?.trim() === name || b.getAttribute('aria-label') === name,
  );
  expect(found, name).toHaveLength(1);
  return found[0]!;
};
const click = async (name: string) => {
  await act(async () => button(name).click());
  await settle();
};
const players = () => [...view.element.querySelectorAll<HTMLMediaElement>('video, audio')];
const fire = async (element: Element, type: string) => {
  await act(async () => element.dispatchEvent(new Event(type)));
  await settle();
};
const load_players = async () => {
  for (const player of players()) await fire(player, 'loadedmetadata');
};
const field = () => view.element.querySelector<HTMLInputElement>('input[type="number"]')!;
const go_to = async (value: string) => {
  await act(async () => {
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
    setter.call(field(), value);
    field().dispatchEvent(new Event('input', { bubbles: true }));
  });
  await click('Ir');
};
const keep_buttons = () =>
  [...view.element.querySelectorAll('button')].filter((b) => /conservar/i.test(b.textContent ?? ''));

const videos = () =>
  pair([
    file(1, 'viaje.mp4', info('video', 45.2, { title: 'Viaje', artist: 'Ana' })),
    file(2, 'viaje-copia.mkv', info('video', 61, { width: null, height: null, fps: null, bitrate: null })),
  ]);

describe('MediaCompareDialog', () => {
  it('shows both files with their players, tags and details', async () => {
    await show(videos());
    expect(view.element.querySelector('h2')?.textContent).toBe('Comparar vídeos');
    expect(text()).toContain('91% de similitud estimada. Escucha o mira ambos archivos antes de decidir.');
    expect(clips()).toEqual([
      { id: 8, group: 4, file: 1, seconds: 0 },
      { id: 8, group: 4, file: 2, seconds: 0 },
    ]);
    expect(text()).toContain('Tramo desde 0:00 · hasta 30 s');
    const [first, second] = players();
    expect(first?.tagName).toBe('VIDEO');
    expect(first?.getAttribute('aria-label')).toBe('Reproductor de viaje.mp4');
    expect(second?.getAttribute('aria-label')).toBe('Reproductor de viaje-copia.mkv');
    expect(first?.getAttribute('preload')).toBe('metadata');
    expect(first?.hasAttribute('controls')).toBe(true);
    expect(first?.hasAttribute('playsinline')).toBe(true);
    expect(view.element.querySelectorAll('.media-player.video')).toHaveLength(2);
    expect(text()).toContain('Viaje · Ana');
    // The second file's size, frame rate and bit rate are unknown: left out.
    const details = [...view.element.querySelectorAll('.pair-side .meta-line:not(.media-tags)')].map((p) => p.textContent);
    expect(details).toEqual(['0:45 · MP4 · h264 · 3 MiB · 1280 × 720 px · 25 fps · 800 kb/s', '1:01 · MP4 · h264 · 3 MiB']);
    expect(view.element.querySelectorAll('.media-tags')).toHaveLength(1);
  });

  it('offers an audio pair as sound players', async () => {
    await show(pair([file(1, 'a.mp3', info('audio', 10)), file(2, 'b.mp3', info('audio', 10))]));
    expect(view.element.querySelector('h2')?.textContent).toBe('Comparar audios');
    expect(players().map((p) => p.tagName)).toEqual(['AUDIO', 'AUDIO']);
    expect(players()[0]?.hasAttribute('playsinline')).toBe(false);
    // Two files of 10 s: every clip starts at 0.
    expect(button('Siguiente').disabled).toBe(true);
    expect(button('Anterior').disabled).toBe(true);
    expect(field().max).toBe('9');
  });

  it('moves between clips of 45.2 s and 61 s', async () => {
    await show(videos());
    await load_players();
    expect(keep_buttons().every((b) => !b.disabled)).toBe(true);
    expect(button('Anterior').disabled).toBe(true);
    await click('Siguiente');
    expect(clips().slice(2).map((c) => c.seconds)).toEqual([30, 30]);
    expect(text()).toContain('Tramo desde 0:30');
    expect(field().value).toBe('30');
    // The new clips have not loaded their metadata yet.
    expect(keep_buttons().every((b) => b.disabled)).toBe(true);
    expect(button('Siguiente').disabled).toBe(true);

    await go_to('100');
    expect(field().value).toBe('45');
    expect(text()).toContain('Tramo desde 0:45');
    await go_to('-5');
    expect(field().value).toBe('0');
    await go_to('12.7');
    expect(field().value).toBe('12');
    await go_to('');
    expect(field().value).toBe('0');
    expect(clips().map((c) => c.seconds)).toEqual([0, 0, 30, 30, 45, 45, 0, 0, 12, 12, 0, 0]);
    // The same start asks nothing again.
    await go_to('0');
    expect(clips()).toHaveLength(12);
    await click('Siguiente');
    await click('Anterior');
    expect(field().value).toBe('0');
  });

  it('keeps the clip row still while a clip is prepared', async () => {
    let answer!: () => void;
    const waiting = new Promise<void>((done) => (answer = done));
    const fetch = globalThis.fetch;
    vi.stubGlobal('fetch', async (url: string, init: { body: string }) => {
      await waiting;
      return fetch(url, init);
    });
    await show(videos());
    expect(text()).toContain('Preparando reproducción…');
    // Work under way shows on each side: a sweeping bar, and the text announced politely.
    const preparing = [...view.element.querySelectorAll('.clip-preparing')];
    expect(preparing).toHaveLength(2);
    for (const side of preparing) {
      expect(side.querySelector('[role="progressbar"]')!.getAttribute('data-mode')).toBe('search');
      expect(side.querySelector('[role="status"]')!.textContent).toBe('Preparando reproducción…');
    }
    expect(button('Siguiente').disabled).toBe(true);
    expect(button('Ir').disabled).toBe(true);
    expect(field().disabled).toBe(true);
    answer();
    await settle();
    expect(button('Siguiente').disabled).toBe(false);
    expect(field().disabled).toBe(false);
  });

  it('pauses the other player when one starts, and reports a player that fails', async () => {
    await show(videos());
    await load_players();
    await fire(players()[0]!, 'play');
    expect(paused).toEqual(['Reproductor de viaje-copia.mkv']);
    await fire(players()[1]!, 'play');
    expect(paused).toEqual(['Reproductor de viaje-copia.mkv', 'Reproductor de viaje.mp4']);

    await fire(players()[1]!, 'error');
    expect(view.element.querySelector('[role="alert"]')?.textContent).toBe('No se pudo reproducir viaje-copia.mkv.');
    expect(keep_buttons().every((b) => b.disabled)).toBe(true);
    await fire(players()[1]!, 'loadedmetadata');
    expect(keep_buttons().every((b) => !b.disabled)).toBe(true);
  });

  it('shows a refused clip with the host message and retries it', async () => {
    refuse_clip = 'Hay dos tramos en preparación. Inténtalo de nuevo en unos segundos.';
    await show(videos());
    const alerts = view.element.querySelectorAll('.media-player [role="alert"]');
    expect(alerts).toHaveLength(2);
    expect(alerts[0]?.textContent).toContain(refuse_clip);
    // A refused clip is not being prepared: the row stays usable.
    expect(button('Siguiente').disabled).toBe(false);
    refuse_clip = null;
    await act(async () => (alerts[1]!.querySelector('button') as HTMLButtonElement).click());
    await settle();
    expect(clips()).toHaveLength(3);
    expect(clips()[2]).toEqual({ id: 8, group: 4, file: 2, seconds: 0 });
    expect(players()).toHaveLength(1);
  });

  it('reviews and moves the other file, pausing both players first', async () => {
    const { onMoved } = await show(videos());
    const review = button('Revisar envío a cuarentena');
    expect(review.disabled).toBe(true);
    expect(keep_buttons().every((b) => b.disabled)).toBe(true);
    await load_players();
    expect(review.disabled).toBe(true);
    await act(async () => keep_buttons()[0]!.click());
    expect(keep_buttons()[0]?.textContent?.trim()).toBe('Elegido para conservar');
    expect(keep_buttons()[0]?.getAttribute('aria-pressed')).toBe('true');
    expect(view.element.querySelector('.pair-side.kept-side')?.getAttribute('aria-label')).toBe('/datos/1/viaje.mp4');
    expect(review.disabled).toBe(false);

    await click('Revisar envío a cuarentena');
    expect(paused).toEqual(['Reproductor de viaje.mp4', 'Reproductor de viaje-copia.mkv']);
    const section = view.element.querySelector('[aria-label="Confirmación de cuarentena"]');
    expect(section?.textContent).toContain('Confirma qué archivo quieres mover');
    expect(section?.textContent).toContain('Conservar/datos/1/viaje.mp4');
    expect(section?.textContent).toContain('Mover a cuarentena/datos/2/viaje-copia.mkv');
    expect(section?.textContent).toContain('Los archivos parecidos pueden tener diferencias.');
    expect(button('Siguiente').disabled).toBe(true);
    expect(keep_buttons().every((b) => b.disabled)).toBe(true);

    move_refusal = 'El archivo cambió desde el análisis.';
    await click('Mover a cuarentena');
    expect(moves()).toEqual([{ id: 8, group: 4, file: 2, acknowledge: false, keep: 1 }]);
    expect(view.element.querySelector('[role="alert"]')?.textContent).toBe(move_refusal);
    expect(onMoved).not.toHaveBeenCalled();

    move_refusal = null;
    await click('Mover a cuarentena');
    expect(onMoved).toHaveBeenCalledWith(expect.objectContaining({ id: 2 }));
  });

  it('asks to acknowledge a warning and holds the dialog open while moving', async () => {
    const group = videos();
    group.files[1]!.warning = 'Está dentro de la carpeta de una aplicación.';
    const { close } = await show(group);
    await load_players();
    await act(async () => keep_buttons()[0]!.click());
    await click('Revisar envío a cuarentena');
    const box = view.element.querySelector<HTMLInputElement>('input[type="checkbox"]')!;
    expect(box.parentElement?.textContent).toContain('Entiendo que mover este archivo puede afectar');
    expect(button('Mover a cuarentena').disabled).toBe(true);
    await act(async () => box.click());
    expect(button('Mover a cuarentena').disabled).toBe(false);

    await click('Volver a comparar');
    expect(view.element.querySelector('input[type="checkbox"]')).toBeNull();
    await click('Revisar envío a cuarentena');
    expect(view.element.querySelector<HTMLInputElement>('input[type="checkbox"]')!.checked).toBe(false);
    await act(async () => view.element.querySelector<HTMLInputElement>('input[type="checkbox"]')!.click());

    let release!: () => void;
    hold_move = new Promise((done) => (release = done));
    await click('Mover a cuarentena');
    expect(button('Moviendo…').disabled).toBe(true);
    expect(button('Cerrar comparación').disabled).toBe(true);
    expect(button('Volver a comparar').disabled).toBe(true);
    const dialog = view.element.querySelector('dialog')!;
    await act(async () => dialog.dispatchEvent(new Event('cancel', { cancelable: true })));
    expect(close).not.toHaveBeenCalled();
    expect(moves()[0]).toMatchObject({ acknowledge: true });
    release();
    await settle();
  });

  it('refuses to move a file that is not eligible, and Escape closes', async () => {
    const group = videos();
    group.files[0]!.eligible = false;
    const { close } = await show(group);
    await load_players();
    await act(async () => keep_buttons()[1]!.click());
    expect(text()).toContain('El otro archivo está protegido o su unidad no es compatible con la cuarentena.');
    expect(button('Revisar envío a cuarentena').disabled).toBe(true);
    await act(async () => keep_buttons()[0]!.click());
    expect(text()).not.toContain('El otro archivo está protegido');
    expect(button('Revisar envío a cuarentena').disabled).toBe(false);
    const dialog = view.element.querySelector('dialog')!;
    const cancel = new Event('cancel', { cancelable: true });
    await act(async () => dialog.dispatchEvent(cancel));
    expect(cancel.defaultPrevented).toBe(true);
    expect(close).toHaveBeenCalledTimes(1);
    await click('Cerrar');
    expect(close).toHaveBeenCalledTimes(2);
  });
});
