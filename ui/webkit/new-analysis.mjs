// @ts-check
// The screens of the WebKitGTK pass for the buttons that take their own state away, pressed from the
// keyboard over the results of a finished exact analysis: "Preparar análisis" on the home page, "Nuevo
// análisis" over the results and "Volver a resultados" under the setup. The focus lands at once on the new
// state (the page's heading, "Añadir carpetas", "Nuevo análisis"), is never seen on the body meanwhile, and
// the next Tab goes on in the page.
import { never_on_body, watch_focus } from './deep-folders.mjs';

/**
 * @param {{ go: (name: string) => string, wait_for: (condition: string) => string, keys: Record<string, string>,
 *   close_dialogs: (session: any) => Promise<void>, focus_on: (session: any, element: string) => Promise<boolean>,
 *   focused_script: string, next_tab: (session: any, where: string) => Promise<string[]> }} h
 * @returns {import('./pass.mjs').Screen[]}
 */
export function new_analysis_screens({ go, wait_for, keys, close_dialogs, focus_on, focused_script, next_tab }) {
  const button = (/** @type {string} */ text) =>
    `[...document.querySelectorAll('main button, #sidebar button')].find((b) => b.textContent.trim() === ${JSON.stringify(text)} && !b.disabled)`;
  const heading = "[...document.querySelectorAll('main h1')].find((h) => h.textContent.trim() === 'Buscar duplicados')";

  /** Presses Enter on `control`, which goes away with it: the focus must land on `target` and never be seen
   *  on the body. @param {any} session @param {string} what @param {string} control @param {string} target */
  const enter_lands = async (session, what, control, target) => {
    if (!(await session.run_async(wait_for(control))) || !(await focus_on(session, control))) return [`${what}: not there`];
    await session.run(watch_focus);
    await session.press([keys.enter]);
    const where = `after "${what}"`;
    if (!(await session.run_async(wait_for(`document.activeElement && document.activeElement === (${target})`))))
      return [`${where}: the focus is on ${await session.run(focused_script)}`];
    // Two frames more, to see what the engine drew meanwhile.
    await session.run_async('const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));');
    const problems = (await never_on_body(session, where)).concat(await next_tab(session, where));
    // Back on the landing for the look of the screen.
    await focus_on(session, target);
    return problems;
  };

  /** The results of the page shown, or its setup. @param {any} session @param {boolean} setup */
  const show = async (session, setup) => {
    await close_dialogs(session);
    const other = setup ? 'Nuevo análisis' : 'Volver a resultados';
    if (await session.run(`return !!(${button(other)});`)) await session.run(`(${button(other)}).click();`);
  };

  return [
    {
      name: 'focus-prepare-analysis',
      heading: 'Buscar duplicados',
      open: go('Buscar duplicados'),
      keyboard: async ({ session }) => {
        await session.run(go('Inicio'));
        // A page switch may give its heading the focus at the next frame: the key comes after it.
        await session.run_async('const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));');
        return enter_lands(session, 'Preparar análisis', button('Preparar análisis'), heading);
      },
    },
    {
      name: 'focus-new-analysis',
      heading: 'Buscar duplicados',
      open: go('Buscar duplicados'),
      keyboard: async ({ session }) => {
        await show(session, false);
        return enter_lands(session, 'Nuevo análisis', button('Nuevo análisis'), button('Añadir carpetas'));
      },
    },
    {
      name: 'focus-back-to-results',
      heading: 'Buscar duplicados',
      open: go('Buscar duplicados'),
      keyboard: async ({ session }) => {
        await show(session, true);
        return enter_lands(session, 'Volver a resultados', button('Volver a resultados'), button('Nuevo análisis'));
      },
    },
  ];
}
