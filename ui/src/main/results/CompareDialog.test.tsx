// The preview and comparison dialog against a fake host: PDF pages, texts, the match state and the rule of
// the review action.
import { act } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { settle, view_per_test } from '../test_view';
import { CompareDialog } from './CompareDialog';
import type { ResultFile } from './results_model';

const view = view_per_test();

let previews: Record<number, number[]>;
let same: boolean;
let requests: Record<string, unknown>[];

beforeEach(() => {
  previews = {};
  same = true;
  requests = [];
  HTMLDialogElement.prototype.showModal ??= function (this: HTMLDialogElement) {
    this.open = true;
  };
  HTMLDialogElement.prototype.close ??= function (this: HTMLDialogElement) {
    this.open = false;
  };
  // jsdom has no object URLs.
  Object.defineProperty(URL, 'createObjectURL', { value: () => 'blob:x', configurable: true });
  Object.defineProperty(URL, 'revokeObjectURL', { value: () => undefined, configurable: true });
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string, init: { body: string }) => {
      const args = JSON.parse(init.body) as Record<string, unknown>;
      if (url === '/ipc/compare_copies') return Response.json(same);
      requests.push(args);
      const bytes = Uint8Array.from(previews[args.file as number] ?? []);
      return new Response(bytes, { status: 200, headers: { 'Content-Type': 'application/octet-stream' } });
    }),
  );
});

const file = (id: number, eligible = true): ResultFile => ({
  id, path: `/d/${id}/copia.txt`, warning: null, eligible, modified: null, links: 1,
});

let shown = 0;

/** A new dialog for every selection, as the results screen makes them. */
async function show(files: ResultFile[]) {
  shown += 1;
  const onReview = vi.fn();
  const close = vi.fn();
  await act(async () =>
    view.root.render(<CompareDialog key={shown} id={1} selection={{ group: 2, bytes: 10, files }} close={close} onReview={onReview} />),
  );
  await settle();
  return { onReview, close };
}

const text = () => view.element.textContent ?? '';
const buttons = (name: string) => [...view.element.querySelectorAll('button')].filter((b) => b.textContent?.trim() === name);

describe('CompareDialog', () => {
  it('pages a PDF preview and shows truncated and empty texts', async () => {
    previews[0] = [2, 0, 3, 0, 0, 0, 1];
    await show([file(0)]);
    expect(text()).toContain('Vista previa');
    expect(text()).toContain('PDF');
    expect(text()).toContain('Página 1 de 3');
    const [previous] = buttons('Anterior');
    expect(previous!.disabled).toBe(true);
    for (let i = 0; i < 2; i += 1) {
      await act(async () => buttons('Siguiente')[0]!.click());
      await settle();
    }
    expect(requests.map((r) => r.page)).toEqual([0, 1, 2]);
    expect(buttons('Siguiente')[0]!.disabled).toBe(true);

    previews[0] = [1, 1, 0, 0, 0, 0, 104, 105];
    previews[1] = [1, 0, 0, 0, 0, 0];
    await show([file(0), file(1)]);
    expect(text()).toContain('Se muestra el principio del texto.');
    expect(text()).toContain('Archivo vacío');
  });

  it('keeps the review action off for different copies whichever is kept', async () => {
    same = false;
    await show([file(0), file(1)]);
    expect(text()).toContain('El contenido de estas dos copias es diferente.');
    await act(async () => buttons('Conservar esta copia')[1]!.click());
    expect(buttons('Revisar envío de la otra copia')[0]!.disabled).toBe(true);
  });

  it('hands the other copy to the move dialog, unless it is protected', async () => {
    let opened = await show([file(0), file(1, false)]);
    await act(async () => buttons('Conservar esta copia')[0]!.click());
    expect(text()).toContain('La otra copia está protegida o su unidad no admite la Papelera.');
    expect(buttons('Revisar envío de la otra copia')[0]!.disabled).toBe(true);

    opened = await show([file(3), file(4)]);
    await act(async () => buttons('Conservar esta copia')[1]!.click());
    await act(async () => buttons('Revisar envío de la otra copia')[0]!.click());
    expect(opened.close).toHaveBeenCalled();
    expect(opened.onReview).toHaveBeenCalledWith(2, file(3), file(4));
  });

  it('shows the page-side message of a short reply', async () => {
    previews[0] = [1, 0, 0, 0, 0];
    await show([file(0)]);
    expect(text()).toContain('La vista previa llegó incompleta.');
  });
});
