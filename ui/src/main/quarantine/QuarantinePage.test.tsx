// The quarantine page against a host that answers as the quarantine commands do: listing, the total of
// what is present, a restore onto a taken name and its second attempt, refusals in the dialog.
import { act } from 'react';
import { beforeEach, describe, expect, it, onTestFinished, vi } from 'vitest';
import { settle, view_per_test } from '../test_view';
import { QuarantinePage } from './QuarantinePage';
import type { QuarantineItem } from './items';

vi.mock('../../shared/brand', async (original) => ({
  ...(await original<typeof import('../../shared/brand')>()),
  in_host: () => true,
}));

const view = view_per_test();

/** A reply; with `gate`, held back until it resolves, as a slow host gives it. */
type Answer = { status: number; body: unknown; gate?: Promise<void> };
let calls: { command: string; args: Record<string, unknown> }[];
let answers: Record<string, Answer[]>;

beforeEach(() => {
  calls = [];
  answers = {};
  // jsdom has the element but not its modal methods.
  if (!HTMLDialogElement.prototype.showModal) {
    HTMLDialogElement.prototype.showModal = function (this: HTMLDialogElement) {
      this.open = true;
    };
  }
  if (!HTMLDialogElement.prototype.close) {
    HTMLDialogElement.prototype.close = function (this: HTMLDialogElement) {
      this.open = false;
    };
  }
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string, init: { body: string }) => {
      const command = url.replace('/ipc/', '');
      calls.push({ command, args: JSON.parse(init.body) as Record<string, unknown> });
      const queue = answers[command] ?? [];
      const answer = queue.length > 1 ? queue.shift()! : (queue[0] ?? { status: 200, body: null });
      await answer.gate;
      return new Response(JSON.stringify(answer.body), {
        status: answer.status,
        headers: { 'Content-Type': 'application/json' },
      });
    }),
  );
});

const item = (changes: Partial<QuarantineItem>): QuarantineItem => ({
  id: '3f0c2d4e-1111-4222-8333-444455556666',
  original: '/home/ana/Documentos/informe.pdf',
  stored: '/home/ana/.brenza-cuarentena/archivos/3f0c2d4e.pdf',
  moved: Date.UTC(2026, 2, 14, 9, 30),
  size: 2048,
  available: true,
  ...changes,
});

async function show(): Promise<void> {
  await act(async () => view.root.render(<QuarantinePage />));
  await settle();
}

const text = () => view.element.textContent ?? '';
const button = (name: string) =>
  [...view.element.querySelectorAll('button')].find((b) => (b.getAttribute('aria-label') ?? b.textContent) === name)!;

describe('QuarantinePage', () => {
  it('lists what is held; a missing file is flagged, cannot be restored and is left out of the total', async () => {
    answers.list_quarantine = [{ status: 200, body: [
      item({}),
      item({ id: 'b', original: '/media/usb/foto.jpg', size: 5 * 1024 * 1024, available: false }),
    ] }];
    await show();
    expect(text()).toContain('2 archivos guardados');
    expect(text()).toContain('2 KiB en cuarentena');
    expect(text()).toContain('2 KiB · 14 mar 2026, 10:30');
    expect(text()).toContain('El archivo guardado no está disponible. Revisa que su unidad esté conectada.');
    expect(button('Restaurar informe.pdf').disabled).toBe(false);
    expect(button('Restaurar foto.jpg').disabled).toBe(true);
  });

  it('one item reads in the singular; none shows the empty state; a failed listing shows the host text', async () => {
    answers.list_quarantine = [{ status: 200, body: [item({})] }];
    await show();
    expect(text()).toContain('1 archivo guardado');
    answers.list_quarantine = [{ status: 200, body: [] }];
    await show();
    await act(async () => button('Actualizar cuarentena').click());
    await settle();
    expect(text()).toContain('La cuarentena está vacía');
    answers.list_quarantine = [{ status: 400, body: 'No se pudo abrir la cuarentena: no es una carpeta' }];
    await act(async () => button('Actualizar cuarentena').click());
    await settle();
    expect(view.element.querySelector('[role="alert"]')!.textContent).toBe('No se pudo abrir la cuarentena: no es una carpeta');
    expect(text()).not.toContain('La cuarentena está vacía');
  });

  it('"Actualizar cuarentena" keeps the focus while it waits (aria-disabled, not disabled), and takes the status line away', async () => {
    const drawn = vi.spyOn(Element.prototype, 'getClientRects').mockReturnValue([new DOMRect(0, 0, 10, 10)] as unknown as DOMRectList);
    onTestFinished(() => drawn.mockRestore());
    answers.list_quarantine = [{ status: 200, body: [item({})] }];
    answers.restore_quarantine = [{ status: 400, body: 'El archivo guardado cambió.' }];
    await show();
    // A refused restore, its dialog closed: the status line names the file.
    await act(async () => button('Restaurar informe.pdf').click());
    await act(async () => button('Confirmar restauración').click());
    await settle();
    await act(async () => button('Cancelar').click());
    const line = () => view.element.querySelector('.page-outcome[role="status"]')?.textContent;
    expect(line()).toBe('informe.pdf no se restauró. El archivo guardado cambió.');
    let release!: () => void;
    answers.list_quarantine = [{ status: 200, body: [item({})], gate: new Promise((done) => (release = done)) }];
    const refresh = button('Actualizar cuarentena');
    refresh.focus();
    await act(async () => refresh.click());
    expect(refresh.getAttribute('aria-disabled')).toBe('true');
    expect(refresh.disabled).toBe(false);
    expect(document.activeElement).toBe(refresh);
    expect(line()).toBeUndefined();
    const asked = calls.length;
    await act(async () => refresh.click());
    expect(calls.length).toBe(asked);
    await act(async () => release());
    await settle();
    expect(refresh.getAttribute('aria-disabled')).toBeNull();
    expect(document.activeElement).toBe(refresh);
  }, 30_000);

  it('a taken name asks again, and the second attempt restores under another name', async () => {
    answers.list_quarantine = [{ status: 200, body: [item({})] }, { status: 200, body: [] }];
    answers.restore_quarantine = [
      { status: 200, body: { status: 'conflict', path: '/home/ana/Documentos/informe.pdf' } },
      { status: 200, body: { status: 'restored', path: '/home/ana/Documentos/informe (restaurado 1).pdf' } },
    ];
    await show();
    await act(async () => button('Restaurar informe.pdf').click());
    const dialog = view.element.querySelector('dialog')!;
    expect(dialog.open).toBe(true);
    expect(dialog.textContent).toContain('Se devolverá el archivo a su ubicación original.');
    await act(async () => button('Confirmar restauración').click());
    await settle();
    expect(dialog.textContent).toContain('Ya existe un archivo con ese nombre.');
    expect(dialog.open).toBe(true);
    await act(async () => button('Restaurar con otro nombre').click());
    await settle();
    expect(calls.filter((c) => c.command === 'restore_quarantine').map((c) => c.args)).toEqual([
      { id: item({}).id, alternate: false },
      { id: item({}).id, alternate: true },
    ]);
    expect(dialog.open).toBe(false);
    expect(view.element.querySelector('[role="status"]')!.textContent).toBe(
      'Archivo restaurado en /home/ana/Documentos/informe (restaurado 1).pdf.',
    );
    expect(calls.filter((c) => c.command === 'list_quarantine')).toHaveLength(2);
    expect(text()).toContain('La cuarentena está vacía');
  });

  it('a refused restore keeps the dialog open with the host text; reopening clears the conflict', async () => {
    answers.list_quarantine = [{ status: 200, body: [item({})] }];
    answers.restore_quarantine = [
      { status: 200, body: { status: 'conflict', path: '/home/ana/Documentos/informe.pdf' } },
      { status: 400, body: 'Hay otra operación de archivos en curso.' },
    ];
    await show();
    await act(async () => button('Restaurar informe.pdf').click());
    await act(async () => button('Confirmar restauración').click());
    await settle();
    await act(async () => button('Restaurar con otro nombre').click());
    await settle();
    const dialog = view.element.querySelector('dialog')!;
    expect(dialog.open).toBe(true);
    expect(dialog.textContent).toContain('Hay otra operación de archivos en curso.');
    await act(async () => button('Cancelar').click());
    expect(dialog.open).toBe(false);
    await act(async () => button('Restaurar informe.pdf').click());
    expect(dialog.textContent).not.toContain('Ya existe un archivo con ese nombre.');
    expect(dialog.textContent).not.toContain('Hay otra operación');
    expect(button('Confirmar restauración')).toBeDefined();
  });

  it('with every other name taken, offers to try again under the former name and says what to do', async () => {
    answers.list_quarantine = [{ status: 200, body: [item({})] }];
    answers.restore_quarantine = [
      { status: 200, body: { status: 'conflict', path: '/home/ana/Documentos/informe.pdf' } },
      { status: 400, body: 'No se encontró un nombre alternativo disponible.' },
      { status: 200, body: { status: 'conflict', path: '/home/ana/Documentos/informe.pdf' } },
    ];
    await show();
    await act(async () => button('Restaurar informe.pdf').click());
    await act(async () => button('Confirmar restauración').click());
    await settle();
    await act(async () => button('Restaurar con otro nombre').click());
    await settle();
    const dialog = view.element.querySelector('dialog')!;
    expect(dialog.textContent).toContain('Ya existe un archivo con ese nombre.');
    expect(dialog.textContent).toContain('No se encontró un nombre alternativo disponible.');
    expect(dialog.textContent).toContain('Cambia el nombre del archivo que ocupa su lugar o muévelo a otra carpeta, y vuelve a intentarlo.');
    expect(dialog.textContent).not.toContain('Puedes conservar ambos');
    expect(button('Restaurar con otro nombre')).toBeUndefined();
    expect(dialog.querySelector('.dialog-actions .primary')!.textContent).toBe('Volver a intentarlo');
    await act(async () => button('Volver a intentarlo').click());
    await settle();
    expect(calls.filter((c) => c.command === 'restore_quarantine').map((c) => c.args.alternate)).toEqual([false, true, false]);
    // The name is still taken: the dialog offers another name again. Closed, it leaves that in the page.
    expect(button('Restaurar con otro nombre')).toBeDefined();
    await act(async () => button('Cancelar').click());
    expect(dialog.open).toBe(false);
    expect(view.element.querySelector('.page-outcome[role="status"]')!.textContent).toBe(
      'Ya existe un archivo con ese nombre: /home/ana/Documentos/informe.pdf',
    );
    await act(async () => button('Restaurar informe.pdf').click());
    expect(view.element.querySelector('.page-outcome')).toBeNull();
  });
});
