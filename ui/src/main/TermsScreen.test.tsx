import { act } from 'react';
import { describe, expect, it, vi } from 'vitest';
import terms_file from '../../../distribucion/Licencia de uso.txt?raw';
import { TermsScreen } from './TermsScreen';
import { view_per_test } from './test_view';

const view = view_per_test();

type Answer = { status: number; body: string };

const ok = (body: string): Answer => ({ status: 200, body });
const refused = (text: string): Answer => ({ status: 400, body: JSON.stringify(text) });

/** Fake command channel of the host: answers each command by name and records the order of calls. */
function fake_host(answers: Record<string, Answer>) {
  const calls: string[] = [];
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string) => {
      const command = url.replace('/ipc/', '');
      calls.push(command);
      const answer = answers[command] ?? { status: 404, body: JSON.stringify(`El comando \`${command}\` no existe.`) };
      return new Response(answer.body, { status: answer.status, headers: { 'Content-Type': 'application/json' } });
    }),
  );
  return calls;
}

/** Lets pending replies and renders run until `check` holds. */
async function until(check: () => boolean): Promise<void> {
  for (let round = 0; round < 50 && !check(); round += 1) {
    await act(async () => {
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
  }
  expect(check()).toBe(true);
}

async function render(): Promise<void> {
  await act(async () => {
    view.root.render(
      <TermsScreen>
        <p>Contenido de la aplicación</p>
      </TermsScreen>,
    );
  });
}

const terms_region = () => view.element.querySelector<HTMLElement>('[role="region"][aria-label="Texto de los términos"]');
const alert_text = () => view.element.querySelector('[role="alert"]')?.textContent ?? null;
const app_shown = () => view.element.textContent?.includes('Contenido de la aplicación') === true;
const checkbox = () => view.element.querySelector<HTMLInputElement>('input[type="checkbox"]')!;
const accept_button = () =>
  [...view.element.querySelectorAll('button')].find((button) => button.textContent === 'Aceptar y continuar')!;

describe('TermsScreen', () => {
  it('shows the Spanish terms, holds the form back until checked, and opens the application once accepted', async () => {
    const calls = fake_host({ terms_status: ok('false'), finish_startup: ok('null'), accept_terms: ok('null') });
    await render();
    await until(() => terms_region() !== null && calls.includes('finish_startup'));
    expect(calls).toEqual(['terms_status', 'finish_startup']);

    const region = terms_region()!;
    const [spanish = '', english = ''] = terms_file.replace(/^\uFEFF/, '').split(/\n-{60}\n/);
    const spanish_lines = spanish.trim().split('\n');
    expect(region.querySelector('h2')?.textContent).toBe(spanish_lines[0]);
    expect(region.querySelector('.license-rights')?.textContent).toBe(spanish_lines[1]);
    expect([...region.querySelectorAll('h3')].map((heading) => heading.textContent)).toEqual([
      '1. Uso libre',
      '2. Comercialización',
      '3. Componentes de terceros',
      '4. Aceptación',
    ]);
    // Every word of the Spanish terms is shown, in order, and nothing of the English terms.
    const shown = (region.textContent ?? '').replace(/\s+/g, '');
    expect(shown).toBe(spanish.replace(/\s+/g, ''));
    expect(region.textContent).not.toContain(english.trim().split('\n')[0]);
    expect(region.textContent).not.toContain('\uFEFF');

    // Unchecked: the button is disabled and submitting the form (Enter) calls nothing.
    expect(accept_button().disabled).toBe(true);
    await act(async () => {
      view.element.querySelector('form')!.requestSubmit();
    });
    expect(calls).not.toContain('accept_terms');

    await act(async () => checkbox().click());
    expect(accept_button().disabled).toBe(false);
    await act(async () => accept_button().click());
    await until(app_shown);
    expect(calls).toEqual(['terms_status', 'finish_startup', 'accept_terms']);
    expect(terms_region()).toBeNull();
  });

  it('opens the application at once when consent is already recorded', async () => {
    const calls = fake_host({ terms_status: ok('true'), finish_startup: ok('null') });
    await render();
    await until(() => app_shown() && calls.includes('finish_startup'));
    expect(calls).toEqual(['terms_status', 'finish_startup']);
    expect(terms_region()).toBeNull();
  });

  it.each<{ name: string; answers: Record<string, Answer>; accept?: boolean; close?: boolean; text: string }>([
    {
      name: 'a failed status check',
      answers: { terms_status: refused('No se pudo leer la aceptación: Permiso denegado (os error 13)') },
      text: 'No se pudo leer la aceptación: Permiso denegado (os error 13)',
    },
    {
      name: 'a failed acceptance',
      answers: {
        terms_status: ok('false'),
        accept_terms: refused('No se pudo guardar la aceptación: No queda espacio en el dispositivo (os error 28)'),
      },
      accept: true,
      text: 'No se pudo guardar la aceptación: No queda espacio en el dispositivo (os error 28)',
    },
    {
      name: 'a failed close',
      answers: { terms_status: ok('false'), close_application: refused('No se pudo cerrar la aplicación.') },
      close: true,
      text: 'No se pudo cerrar la aplicación.',
    },
  ])('shows the host text of $name and keeps the terms screen', async ({ answers, accept, close, text }) => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const calls = fake_host({ finish_startup: ok('null'), ...answers });
    await render();
    await until(() => terms_region() !== null && calls.includes('finish_startup'));
    if (accept) {
      await act(async () => checkbox().click());
      await act(async () => accept_button().click());
    }
    if (close) {
      const button = [...view.element.querySelectorAll('button')].find((b) => b.textContent === 'Cerrar aplicación')!;
      await act(async () => button.click());
    }
    await until(() => alert_text() !== null);
    expect(alert_text()).toBe(text);
    expect(terms_region()).not.toBeNull();
    expect(app_shown()).toBe(false);
    expect(calls.filter((command) => command === 'finish_startup')).toHaveLength(1);
    if (accept) expect(accept_button().disabled).toBe(false); // busy ends, so the user can try again
  });
});
