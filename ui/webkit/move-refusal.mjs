// @ts-check
// The screen of the WebKitGTK pass for a move that the host refuses while the browser closes its busy
// dialog: the reply is held in the page, let go, and the dialog closed after the page's handlers of the reply
// have run and before the page draws again. The dialog must come back with the refusal, the focus on its
// button that moves the copy.
import { writeFile } from 'node:fs/promises';
import { replay_script } from './replay.mjs';

/** Holds the next reply of the move in the page until `window.brenza_answer_move()`; read from memory then.
 *  Only that one: the screens after this one on the same page get their moves' replies as they come. */
const hold_move_reply = `${replay_script}
  window.brenza_answer_move = undefined;
  window.brenza_replay = {
    command: 'quarantine_file',
    then: () => new Promise((done) => (window.brenza_answer_move = done)).then(() => (window.brenza_answer_move = undefined)),
  };`;

/** Lets the reply go, lets the page's handlers run, and closes the dialog as the browser does before the page
 *  draws again; answers the text of the dialog's main button as drawn at the closing. */
const answer_and_close = `
  const done = arguments[arguments.length - 1];
  (async () => {
    const dialog = document.querySelector('dialog[open]');
    window.brenza_answer_move();
    for (let i = 0; i < 200; i += 1) await Promise.resolve();
    const drawn = dialog.querySelector('.dialog-actions .primary')?.textContent.trim() ?? '';
    dialog.close();
    done(drawn);
  })();`;

/**
 * @param {{ go: (name: string) => string, wait_for: (condition: string) => string, keys: Record<string, string>,
 *   close_dialogs: (session: any) => Promise<void>, focus_on: (session: any, element: string) => Promise<boolean>,
 *   focused_script: string }} h
 * @returns {import('./pass.mjs').Screen[]}
 */
export function move_refusal_screens({ go, wait_for, keys, close_dialogs, focus_on, focused_script }) {
  const opener = `[...document.querySelectorAll('.exact-results [data-row] button')].find((b) => /^Mover .+ a cuarentena$/.test(b.getAttribute('aria-label') || ''))`;
  const confirm = "[...document.querySelectorAll('dialog[open] .dialog-actions button')].find((b) => b.textContent.trim() === 'Mover a cuarentena' && !b.disabled)";
  return [
    {
      name: 'move-closed-on-reply',
      heading: 'Buscar duplicados',
      open: go('Buscar duplicados'),
      keyboard: async ({ session }) => {
        await close_dialogs(session);
        const back = "[...document.querySelectorAll('main button')].find((b) => b.textContent.trim() === 'Volver a resultados')";
        if (await session.run(`return !!(${back});`)) await session.run(`(${back}).click();`);
        if (!(await session.run_async(wait_for(opener)))) return ['no copy to move'];
        // The copy changes after the analysis: the host refuses to move it.
        const path = await session.run(`return (${opener}).closest('[data-row]').dataset.row;`);
        await writeFile(path, `cambiado a las ${Date.now()}\n`);
        await session.run(hold_move_reply);
        if (!(await focus_on(session, opener))) return ['the copy cannot be moved from the keyboard'];
        await session.press([keys.enter]);
        if (!(await session.run_async(wait_for(confirm))) || !(await focus_on(session, confirm))) return ['the move did not open'];
        await session.press([keys.enter]);
        if (!(await session.run_async(wait_for("typeof window.brenza_answer_move === 'function'")))) return ['the move was not asked for'];
        /** @type {string[]} */
        const problems = [];
        const drawn = await session.run_async(answer_and_close);
        if (drawn !== 'Comprobando copia…') problems.push(`the dialog was drawn with "${drawn}" as the browser closed it, not busy`);
        if (!(await session.run_async(wait_for("document.querySelector('dialog[open] [role=alert]')"))))
          return problems.concat('the refusal is not shown');
        if (!(await session.run_async(wait_for(`document.activeElement === (${confirm})`))))
          problems.push(`with the refusal, the focus is on ${await session.run(focused_script)}`);
        return problems;
      },
    },
  ];
}
