// The frame opened outside the program's window: it starts on the home page, calls nothing, and keeps
// the controls that need the host disabled; the theme switch leaves "system" in one click.
import { act } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { AppShell } from './AppShell';
import { view_per_test } from '../test_view';
import { names_not_starting_with_text } from '../test_names';

const view = view_per_test();

let fetches: ReturnType<typeof vi.fn>;

beforeEach(() => {
  // A dark system theme, a wide window.
  vi.stubGlobal('matchMedia', (query: string) => ({
    matches: query.includes('dark'),
    media: query,
    addEventListener: () => undefined,
    removeEventListener: () => undefined,
  }));
  fetches = vi.fn();
  vi.stubGlobal('fetch', fetches);
  window.localStorage.clear();
});

const button = (name: string): HTMLButtonElement => {
  const found = [...view.element.querySelectorAll('button')].find(
    (b) => b.getAttribute('aria-label') === name || b.textContent?.trim() === name,
  );
  if (!found) throw new Error(`no button ${name}`);
  return found;
};

describe('AppShell outside the host', () => {
  it('opens on Inicio, calls no command and disables what needs the host', async () => {
    await act(async () => view.root.render(<AppShell />));
    expect(view.element.querySelector('h1')?.textContent).toBe('Inicio');
    expect(view.element.textContent).toContain('Sin análisis previos');

    await act(async () => button('Buscar duplicados').click());
    expect(view.element.querySelector('h1')?.textContent).toBe('Buscar duplicados');
    expect(button('Añadir carpetas').disabled).toBe(true);
    expect(button('Revisar selección').disabled).toBe(true);
    expect(button('Actualizar unidades').disabled).toBe(true);
    expect(view.element.textContent).toContain('Abre el programa Brenza para ver tus unidades.');
    expect(view.element.textContent).toContain('Añade una carpeta para poder continuar.');
    expect(fetches).not.toHaveBeenCalled();
  });

  it('the theme switch reads the effective theme and stores the opposite one', async () => {
    await act(async () => view.root.render(<AppShell />));
    expect(document.documentElement.dataset.theme).toBe('system');
    await act(async () => button('Activar tema claro').click());
    expect(document.documentElement.dataset.theme).toBe('light');
    expect(JSON.parse(window.localStorage.getItem('brenza.preferences.v1')!).theme).toBe('light');
    expect(view.element.querySelectorAll('[aria-label="Activar tema oscuro"]')).toHaveLength(2);
  });
});

describe('the names of the controls', () => {
  it('start with the text each control shows, in the sidebar and on every page it opens', async () => {
    await act(async () => view.root.render(<AppShell />));
    const sections = [...view.element.querySelectorAll<HTMLButtonElement>('nav[aria-label="Secciones"] button')];
    const wrong: string[] = [];
    for (const index of sections.keys()) {
      await act(async () => view.element.querySelectorAll<HTMLButtonElement>('nav[aria-label="Secciones"] button')[index]!.click());
      const page = view.element.querySelector('h1')?.textContent ?? '';
      for (const problem of names_not_starting_with_text(view.element)) wrong.push(`${page}: ${problem}`);
    }
    expect(wrong).toEqual([]);
  });
});
