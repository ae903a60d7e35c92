// The results screen against a fake host: the class it opens on, paging of groups and of a group's files,
// the review-folder change and a confirmed move with its notice.
import { act } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { placeholder_status, type ScanStatus } from '../progress/tracker';
import { settle, view_per_test } from '../test_view';
import { ExactResultsPage } from './ExactResultsPage';
import type { ResultFile, ResultGroup } from './results_model';

const view = view_per_test();

type Answer = (args: Record<string, unknown>) => { status: number; body: unknown };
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
      const answer = answers[command]?.(args) ?? { status: 500, body: 'sin respuesta' };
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
  await act(async () =>
    view.root.render(<ExactResultsPage progress={progress} onChanged={onChanged} onOpenQuarantine={() => undefined} />),
  );
  await settle();
  return onChanged;
}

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
