// @ts-check
// The screens of the WebKitGTK pass for a busy dialog that the browser closes as the host's answer arrives:
// the move, the restore and the pair comparison, each through a table of closings from the answer's own
// handling to a frame after it (whole at the first size and theme; at the others its last row, to be looked
// at). What the work ended with (a refusal, a taken name) is read every time: in the dialog shown again, with
// the focus on the button that acts, and in the page's status line once it is closed.
import { rename, rm, writeFile } from 'node:fs/promises';
import { replay_script } from './replay.mjs';

/** When the browser closes the dialog, counted from the moment the answer reaches the page. */
const closings = ['with the answer', '0 ms', '1 ms', '2 ms', '3 ms', '5 ms', '7 ms', '10 ms', 'in the next frame', 'after the next frame'];

/** Closes the open dialog, as the browser does, at the closing `arguments[1]` counted from the next answer of
 *  the command `arguments[0]`, which the page gets from memory once read in full; `window.brenza_closed_with`
 *  is then the text of its main button as it was at the closing. */
const plan_closing = `${replay_script}
  const closing = arguments[1];
  window.brenza_closed_with = undefined;
  window.brenza_replay = {
    command: arguments[0],
    then: () => {
      const dialog = document.querySelector('dialog[open]');
      const close = () => {
        window.brenza_closed_with = dialog?.querySelector('.dialog-actions .primary')?.textContent.trim() ?? '';
        dialog?.close();
      };
      if (closing === 'with the answer') {
        (async () => {
          for (let i = 0; i < 200; i += 1) await Promise.resolve();
          close();
        })();
      } else if (closing === 'in the next frame') requestAnimationFrame(close);
      else if (closing === 'after the next frame') requestAnimationFrame(() => setTimeout(close, 0));
      else setTimeout(close, Number.parseInt(closing, 10));
    },
  };`;

const outcome_line = "document.querySelector('main .page-outcome[role=status]')";

/**
 * @param {{ go: (name: string) => string, wait_for: (condition: string) => string, keys: Record<string, string>,
 *   close_dialogs: (session: any) => Promise<void>, focus_on: (session: any, element: string) => Promise<boolean>,
 *   focused_script: string }} h
 */
export function closing_screens({ go, wait_for, keys, close_dialogs, focus_on, focused_script }) {
  /** The enabled button of the open dialog whose text is `text`. */
  const in_dialog = (/** @type {string} */ text) =>
    `[...document.querySelectorAll('dialog[open] button')].find((b) => b.textContent.trim() === ${JSON.stringify(text)} && !b.disabled)`;

  /**
   * One line of a table: with the dialog open and `confirm` ready, Enter on it; the dialog closed at
   * `closing`; then the outcome (matching `outcome`, a regular expression's source) must be read. Answers the
   * problem, '' when there is none.
   * @param {any} session
   */
  const closing_row = async (session, /** @type {string} */ closing, /** @type {{ command: string, confirm: string, acts: string, outcome: string }} */ o) => {
    if (!(await session.run_async(wait_for(o.confirm))) || !(await focus_on(session, o.confirm))) return `${closing}: no button to confirm`;
    await session.run(plan_closing, [o.command, closing]);
    await session.press([keys.enter]);
    if (!(await session.run_async(wait_for('window.brenza_closed_with !== undefined')))) return `${closing}: the dialog was not closed`;
    const drawn = await session.run('return window.brenza_closed_with;');
    const outcome = `new RegExp(${JSON.stringify(o.outcome)})`;
    const in_alert = `[...document.querySelectorAll('dialog[open] [role=alert]')].some((a) => ${outcome}.test(a.textContent))`;
    if (!(await session.run_async(wait_for(`${in_alert} || ${outcome_line}`)))) return `${closing} (drawn "${drawn}"): the outcome is shown nowhere`;
    /** @type {string[]} */
    const problems = [];
    if (await session.run("return !!document.querySelector('dialog[open]');")) {
      if (!(await session.run_async(wait_for(`document.activeElement === (${o.acts})`))))
        problems.push(`the focus is on ${await session.run(focused_script)}, not on the button that acts`);
      await session.press([keys.escape]);
      await session.run_async(wait_for("!document.querySelector('dialog[open]')"));
    }
    if (!(await session.run_async(wait_for(`${outcome}.test(${outcome_line}?.textContent ?? '')`)))) problems.push('the status line does not hold the outcome');
    return problems.length === 0 ? '' : `${closing} (drawn "${drawn}"): ${problems.join('; ')}`;
  };

  /** The whole table when `whole`; else its last row, whose outcome is looked at in the status line.
   *  @param {any} session @param {boolean} whole @param {(closing: string) => Promise<string>} row */
  const table = async (session, whole, row) => {
    /** @type {string[]} */
    const lost = [];
    for (const closing of whole ? closings : closings.slice(-1)) {
      const problem = await row(closing);
      if (problem) lost.push(problem);
      await close_dialogs(session);
    }
    return lost;
  };

  const move_opener = `[...document.querySelectorAll('.exact-results [data-row] button')].find((b) => /^Mover .+ a cuarentena$/.test(b.getAttribute('aria-label') || '') && !b.disabled)`;
  /** @type {import('./pass.mjs').Screen[]} */
  const exact = [
    {
      name: 'move-closings',
      heading: 'Buscar duplicados',
      open: go('Buscar duplicados'),
      keyboard: async ({ session, whole }) => {
        await close_dialogs(session);
        const back = "[...document.querySelectorAll('main button')].find((b) => b.textContent.trim() === 'Volver a resultados')";
        if (await session.run(`return !!(${back});`)) await session.run(`(${back}).click();`);
        if (!(await session.run_async(wait_for(move_opener)))) return ['no copy to move'];
        // The copy changes after the analysis: the host refuses every move of it.
        const path = await session.run(`return (${move_opener}).closest('[data-row]').dataset.row;`);
        await writeFile(path, `cambiado a las ${Date.now()}\n`);
        const opener = `[...document.querySelectorAll('.exact-results [data-row]')].find((r) => r.dataset.row === ${JSON.stringify(path)})?.querySelector('[data-action="quarantine"]')`;
        return table(session, whole, async (closing) => {
          if (!(await focus_on(session, opener))) return `${closing}: the copy cannot be moved from the keyboard`;
          await session.press([keys.enter]);
          if (await session.run(`return !!${outcome_line};`)) return `${closing}: the last outcome stays after the next action`;
          const confirm = in_dialog('Mover a cuarentena');
          return closing_row(session, closing, { command: 'quarantine_file', confirm, acts: confirm, outcome: '\\S' });
        });
      },
    },
  ];

  /** @type {import('./pass.mjs').Screen[]} */
  const photos = [
    {
      name: 'pair-closings',
      heading: 'Fotografías similares',
      open: go('Fotos similares'),
      shown: "document.querySelector('.pair-card')",
      keyboard: async ({ session, whole }) => {
        await close_dialogs(session);
        const opener = "[...document.querySelectorAll('.pair-card')].find((c) => c.textContent.includes('IMG_1037'))?.querySelector('[data-action=\"compare\"]')";
        const keep = "[...document.querySelectorAll('dialog[open] .pair-side')].find((s) => s.textContent.includes('Mayor resolución'))?.querySelector('.keep-button:not([disabled])')";
        const moved = "[...document.querySelectorAll('dialog[open] dt')].find((t) => t.textContent.trim() === 'Mover a cuarentena')?.nextElementSibling.textContent";
        return table(session, whole, async (closing) => {
          if (!(await focus_on(session, opener))) return `${closing}: no pair to compare`;
          await session.press([keys.enter]);
          if (!(await session.run_async(wait_for(keep)))) return `${closing}: no photo to keep`;
          await session.run(`(${keep}).click();`);
          const review = in_dialog('Revisar envío a cuarentena');
          if (!(await session.run_async(wait_for(review)))) return `${closing}: no review`;
          await session.run(`(${review}).click();`);
          if (!(await session.run_async(wait_for(moved)))) return `${closing}: the review did not open`;
          // The photo to move is taken away meanwhile, and put back after: the host refuses the move.
          const path = await session.run(`return ${moved};`);
          await rename(path, path + '.fuera');
          try {
            const confirm = in_dialog('Mover a cuarentena');
            return await closing_row(session, closing, { command: 'quarantine_file', confirm, acts: confirm, outcome: '\\S' });
          } finally {
            await rename(path + '.fuera', path);
          }
        });
      },
    },
  ];

  /** @type {import('./pass.mjs').Screen[]} */
  const quarantine = [
    {
      name: 'restore-closings',
      heading: 'Cuarentena',
      open: go('Cuarentena'),
      shown: "document.querySelector('.quarantine-list [data-row] [data-action=\"restore\"]:not([disabled])')",
      keyboard: async ({ session, whole }) => {
        await close_dialogs(session);
        const row = "[...document.querySelectorAll('.quarantine-list [data-row]')].reverse().find((r) => r.querySelector('[data-action=\"restore\"]:not([disabled])'))";
        const key = await session.run(`return (${row})?.dataset.row ?? null;`);
        if (key === null) return ['no file to restore'];
        const opener = `[...document.querySelectorAll('.quarantine-list [data-row]')].find((r) => r.dataset.row === ${JSON.stringify(key)})?.querySelector('[data-action="restore"]')`;
        const original = await session.run(`return (${opener}).closest('[data-row]').querySelector('.quarantine-paths dd').textContent;`);
        // Another file has taken its name meanwhile: every plain restore answers that the name is taken.
        await writeFile(original, 'otro archivo con el mismo nombre\n');
        try {
          return await table(session, whole, async (closing) => {
            if (!(await session.run_async(wait_for(`(${opener}) && !(${opener}).disabled`))) || !(await focus_on(session, opener)))
              return `${closing}: the file cannot be restored from the keyboard`;
            await session.press([keys.enter]);
            if (await session.run(`return !!${outcome_line};`)) return `${closing}: the last outcome stays after the next action`;
            return closing_row(session, closing, {
              command: 'restore_quarantine',
              confirm: in_dialog('Confirmar restauración'),
              acts: in_dialog('Restaurar con otro nombre'),
              outcome: 'Ya existe un archivo con ese nombre',
            });
          });
        } finally {
          await rm(original, { force: true });
        }
      },
    },
  ];

  return { exact, photos, quarantine };
}
