// The results screen against a fake host: the class it opens on, paging of groups and of a group's files,
// the review-folder change and a confirmed move with its notice.
import { act } from 'react';
import { beforeEach, describe, expect, it, onTestFinished, vi } from 'vitest';
import { placeholder_status, type ScanStatus } from '../progress/tracker';
import { settle, view_per_test } from '../test_view';
import { ExactResultsPage } from './ExactResultsPage';
import type { ResultFile, ResultGroup } from './results_model';

const view = view_per_test();

type Reply = { status: number; body: unknown };
type Answer = (args: Record<string, unknown>) => Reply | Promise<Reply>;
let calls: { command: string; args: Record<string, unknown> }[];
let answers: Record<string, Answer>;

beforeEach(() => {
  calls = [];
  answers = {
    review_scope: () => ({ status: 200, body: { roots: ['/d'], skipped: [], excluded: [], recursive: false, hidden: false, system: false } }),
  };
  // jsdom has no modal dialogs: the dialogs only need to open and close.
  HTMLDialogElement.prototype.showModal ??= function (this: HTMLDialogElement) {
    this.open = true;
  };
  HTMLDialogElement.prototype.close ??= function (this: HTMLDialogElement) {
    this.open = false;
  };
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string, init: { body: string }) => {
      const command = url.replace('/ipc/', '');
      const args = JSON.parse(init.body) as Record<string, unknown>;
      calls.push({ command, args });
      const answer = (await answers[command]?.(args)) ?? { status: 500, body: 'sin respuesta' };
      return new Response(JSON.stringify(answer.body), { status: answer.status, headers: { 'Content-Type': 'application/json' } });
    }),
  );
});

const file = (id: number, path: string, warning: string | null = null): ResultFile => ({
  id, path, warning, eligible: true, modified: null, links: 1,
});

function group(index: number, copies = 2): ResultGroup {
  const files = Array.from({ length: Math.min(copies, 4) }, (_, i) => file(i, `/d/g${index}/copia-${i}.txt`));
  return { index, bytes: 1024, recoverable: 1024 * (copies - 1), copies, hidden: 0, files };
}

function status(groups: number): ScanStatus {
  return { ...placeholder_status(7, { roots: ['/d'], excluded: [], recursive: false, mode: 'deep' } as never), stage: 'completed', groups };
}

async function show(progress: ScanStatus, onChanged = vi.fn()) {
  // In its place under the analysis's figures, as the analysis page shows it.
  await act(async () =>
    view.root.render(
      <div className="scan-block">
        <section className="scan-status" tabIndex={-1} aria-label="Análisis completado" />
        <ExactResultsPage progress={progress} onChanged={onChanged} onOpenQuarantine={() => undefined} />
      </div>,
    ),
  );
  await settle();
  return onChanged;
}

/** A reply held back until `release` is called, as a slow host gives it. */
function held(reply: () => Reply): { answer: Answer; release: () => void } {
  let release!: () => void;
  const gate = new Promise<void>((done) => (release = done));
  return { answer: () => gate.then(reply), release: () => release() };
}

/** jsdom draws nothing: every element is taken as drawn, so that it can take the focus. */
function drawn(): void {
  const spy = vi.spyOn(Element.prototype, 'getClientRects').mockReturnValue([new DOMRect(0, 0, 10, 10)] as unknown as DOMRectList);
  onTestFinished(() => spy.mockRestore());
}

const focused = (): string => {
  const element = document.activeElement;
  return element === document.body || !element ? 'the body' : (element.getAttribute('aria-label') ?? element.textContent?.trim() ?? element.tagName);
};

const text = () => view.element.textContent ?? '';
const button = (name: string) =>
  [...view.element.querySelectorAll('button')].find((b) => (b.getAttribute('aria-label') ?? b.textContent?.trim()) === name)!;
const results_calls = () => calls.filter((c) => c.command === 'scan_results').map((c) => c.args);

describe('ExactResultsPage', () => {
  it('opens on the attention class when no personal group exists, and stays where the user goes', async () => {
    answers.scan_results = (args) => ({
      status: 200,
      body: args.attention
        ? { total: 1, personal: 0, attention: 1, groups: [group(0)] }
        : { total: 0, personal: 0, attention: 1, groups: [] },
    });
    await show(status(1));
    expect(results_calls()).toEqual([
      { id: 7, offset: 0, attention: false },
      { id: 7, offset: 0, attention: true },
    ]);
    expect(view.element.querySelector('.result-category.attention')!.getAttribute('aria-pressed')).toBe('true');
    expect(text()).toContain('Grupo 1');

    await act(async () => (view.element.querySelector('.result-category') as HTMLButtonElement).click());
    await settle();
    expect(text()).toContain('No hay grupos en esta categoría.');
    expect(results_calls()).toHaveLength(3);
  });

  it('pages through 21 groups and through the files of a long group', async () => {
    const all = Array.from({ length: 21 }, (_, i) => group(i * 2, i === 0 ? 5 : 2));
    answers.scan_results = (args) => {
      const offset = args.offset as number;
      return { status: 200, body: { total: 21, personal: 21, attention: 0, groups: all.slice(offset, offset + 20) } };
    };
    answers.scan_files = () => ({
      status: 200,
      body: Array.from({ length: 5 }, (_, i) => file(i, `/d/g0/copia-${i}.txt`)),
    });
    await show(status(21));
    expect(text()).toContain('1–20 de 21');
    expect(text()).toContain('Grupo 39');

    // The first group shows four of its five files until asked for all of them.
    expect(view.element.querySelectorAll('.group-result')[0]!.querySelectorAll('.result-file')).toHaveLength(4);
    await act(async () => button('Ver los 5 archivos').click());
    await settle();
    expect(calls.at(-1)).toEqual({ command: 'scan_files', args: { id: 7, group: 0, offset: 0 } });
    expect(view.element.querySelectorAll('.group-result')[0]!.querySelectorAll('.result-file')).toHaveLength(5);
    expect(button('Archivos anteriores').disabled).toBe(true);
    expect(button('Más archivos').disabled).toBe(true);

    await act(async () => button('Más grupos').click());
    await settle();
    expect(text()).toContain('21–21 de 21');
    expect(button('Más grupos').disabled).toBe(true);
    expect(text()).toContain('Grupo 41');
    // Twenty cards take jsdom a while on a busy machine.
  }, 30_000);

  it('a pager keeps the focus while it waits (aria-disabled, not disabled), then puts it on the first new row', async () => {
    drawn();
    const groups = Array.from({ length: 21 }, (_, i) => group(i * 2, i === 0 ? 60 : 2));
    let results_gate: { answer: Answer; release: () => void } | null = null;
    const page_of = (offset: number): Reply => ({
      status: 200,
      body: { total: 21, personal: 21, attention: 0, groups: groups.slice(offset, offset + 20) },
    });
    answers.scan_results = (args) => (results_gate ? results_gate.answer(args) : page_of(args.offset as number));
    let files_gate: { answer: Answer; release: () => void } | null = null;
    const files_of = (offset: number): Reply => ({
      status: 200,
      body: Array.from({ length: Math.min(50, 60 - offset) }, (_, i) => file(offset + i, `/d/g0/copia-${offset + i}.txt`)),
    });
    answers.scan_files = (args) => files_gate!.answer(args);
    await show(status(21));

    // Each control: pressed from the keyboard while the host holds the reply, then the reply arrives.
    const waits = async (name: string, gate: { release: () => void }, lands_on: string): Promise<void> => {
      const control = button(name);
      control.focus();
      await act(async () => control.click());
      await settle(2);
      expect(control.getAttribute('aria-disabled'), `${name} while it waits`).toBe('true');
      expect(control.disabled, `${name} while it waits`).toBe(false);
      expect(focused(), `the focus while ${name} waits`).toBe(name);
      // A press meanwhile asks for nothing more.
      const asked = calls.length;
      await act(async () => control.click());
      expect(calls.length).toBe(asked);
      await act(async () => gate.release());
      await settle();
      expect(focused(), `the focus once the rows of ${name} are shown`).toBe(lands_on);
    };
    files_gate = held(() => files_of(0));
    await waits('Ver los 60 archivos', files_gate, 'Seleccionar copia-0.txt para comparar');
    files_gate = held(() => files_of(50));
    await waits('Más archivos', files_gate, 'Seleccionar copia-50.txt para comparar');
    results_gate = held(() => page_of(20));
    await waits('Más grupos', results_gate, 'Comparar copias');
    expect(text()).toContain('21–21 de 21');
    expect(text()).toContain('Grupo 41');
  }, 30_000);

  it('"Ver grupos" waits with aria-disabled, not disabled, while the groups are read', async () => {
    const gate = held(() => ({ status: 200, body: { total: 1, personal: 1, attention: 0, groups: [group(0)] } }));
    answers.scan_results = gate.answer;
    await show(status(1));
    const see = button('Ver grupos');
    expect(see.getAttribute('aria-disabled')).toBe('true');
    expect(see.disabled).toBe(false);
    await act(async () => gate.release());
    await settle();
    expect(see.getAttribute('aria-disabled')).toBeNull();
    expect(see.disabled).toBe(false);
  }, 30_000);

  it('the status line holds the last outcome of a move, names its file, and goes with a filter or a comparison', async () => {
    answers.scan_results = () => ({ status: 200, body: { total: 1, personal: 1, attention: 0, groups: [group(0, 3)] } });
    answers.change_review_folders = () => ({ status: 200, body: null });
    let refuse = false;
    answers.quarantine_file = () => (refuse ? { status: 400, body: 'La copia cambió desde el análisis.' } : { status: 200, body: null });
    await show(status(1));
    const move = view.element.querySelector('dialog')!;
    const status_lines = () =>
      [...view.element.querySelectorAll('[role="status"]')].filter((line) => !line.closest('dialog')).map((line) => line.textContent?.trim());
    const quarantine = async (name: string): Promise<void> => {
      await act(async () => button(`Mover ${name} a cuarentena`).click());
      await act(async () => [...move.querySelectorAll('button')].at(-1)!.click());
      await settle();
    };
    await quarantine('copia-0.txt');
    expect(status_lines()).toEqual(['copia-0.txt se guardó en cuarentena.Ver cuarentena']);
    // A refused move, its dialog closed: the refusal alone, naming its file.
    refuse = true;
    await quarantine('copia-1.txt');
    expect(move.open).toBe(true);
    await act(async () => button('Cancelar').click());
    expect(status_lines()).toEqual(['copia-1.txt no se guardó en cuarentena. La copia cambió desde el análisis.']);
    // "Comparar copias" takes it away.
    await act(async () => button('Comparar copias').click());
    expect(status_lines()).toEqual([]);
    await act(async () => button('Cerrar vista previa').click());
    // So does a filter.
    refuse = false;
    await quarantine('copia-0.txt');
    expect(status_lines()).toEqual(['copia-0.txt se guardó en cuarentena.Ver cuarentena']);
    await act(async () => view.element.querySelector<HTMLInputElement>('input[aria-label="/d"]')!.click());
    await settle();
    expect(status_lines()).toEqual([]);
  }, 30_000);

  it('after the last group goes with a move, the focus goes from the emptied list to the figures of the analysis', async () => {
    drawn();
    let moved = false;
    answers.scan_results = () => ({
      status: 200,
      body: moved ? { total: 0, personal: 0, attention: 0, groups: [] } : { total: 1, personal: 1, attention: 0, groups: [group(0)] },
    });
    answers.recycle_file = () => {
      moved = true;
      return { status: 200, body: null };
    };
    await show(status(1));
    const move = view.element.querySelector('dialog')!;
    const row = button('Enviar copia-0.txt a la Papelera');
    row.focus();
    await act(async () => row.click());
    await act(async () => [...move.querySelectorAll('button')].at(-1)!.click());
    await settle();
    expect(move.open).toBe(false);
    // The figures follow the move: no group is left.
    await show(status(0));
    expect(text()).toContain('Ya no quedan grupos en este análisis.');
    expect(document.activeElement).toBe(view.element.querySelector('.scan-status'));
  }, 30_000);

  it('moves a copy with a warning after the acknowledgement, then reloads and reports the change', async () => {
    const risky = file(1, '/d/lib.so', 'Componente de una aplicación.');
    let moved = false;
    answers.scan_results = () => ({
      status: 200,
      body: moved
        ? { total: 0, personal: 0, attention: 0, groups: [] }
        : { total: 1, personal: 0, attention: 1, groups: [{ ...group(4), files: [file(0, '/e/lib.so'), risky] }] },
    });
    answers.quarantine_file = () => {
      moved = true;
      return { status: 200, body: null };
    };
    const onChanged = await show(status(1));
    const move = view.element.querySelector('dialog')!;
    // Both rows share a name; the second one carries the warning.
    const rows = view.element.querySelectorAll<HTMLButtonElement>('button[aria-label="Mover lib.so a cuarentena"]');
    await act(async () => rows[1]!.click());
    expect(move.open).toBe(true);
    expect(move.textContent).toContain('Quitar este archivo puede impedir que una aplicación funcione.');
    const confirm = [...move.querySelectorAll('button')].at(-1)!;
    expect(confirm.disabled).toBe(true);
    await act(async () => move.querySelector<HTMLInputElement>('input[type="checkbox"]')!.click());
    expect(confirm.disabled).toBe(false);
    await act(async () => confirm.click());
    await settle();
    expect(calls.find((c) => c.command === 'quarantine_file')?.args).toEqual({ id: 7, group: 4, file: 1, acknowledge: true });
    expect(move.open).toBe(false);
    expect(onChanged).toHaveBeenCalledTimes(1);
    expect(text()).toContain('lib.so se guardó en cuarentena.');
    expect(button('Ver cuarentena')).toBeDefined();
  });

  it('hides a folder, and puts the tree back when the host refuses', async () => {
    answers.scan_results = () => ({ status: 200, body: { total: 1, personal: 1, attention: 0, groups: [group(0)] } });
    answers.change_review_folders = () => ({ status: 400, body: 'Espera a que termine la operación en curso.' });
    await show(status(1));
    const root = () => view.element.querySelector<HTMLInputElement>('input[aria-label="/d"]')!;
    expect(root().checked).toBe(true);
    await act(async () => root().click());
    await settle();
    expect(calls.find((c) => c.command === 'change_review_folders')?.args).toEqual({ id: 7, add: ['/d'], remove: [] });
    expect(root().checked).toBe(true);
    expect(text()).toContain('Espera a que termine la operación en curso.');
  });
});
