// The folder tree against a fake host: lazy listing, protected rows, exclusion states, retry.
import { act } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { FolderTree, type FolderTreeProps } from './FolderTree';
import { settle, view_per_test } from '../test_view';
import { names_not_starting_with_text } from '../test_names';

const view = view_per_test();

let requests: { path: string; hidden: boolean; system: boolean }[];
let answers: Record<string, { status: number; body: unknown }>;

beforeEach(() => {
  requests = [];
  answers = {};
  vi.stubGlobal(
    'fetch',
    vi.fn(async (_url: string, init: { body: string }) => {
      const args = JSON.parse(init.body) as { path: string; hidden: boolean; system: boolean };
      requests.push(args);
      const answer = answers[args.path] ?? { status: 200, body: [] };
      return new Response(JSON.stringify(answer.body), { status: answer.status, headers: { 'Content-Type': 'application/json' } });
    }),
  );
});

async function show(changes: Partial<FolderTreeProps>) {
  const onToggle = vi.fn();
  const props: FolderTreeProps = {
    roots: ['/d'], excluded: [], recursive: true, hidden: false, system: false, busy: false, rootChecks: false, onToggle,
    ...changes,
  };
  await act(async () => view.root.render(<FolderTree {...props} />));
  await settle();
  return onToggle;
}

/** The box of a folder: a chosen folder's is named by its path, a subfolder's ends with its path. */
const checkbox = (path: string) =>
  [...view.element.querySelectorAll<HTMLInputElement>('input[type="checkbox"]')].find((box) => {
    const name = box.getAttribute('aria-label') ?? '';
    return name === path || name.startsWith(`${path} `) || name.endsWith(` (${path})`);
  }) ?? null;
const expander = (label: string) => view.element.querySelector<HTMLButtonElement>(`button[aria-label="${label}"]`);

describe('FolderTree', () => {
  it('lists the roots expanded, marks protected rows and reports toggles', async () => {
    answers['/d'] = { status: 200, body: [
      { path: '/d/Fotos', name: 'Fotos', blocked: false },
      { path: '/d/sistema', name: 'sistema', blocked: true },
    ] };
    const onToggle = await show({ hidden: true });
    expect(requests).toEqual([{ path: '/d', hidden: true, system: false }]);
    expect(checkbox('/d')).toBeNull();
    expect(checkbox('/d/Fotos')!.checked).toBe(true);
    expect(checkbox('/d/sistema')!.disabled).toBe(true);
    expect(checkbox('/d/sistema')!.checked).toBe(false);
    expect(view.element.textContent).toContain('Protegida');
    expect(expander('Desplegar /d/sistema')).toBeNull();
    act(() => checkbox('/d/Fotos')!.click());
    expect(onToggle).toHaveBeenCalledWith('/d/Fotos', false);

    // Folding drops the children; unfolding asks again.
    await act(async () => expander('Plegar /d')!.click());
    expect(checkbox('/d/Fotos')).toBeNull();
    await act(async () => expander('Desplegar /d')!.click());
    await settle();
    expect(requests).toHaveLength(2);
  });

  it('shows exclusions: the excluded row off, its children disabled, the root partial', async () => {
    answers['/d'] = { status: 200, body: [{ path: '/d/Fotos', name: 'Fotos', blocked: false }] };
    answers['/d/Fotos'] = { status: 200, body: [{ path: '/d/Fotos/2019', name: '2019', blocked: false }] };
    await show({ excluded: ['/d/Fotos'], rootChecks: true, skipped: ['/d/Fotos/2019'] });
    expect(checkbox('/d')!.indeterminate).toBe(true);
    expect(checkbox('/d/Fotos')!.checked).toBe(false);
    expect(checkbox('/d/Fotos')!.disabled).toBe(false);
    await act(async () => expander('Desplegar /d/Fotos')!.click());
    await settle();
    expect(checkbox('/d/Fotos/2019')!.disabled).toBe(true);
    expect(view.element.textContent).toContain('Omitida al buscar');
  });

  it('names each box by what its row shows first: the chosen folder, a subfolder, a level deeper than those indented', async () => {
    // A chain of nine folders, each inside the one before, with a protected one beside the deepest.
    let path = '/d';
    const chain: string[] = [];
    for (let level = 1; level <= 9; ++level) {
      const child = `${path}/carpeta ${level}`;
      answers[path] = { status: 200, body: [{ path: child, name: `carpeta ${level}`, blocked: false }, ...(level === 9 ? [{ path: `${path}/sistema`, name: 'sistema', blocked: true }] : [])] };
      chain.push(child);
      path = child;
    }
    await show({ rootChecks: true });
    for (const folder of chain.slice(0, -1)) {
      await act(async () => expander(`Desplegar ${folder}`)!.click());
      await settle();
    }
    expect(checkbox('/d')!.getAttribute('aria-label')).toBe('/d');
    expect(checkbox(chain[0]!)!.getAttribute('aria-label')).toBe('carpeta 1 (/d/carpeta 1)');
    expect(checkbox(chain[8]!)!.getAttribute('aria-label')).toBe(`Nivel 10 carpeta 9 (${chain[8]})`);
    expect(checkbox(chain[7] + '/sistema')!.getAttribute('aria-label')).toBe(`Nivel 10 sistema Protegida (${chain[7]}/sistema)`);
    expect(names_not_starting_with_text(view.element)).toEqual([]);
  });

  it('a refused listing shows the host text with a retry; without subfolders nothing expands', async () => {
    answers['/d'] = { status: 400, body: 'El sistema no permite leer esta carpeta.' };
    await show({});
    expect(view.element.textContent).toContain('El sistema no permite leer esta carpeta.');
    answers['/d'] = { status: 200, body: [] };
    const retry = [...view.element.querySelectorAll('button')].find((b) => b.textContent === 'Reintentar')!;
    await act(async () => retry.click());
    await settle();
    expect(view.element.textContent).toContain('Sin subcarpetas visibles');

    requests = [];
    await show({ recursive: false, roots: ['/e', '/e/'] });
    expect(requests).toEqual([]);
    expect(view.element.querySelectorAll('.tree-row')).toHaveLength(1);
    expect(view.element.querySelector('.tree-row')!.textContent).toBe('/e/');
  });
});
