// @ts-check
// The steps the screens of the WebKitGTK pass take as a user does: find a button, click it or press Enter on
// it once it is there, see where the focus is, and choose a folder through the host's folder picker.

/** The enabled button named `text` (its label or its text), within `within` (a selector): an expression. */
export const button = (/** @type {string} */ text, within = 'body') =>
  `[...document.querySelectorAll(${JSON.stringify(within + ' button')})].find((b) => (b.getAttribute('aria-label') || b.textContent.trim()) === ${JSON.stringify(text)} && !b.disabled)`;

/**
 * The steps, on the pass's own helpers. Each answers the problems it met, none when it went well.
 * @param {{ wait_for: (condition: string) => string, focus_on: (session: any, element: string) => Promise<boolean>,
 *   keys: Record<string, string>, focused_script: string }} h
 */
export function steps({ wait_for, focus_on, keys, focused_script }) {
  /** Clicks on `control` (an expression) once it is there. @param {any} session */
  const click = async (session, /** @type {string} */ what, /** @type {string} */ control) => {
    if (!(await session.run_async(wait_for(control)))) return [`${what}: not there`];
    await session.run(`(${control}).click();`);
    return [];
  };
  /** Presses Enter on `control` once it is there. @param {any} session */
  const enter = async (session, /** @type {string} */ what, /** @type {string} */ control) => {
    if (!(await session.run_async(wait_for(control))) || !(await focus_on(session, control))) return [`${what}: not there`];
    await session.press([keys.enter]);
    return [];
  };
  /** Whether the focus is on `target` (an expression), waited for by `wait`. @param {any} session */
  const focus_is = async (session, /** @type {string} */ where, /** @type {string} */ target, wait = wait_for) =>
    (await session.run_async(wait(`document.activeElement === (${target})`))) ? [] : [`${where}: the focus is on ${await session.run(focused_script)}`];
  /** Takes away the chosen locations, then adds `folder` through the folder picker. @param {any} session @param {any} devhost */
  const choose = async (session, devhost, /** @type {string} */ folder) => {
    await session.run(`for (const b of [...document.querySelectorAll('main ul.locations button')]) if ((b.getAttribute('aria-label') || '').startsWith('Quitar')) b.click();`);
    await devhost.post('/test/picker', [folder]);
    return click(session, 'Añadir carpetas', button('Añadir carpetas'));
  };
  return { click, enter, focus_is, choose };
}
