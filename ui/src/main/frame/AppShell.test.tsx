// The frame opened outside the program's window: it starts on the home page, calls nothing, and keeps
// the controls that need the host disabled; the theme switch leaves "system" in one click.
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AppShell } from './AppShell';

declare global {
  var IS_REACT_ACT_ENVIRONMENT: boolean;
}

let root: Root;
let mount: HTMLElement;
let fetches: ReturnType<typeof vi.fn>;

beforeEach(() => {
  globalThis.IS_REACT_ACT_ENVIRONMENT = true;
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
  mount = document.createElement('div');
  document.body.append(mount);
  root = createRoot(mount);
});

afterEach(() => {
  act(() => root.unmount());
  mount.remove();
});

const button = (name: string): HTMLButtonElement => {
  const found = [...mount.querySelectorAll('button')].find(
    (b) => b.getAttribute('aria-label') === name || b.textContent?.trim() === name,
  );
  if (!found) throw new Error(`no button ${name}`);
  return found;
};

describe('AppShell outside the host', () => {
  it('opens on Inicio, calls no command and disables what needs the host', async () => {
    await act(async () => root.render(<AppShell />));
    expect(mount.querySelector('h1')?.textContent).toBe('Inicio');
    expect(mount.textContent).toContain('Sin análisis previos');

    await act(async () => button('Buscar duplicados').click());
    expect(mount.querySelector('h1')?.textContent).toBe('Buscar duplicados');
    expect(button('Añadir carpetas').disabled).toBe(true);
    expect(button('Revisar selección').disabled).toBe(true);
    expect(button('Actualizar unidades').disabled).toBe(true);
    expect(mount.textContent).toContain('Abre Brenza en el sistema para ver tus unidades.');
    expect(mount.textContent).toContain('Añade una carpeta para poder continuar.');
    expect(fetches).not.toHaveBeenCalled();
  });

  it('the theme switch reads the effective theme and stores the opposite one', async () => {
    await act(async () => root.render(<AppShell />));
    expect(document.documentElement.dataset.theme).toBe('system');
    await act(async () => button('Activar tema claro').click());
    expect(document.documentElement.dataset.theme).toBe('light');
    expect(JSON.parse(window.localStorage.getItem('brenza.preferences.v1')!).theme).toBe('light');
    expect(mount.querySelectorAll('[aria-label="Activar tema oscuro"]')).toHaveLength(2);
  });
});
