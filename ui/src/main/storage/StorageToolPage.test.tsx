// A storage tool page against a host that answers as the inspection commands do: the options sent, the
// report's notices, the folder filter, the picker of the organiser and the cancel when the page goes away.
import { act } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { preference_defaults } from '../../shared/brand';
import { settle, view_per_test } from '../test_view';
import type { InspectionReport, LargeFile, ToolKind } from './report';
import { StorageToolPage } from './StorageToolPage';

vi.mock('../../shared/brand', async (original) => ({
  ...(await original<typeof import('../../shared/brand')>()),
  in_host: () => true,
}));

const view = view_per_test();

let calls: { command: string; args: Record<string, unknown> }[];
let answers: Record<string, { status: number; body: unknown } | 'pending'>;

beforeEach(() => {
  calls = [];
  answers = { list_folder_children: { status: 200, body: [] } };
  // jsdom lays nothing out, so it has no scrolling either.
  if (!Element.prototype.scrollIntoView) Element.prototype.scrollIntoView = () => undefined;
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string, init: { body: string }) => {
      const command = url.replace('/ipc/', '');
      calls.push({ command, args: JSON.parse(init.body) as Record<string, unknown> });
      const answer = answers[command] ?? { status: 200, body: null };
      if (answer === 'pending') return new Promise<Response>(() => undefined);
      return new Response(JSON.stringify(answer.body), { status: answer.status, headers: { 'Content-Type': 'application/json' } });
    }),
  );
});

const report = (changes: Partial<InspectionReport>): InspectionReport => ({
  roots: ['/d'], files: 1, folders: 1, matched: 0, matchedBytes: 0, skipped: 0, errors: 0, notes: [], cancelled: false,
  historyError: false, large: [], empty: [], proposals: [], ...changes,
});

const big = (i: number): LargeFile => ({ bytes: 1000 - i, path: `/d/f${i}.bin`, parent: '/d', extension: 'bin', category: 'other' });

async function show(kind: ToolKind, roots: string[], changeRoots = vi.fn()) {
  await act(async () =>
    view.root.render(
      <StorageToolPage kind={kind} roots={roots} changeRoots={changeRoots} drives={[]} notice="" defaults={preference_defaults} />,
    ),
  );
  await settle();
  return changeRoots;
}

const text = () => view.element.textContent ?? '';
const button = (name: string) =>
  [...view.element.querySelectorAll('button')].find((b) => (b.getAttribute('aria-label') ?? b.textContent) === name)!;
const field = (label: string) =>
  [...view.element.querySelectorAll('label')].find((l) => l.textContent?.startsWith(label))!.querySelector('input')!;

function type_into(input: HTMLInputElement, value: string): void {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
  setter.call(input, value);
  input.dispatchEvent(new Event('input', { bubbles: true }));
}

describe('StorageToolPage', () => {
  it('large files: a bad size is refused; a capped, cancelled report says so; hiding the root hides every file', async () => {
    await show('large', ['/d']);
    type_into(field('Tamaño mínimo (MiB)'), '-1');
    await act(async () => button('Buscar archivos grandes').click());
    expect(view.element.querySelector('[role="alert"]')!.textContent).toBe('Introduce un tamaño válido.');
    expect(calls.some((c) => c.command === 'inspect')).toBe(false);

    answers.inspect = { status: 200, body: report({
      matched: 620, matchedBytes: 3 * 1024 * 1024, files: 1, folders: 1, cancelled: true, historyError: true,
      errors: 13, skipped: 2, notes: ['/d/x — Permiso denegado'], large: Array.from({ length: 500 }, (_, i) => big(i)),
    }) };
    type_into(field('Tamaño mínimo (MiB)'), '1.5');
    await act(async () => button('Buscar archivos grandes').click());
    await settle();
    const sent = calls.find((c) => c.command === 'inspect')!.args;
    expect(sent.options).toEqual({ kind: 'large', roots: ['/d'], recursive: true, minBytes: 1572864, name: '' });
    expect(typeof sent.id).toBe('number');
    expect(text()).toContain('Resultados parciales');
    expect(text()).toContain('620 archivos · 3 MiB · 1 archivo revisado · 1 carpeta revisada');
    expect(text()).toContain('Se muestran 500 de 620 resultados.');
    expect(text()).toContain('No se pudo guardar esta búsqueda en el historial.');
    expect(text()).toContain('13 incidencias · 2 elementos omitidos');
    expect(view.element.querySelector('.tool-refusal')).toBeNull();
    expect(text()).toContain('/d/x — Permiso denegado');
    expect(text()).toContain('500 de 500 archivos visibles');

    const root_box = view.element.querySelector<HTMLInputElement>('input[aria-label="/d"]')!;
    await act(async () => root_box.click());
    expect(text()).toContain('Las carpetas seleccionadas no tienen archivos visibles.');
    expect(text()).toContain('0 de 500 archivos visibles');
    await act(async () => button('Mostrar todas las carpetas').click());
    expect(view.element.querySelectorAll('.file-row')).toHaveLength(500);
    // 500 rows take jsdom a while on a busy machine.
  }, 30_000);

  it.each([
    ['a protected folder', ['/d'], report({ roots: [], files: 0, folders: 0, skipped: 1 }), [],
      'No se pudo revisar la ubicación elegida.'],
    ['two unreadable folders', ['/d', '/e'], report({ roots: [], files: 0, folders: 0, errors: 2,
      notes: ['/d — Permiso denegado', '/e — Permiso denegado'] }), ['/d — Permiso denegado', '/e — Permiso denegado'],
      'No se pudo revisar ninguna de las ubicaciones elegidas.'],
  ])('nothing examined (%s): the refusal leads the report, not the empty result', async (_, roots, reply, notes, message) => {
    answers.inspect = { status: 200, body: reply };
    await show('large', roots);
    await act(async () => button('Buscar archivos grandes').click());
    await settle();
    const refusal = view.element.querySelector('.tool-refusal')!;
    expect(refusal.getAttribute('role')).toBe('alert');
    expect(refusal.querySelector('strong')!.textContent).toBe(message);
    expect([...refusal.querySelectorAll('li')].map((li) => li.textContent)).toEqual(notes);
    expect(text()).not.toContain('No hay archivos que cumplan');
    expect(view.element.querySelector('.tool-issues')).toBeNull();
  });

  it.each([
    [1, 1, '1 incidencia · 1 elemento omitido'],
    [0, 3, '0 incidencias · 3 elementos omitidos'],
  ])('%d errors and %d skipped read in the right number', async (errors, skipped, summary) => {
    answers.inspect = { status: 200, body: report({ errors, skipped }) };
    await show('empty', ['/d']);
    await act(async () => button('Buscar carpetas vacías').click());
    await settle();
    expect(view.element.querySelector('.tool-issues summary')!.textContent).toBe(summary);
    expect(text()).toContain('No se encontraron carpetas vacías en estas ubicaciones.');
  });

  it('a later run gets a larger id; a refused run shows the host text', async () => {
    answers.inspect = { status: 200, body: report({ empty: [
      { path: '/d/a', parent: '/d', children: 1 },
      { path: '/d/a/b', parent: '/d/a', children: 0 },
    ], matched: 2 }) };
    await show('empty', ['/d']);
    await act(async () => button('Buscar carpetas vacías').click());
    await settle();
    // The nested folder is listed only under its parent.
    expect(view.element.querySelectorAll('.empty-tree > li')).toHaveLength(1);
    expect(view.element.querySelector('.empty-branch summary')!.textContent).toContain('/d/a');
    answers.inspect = { status: 400, body: 'Espera a que termine la búsqueda de almacenamiento en curso.' };
    await act(async () => button('Buscar carpetas vacías').click());
    await settle();
    const ids = calls.filter((c) => c.command === 'inspect').map((c) => c.args.id as number);
    expect(ids[1]).toBeGreaterThan(ids[0]!);
    expect(view.element.querySelector('[role="alert"]')!.textContent).toBe(
      'Espera a que termine la búsqueda de almacenamiento en curso.',
    );
    expect(view.element.querySelector('.empty-tree')).toBeNull();
  });

  it('organiser: the picker replaces the folder; a run is cancelled by its button and again when the page goes away', async () => {
    answers['shell.open_folders'] = { status: 200, body: ['/e'] };
    const change = await show('organize', []);
    expect(button('Elegir carpeta')).toBeDefined();
    await act(async () => button('Elegir carpeta').click());
    await settle();
    expect(change).toHaveBeenCalledWith(['/e']);
    expect(calls.find((c) => c.command === 'shell.open_folders')!.args).toEqual({ title: 'Elige una carpeta', multiple: false });

    await show('organize', ['/e']);
    expect(button('Cambiar carpeta')).toBeDefined();
    answers.inspect = 'pending';
    await act(async () => button('Generar vista previa').click());
    expect(text()).toContain('Revisando carpetas…');
    const id = calls.find((c) => c.command === 'inspect')!.args.id;
    expect(calls.find((c) => c.command === 'inspect')!.args.options).toEqual({
      kind: 'organize', roots: ['/e'], recursive: false, rule: 'category',
    });
    await act(async () => button('Cancelar búsqueda').click());
    await settle();
    expect(text()).toContain('Cancelando…');
    expect(button('Cancelar búsqueda').disabled).toBe(true);
    expect(button('Generar vista previa').disabled).toBe(true);
    await act(async () => view.root.render(<p>otra página</p>));
    await settle();
    expect(calls.filter((c) => c.command === 'cancel_inspection').map((c) => c.args)).toEqual([{ id }, { id }]);
  });
});
