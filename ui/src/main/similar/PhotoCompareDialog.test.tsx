// The photo comparison against a fake host: when a photo can be kept, the resolution tag, the protected other
// photo, the review with a warning, a refused move, Escape during a move and the synchronised frames.
import { act } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { ResultFile, ResultGroup } from '../results/results_model';
import { fake_host, jpeg_preview, type HostCall } from '../test_host';
import { settle, view_per_test } from '../test_view';
import { PhotoCompareDialog } from './PhotoCompareDialog';

const view = view_per_test();

let calls: HostCall[];
let move_reply: () => Promise<Response>;
let preview_failure: number | null;

beforeEach(() => {
  preview_failure = null;
  move_reply = async () => Response.json(null);
  calls = fake_host(({ command, args }) => {
    if (command === 'quarantine_file') return move_reply();
    if (args.file === preview_failure) return Response.json('La foto cambió desde el análisis.', { status: 400 });
    return jpeg_preview();
  });
});

const photo = (id: number, width: number, height: number, extra: Partial<ResultFile> = {}): ResultFile => ({
  id, path: `/fotos/${id}.jpg`, warning: null, eligible: true, modified: null, links: 1,
  photo: { size: 5000, width, height, format: 'JPEG' },
  ...extra,
});

const pair = (files: ResultFile[]): ResultGroup => ({ index: 4, bytes: 0, recoverable: 0, copies: 2, hidden: 0, similarity: 93, files });

let shown = 0;

async function show(files: ResultFile[]) {
  shown += 1;
  const close = vi.fn();
  const onMoved = vi.fn();
  await act(async () =>
    view.root.render(<PhotoCompareDialog key={shown} id={2} pair={pair(files)} close={close} onMoved={onMoved} />),
  );
  await settle();
  return { close, onMoved };
}

const text = () => view.element.textContent ?? '';
const button = (name: string) =>
  [...view.element.querySelectorAll('button')].find((b) => (b.getAttribute('aria-label') ?? b.textContent?.trim()) === name)!;
const keep_buttons = () => [...view.element.querySelectorAll<HTMLButtonElement>('.keep-button')];

async function load_images(): Promise<void> {
  for (const image of view.element.querySelectorAll('img')) await act(async () => image.dispatchEvent(new Event('load')));
}

async function keep_first_and_review(): Promise<void> {
  await load_images();
  await act(async () => keep_buttons()[0]!.click());
  await act(async () => button('Revisar envío a cuarentena').click());
}

describe('PhotoCompareDialog', () => {
  it('lets a photo be kept only once both images loaded, and tags the larger one', async () => {
    await show([photo(1, 800, 600), photo(2, 400, 300)]);
    expect(text()).toContain('93% de similitud visual estimada. Revisa ambas antes de decidir.');
    const tags = [...view.element.querySelectorAll('.pair-side')].map((side) => side.querySelector('.tag')?.textContent);
    expect(tags).toEqual(['Mayor resolución', undefined]);
    expect(keep_buttons().map((b) => b.disabled)).toEqual([true, true]);
    await act(async () => view.element.querySelector('img')!.dispatchEvent(new Event('load')));
    expect(keep_buttons()[0]!.disabled).toBe(true);
    await load_images();
    expect(keep_buttons()[1]!.disabled).toBe(false);
    expect(button('Revisar envío a cuarentena').disabled).toBe(true);
    await act(async () => keep_buttons()[1]!.click());
    expect(keep_buttons().map((b) => b.textContent?.trim())).toEqual(['Conservar esta foto', 'Elegida para conservar']);
    expect(keep_buttons()[1]!.getAttribute('aria-pressed')).toBe('true');
    expect(view.element.querySelectorAll('.kept-side')).toHaveLength(1);
    expect(button('Revisar envío a cuarentena').disabled).toBe(false);

    await show([photo(1, 400, 300), photo(2, 300, 400)]);
    expect(view.element.querySelector('.pair-side .tag')).toBeNull();
  });

  it('shows a failed preview in its frame, so nothing can be kept', async () => {
    preview_failure = 2;
    await show([photo(1, 40, 30), photo(2, 40, 30)]);
    await load_images();
    expect(view.element.querySelectorAll('.photo-frame')[1]!.textContent).toBe('La foto cambió desde el análisis.');
    expect(view.element.querySelectorAll('.photo-frame')[0]!.querySelector('img')).not.toBeNull();
    expect(keep_buttons().every((b) => b.disabled)).toBe(true);
  });

  it('keeps the review closed when the other photo is protected', async () => {
    await show([photo(1, 40, 30), photo(2, 40, 30, { eligible: false })]);
    await load_images();
    await act(async () => keep_buttons()[0]!.click());
    expect(text()).toContain('La otra foto está protegida o su unidad no es compatible con la cuarentena.');
    expect(button('Revisar envío a cuarentena').disabled).toBe(true);
  });

  it('asks for the acknowledgement of a warning, stays in review when the host refuses, and goes back', async () => {
    move_reply = async () => Response.json('La foto cambió desde el análisis.', { status: 400 });
    const opened = await show([photo(1, 40, 30), photo(2, 40, 30, { warning: 'Forma parte de una biblioteca de fotos.' })]);
    await keep_first_and_review();
    const review = view.element.querySelector('[aria-label="Confirmación de cuarentena"]')!;
    expect(review.textContent).toContain('Confirma qué foto quieres mover');
    expect(review.textContent).toContain('Conservar/fotos/1.jpg');
    expect(review.textContent).toContain('Mover a cuarentena/fotos/2.jpg');
    expect(keep_buttons().every((b) => b.disabled)).toBe(true);
    const move = button('Mover a cuarentena');
    expect(move.disabled).toBe(true);
    await act(async () => review.querySelector<HTMLInputElement>('input[type="checkbox"]')!.click());
    expect(move.disabled).toBe(false);
    await act(async () => move.click());
    await settle();
    expect(calls.find((c) => c.command === 'quarantine_file')?.args).toEqual({ id: 2, group: 4, file: 2, acknowledge: true, keep: 1 });
    expect(view.element.querySelector('[role="alert"]')?.textContent).toBe('La foto cambió desde el análisis.');
    expect(opened.onMoved).not.toHaveBeenCalled();
    expect(button('Mover a cuarentena').disabled).toBe(false);

    await act(async () => button('Volver a comparar').click());
    expect(view.element.querySelector('[aria-label="Confirmación de cuarentena"]')).toBeNull();
    expect(view.element.querySelector('[role="alert"]')).toBeNull();
    await act(async () => button('Revisar envío a cuarentena').click());
    expect(view.element.querySelector<HTMLInputElement>('.quarantine-review input')!.checked).toBe(false);
  });

  it('ignores Escape while the move is in flight and hands the moved photo over', async () => {
    let finish: (reply: Response) => void = () => undefined;
    move_reply = () => new Promise((done) => (finish = done));
    const opened = await show([photo(1, 40, 30), photo(2, 40, 30)]);
    const dialog = view.element.querySelector('dialog')!;
    await act(async () => dialog.dispatchEvent(new Event('cancel', { cancelable: true })));
    expect(opened.close).toHaveBeenCalledTimes(1);

    await keep_first_and_review();
    await act(async () => button('Mover a cuarentena').click());
    expect(button('Moviendo…').disabled).toBe(true);
    expect(button('Cerrar comparación').disabled).toBe(true);
    expect(button('Volver a comparar').disabled).toBe(true);
    await act(async () => dialog.dispatchEvent(new Event('cancel', { cancelable: true })));
    expect(opened.close).toHaveBeenCalledTimes(1);
    await act(async () => finish(Response.json(null)));
    await settle();
    expect(opened.onMoved).toHaveBeenCalledWith(photo(2, 40, 30));
  });

  it('scrolls the other frame along only while synchronised scrolling is on', async () => {
    await show([photo(1, 40, 30), photo(2, 40, 30)]);
    const [a, b] = [...view.element.querySelectorAll<HTMLDivElement>('.photo-frame')] as [HTMLDivElement, HTMLDivElement];
    for (const frame of [a, b]) {
      Object.defineProperties(frame, {
        scrollWidth: { value: 300 }, scrollHeight: { value: 300 }, clientWidth: { value: 100 }, clientHeight: { value: 100 },
      });
      frame.scrollTo = vi.fn();
    }
    a.scrollLeft = 100;
    a.scrollTop = 50;
    await act(async () => a.dispatchEvent(new Event('scroll')));
    expect(b.scrollTo).toHaveBeenCalledWith(100, 50);

    await act(async () => view.element.querySelector<HTMLInputElement>('.photo-tools input[type="checkbox"]')!.click());
    a.scrollLeft = 150;
    await act(async () => a.dispatchEvent(new Event('scroll')));
    expect(b.scrollTo).toHaveBeenCalledTimes(1);
  });
});
