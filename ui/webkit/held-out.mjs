// @ts-check
// The screens of the WebKitGTK pass with names that give a line no place to break (a long name without a
// separator, a name of separators only, a mix of scripts with emoji, a folder fourteen levels deep, a
// folder name of 200 characters): every control stays in reach, no dialog scrolls sideways. With them, the
// dialogs that a script closes while the page holds them open, and the focus while work is under way.
import { mkdir, truncate, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { button, steps } from './steps.mjs';

/** `text` repeated and cut to `length` characters. */
const run_of = (/** @type {string} */ text, /** @type {number} */ length) => text.repeat(Math.ceil(length / text.length)).slice(0, length);

/** Pieces of several scripts and emoji, joined until the name has exactly `bytes` bytes in UTF-8. */
function mixed_scripts(/** @type {number} */ bytes) {
  const pieces = ['Ñandú', 'Фотография', '写真の記録', 'صورةالعائلة', 'ภาพถ่าย', 'Φωτογραφία', '📷', '🏖️', '👨‍👩‍👧', 'Ångström', 'फ़ोटो', '🎉'];
  let name = '';
  for (let i = 0; Buffer.byteLength(name + pieces[i % pieces.length]) <= bytes; i += 1) name += pieces[i % pieces.length];
  while (Buffer.byteLength(name) < bytes) name += 'x';
  return name;
}

export const held_out = {
  unbroken: run_of('LaFotografiaDelAtardecerEnLaPlayaDeLaCaleta', 214),
  separators: '_' + run_of('-_ .-_', 198),
  scripts: mixed_scripts(248),
  folder: run_of('CarpetaDeDocumentosCompartidosDeLaOficina', 200),
  levels: Array.from({ length: 14 }, (_, i) => `NivelDeCarpetaNumero${String(i + 1).padStart(2, '0')}SinSeparadores`),
};
/** The files: one under each held-out name, and one under the 200-character name. */
export const held_out_files = [held_out.unbroken, held_out.separators, held_out.scripts, held_out.folder];

/** Under `root`: `copies` holds the 200-character folder, the folder fourteen levels deep and `tercera`, each
 *  with a copy of every file of `held_out_files`; `empty` holds an empty folder under each held-out name.
 *  `slow`: 24 copies of 128 MiB made of holes (nothing is written to the disk), whose deep analysis at a
 *  quarter of the worker lasts far longer than the steps that pause and cancel it, also on a busy machine.
 *  @param {string} root */
export async function make_held_out(root) {
  const copies = join(root, 'copias');
  const wide = join(copies, held_out.folder);
  const deep = join(copies, ...held_out.levels);
  const third = join(copies, 'tercera');
  const empty = join(root, 'vacias');
  const slow = join(root, 'lenta');
  for (const folder of [wide, deep, third, join(empty, ...held_out.levels), slow]) await mkdir(folder, { recursive: true });
  for (const name of [held_out.folder, held_out.unbroken, held_out.separators, held_out.scripts]) await mkdir(join(empty, name));
  for (const [at, name] of held_out_files.entries()) {
    for (const folder of [wide, deep, third]) await writeFile(join(folder, name), Buffer.alloc(70_000 + at, at + 1));
  }
  for (let i = 0; i < 24; i += 1) {
    const copy = join(slow, `copia-${i}.bin`);
    await writeFile(copy, '');
    await truncate(copy, 128 * 1024 * 1024);
  }
  return { copies, wide, deep, third, empty, slow };
}

/** Holds back the page's requests of a command until released, as a slow host does: `hold(command)` in the
 *  page, then `window.brenza_held` is set once one arrives, and `window.brenza_release()` lets it go. */
export const hold_script = (/** @type {string} */ command) => `
  if (!window.brenza_own_fetch) window.brenza_own_fetch = window.fetch;
  const own = window.brenza_own_fetch;
  window.brenza_held = false;
  window.fetch = (url, init) => {
    if (!String(url).endsWith('/ipc/' + ${JSON.stringify(command)})) return own(url, init);
    window.fetch = own;
    return new Promise((done) => {
      window.brenza_held = true;
      window.brenza_release = () => done(own(url, init));
    });
  };`;

/**
 * @param {{ go: (name: string) => string, wait_for: (condition: string) => string, measures: string,
 *   keys: Record<string, string>, close_dialogs: (session: any) => Promise<void>,
 *   focus_on: (session: any, element: string) => Promise<boolean>, focused_script: string,
 *   next_tab: (session: any, where: string) => Promise<string[]> }} h
 * @param {Awaited<ReturnType<typeof make_held_out>>} folders
 */
export function held_out_screens({ go, wait_for, measures, keys, close_dialogs, focus_on, focused_script, next_tab }, folders) {
  const { click, enter, focus_is } = steps({ wait_for, focus_on, keys, focused_script });

  // In the page: `reach(control)`, the control whole in the window once scrolled to and not covered by
  // anything; `fits(dialog)`, a dialog that neither scrolls sideways nor opens scrolled, inside the window.
  const checks = `${measures}
    const label = (e) => (e.getAttribute('aria-label') || e.textContent.trim()).slice(0, 50);
    const reach = (control) => {
      if (!control) return problems.push('a control is missing');
      control.scrollIntoView({ block: 'nearest', inline: 'nearest' });
      const own = box(control);
      if (own.left < -0.5 || own.top < -0.5 || own.right > innerWidth + 0.5 || own.bottom > innerHeight + 0.5)
        return problems.push('out of the window: ' + label(control) + ' at ' + Math.round(own.left) + ', ' + Math.round(own.top));
      const top = document.elementFromPoint(own.left + own.width / 2, own.top + own.height / 2);
      if (!top || !(top === control || control.contains(top))) problems.push('covered: ' + label(control));
    };
    const fits = (dialog) => {
      if (!dialog) return problems.push('no dialog open');
      if (dialog.scrollLeft !== 0) problems.push('the dialog opens scrolled sideways by ' + dialog.scrollLeft + ' px');
      if (dialog.scrollWidth > dialog.clientWidth) problems.push('the dialog scrolls sideways by ' + (dialog.scrollWidth - dialog.clientWidth) + ' px');
      const own = box(dialog);
      if (own.left < -0.5 || own.right > innerWidth + 0.5) problems.push('the dialog is wider than the window: ' + Math.round(own.width) + ' px');
      for (const control of dialog.querySelectorAll('button, input')) reach(control);
    };`;

  /** @type {import('./pass.mjs').Screen[]} */
  const setup = [
    {
      name: 'held-out-setup',
      heading: 'Buscar duplicados',
      open: go('Buscar duplicados'),
      keyboard: async ({ session, devhost }) => {
        if (await session.run(`return [...document.querySelectorAll('ul.locations li')].some((l) => l.textContent.includes(${JSON.stringify(held_out.levels[13])}))`)) return [];
        await devhost.post('/test/picker', [folders.wide, folders.deep, folders.empty]);
        const problems = await click(session, 'Añadir carpetas', button('Añadir carpetas'));
        if (!(await session.run_async(wait_for(`[...document.querySelectorAll('.scope-panel input[type=checkbox]')].some((i) => (i.getAttribute('aria-label') || '').endsWith(${JSON.stringify('/' + held_out.scripts + ')')}))`))))
          problems.push('the folder tree does not show the empty folders');
        return problems;
      },
      verify: `${checks}
        const picker = box(document.querySelector('.location-picker'));
        const scope = box(document.querySelector('.scope-panel'));
        if (overlaps(picker, scope)) problems.push('"Carpetas incluidas" lies over the locations');
        for (const control of document.querySelectorAll('ul.locations button, .scope-panel input, .scope-panel button')) reach(control);
        reach(${button('Añadir carpetas')});
        reach(${button('Revisar selección')});
        for (const list of document.querySelectorAll('ul.locations, .scope-panel .folder-tree'))
          if (list.scrollWidth > list.clientWidth) problems.push(list.className + ' scrolls sideways');
        document.querySelector('.location-picker').scrollIntoView({ block: 'start' });
        return problems;`,
    },
  ];

  const first_row = (/** @type {string} */ label) =>
    `[...document.querySelectorAll('.exact-results .result-file button')].find((b) => b.getAttribute('aria-label') === ${JSON.stringify(label)} && !b.disabled)`;
  /** The row of the copy in `folder` of the file `name`. */
  const row_in = (/** @type {string} */ folder, /** @type {string} */ name, /** @type {string} */ action) =>
    `[...document.querySelectorAll('.exact-results .result-file')].find((r) => r.dataset.row === ${JSON.stringify(join(folder, name))})?.querySelector('[data-action="${action}"]')`;
  const dialog_open = "document.querySelector('dialog[open]')";
  // A file whose kind tells nothing of its use asks for the risk to be acknowledged.
  const acknowledge = "const box = document.querySelector('dialog[open] .recycle-warning input[type=checkbox]'); if (box && !box.checked) box.click();";

  /** @type {import('./pass.mjs').Screen[]} */
  const exact = [
    {
      name: 'held-out-results',
      heading: 'Buscar duplicados',
      open: go('Buscar duplicados'),
      shown: "document.querySelectorAll('.exact-results .result-file').length >= 8",
      keyboard: async ({ session }) => {
        await close_dialogs(session);
        return [];
      },
      verify: `${checks}
        const rows = [...document.querySelectorAll('.exact-results .result-file')];
        for (const row of [rows[0], rows[rows.length - 1]]) for (const control of row.querySelectorAll('button, input')) reach(control);
        rows[0].scrollIntoView({ block: 'start' });
        return problems;`,
    },
    ...['Mover', 'Enviar'].map((verb) => ({
      name: `held-out-${verb === 'Mover' ? 'move' : 'trash'}-dialog`,
      heading: 'Buscar duplicados',
      open: go('Buscar duplicados'),
      shown: "document.querySelectorAll('.exact-results .result-file').length >= 8",
      keyboard: async (/** @type {any} */ { session }) => {
        await close_dialogs(session);
        const label = verb === 'Mover' ? `Mover ${held_out.unbroken} a cuarentena` : `Enviar ${held_out.unbroken} a la Papelera`;
        const problems = await enter(session, label, first_row(label));
        if (!(await session.run_async(wait_for(dialog_open)))) problems.push('the dialog did not open');
        return problems;
      },
      verify: `${checks}
        fits(document.querySelector('dialog[open]'));
        return problems;`,
    })),
    {
      // A move closed by a script while the host checks the copy: shown again, the focus in it, and once
      // done, the next "Mover" opens the dialog. Each run moves the third copy of one file.
      name: 'held-out-move-closed-by-script',
      heading: 'Buscar duplicados',
      open: go('Buscar duplicados'),
      shown: "document.querySelector('.exact-results .result-file')",
      keyboard: async ({ session }) => {
        await close_dialogs(session);
        const name = await session.run(`const rows = new Set([...document.querySelectorAll('.exact-results .result-file')].map((r) => r.dataset.row));
          return ${JSON.stringify(held_out_files)}.find((n) => rows.has(${JSON.stringify(folders.third + '/')} + n)) ?? null;`);
        if (!name) return ['no third copy left to move'];
        const opener = row_in(folders.third, name, 'quarantine');
        const problems = await enter(session, 'Mover', opener);
        const confirm = button('Mover a cuarentena', 'dialog[open]');
        if (!(await session.run_async(wait_for(dialog_open)))) return problems.concat('the move dialog did not open');
        await session.run(acknowledge);
        if (!(await session.run_async(wait_for(confirm)))) return problems.concat('the move cannot be confirmed');
        await session.run(hold_script('quarantine_file'));
        await focus_on(session, confirm);
        await session.press([keys.enter]);
        if (!(await session.run_async(wait_for('window.brenza_held')))) return problems.concat('the move was not asked for');
        problems.push(...(await focus_is(session, 'while the move is under way', dialog_open)));
        await session.run("document.querySelector('dialog[open]').close();");
        await session.run_async(`const done = arguments[arguments.length - 1]; requestAnimationFrame(() => setTimeout(() => done(true), 50));`);
        if (!(await session.run_async(wait_for(dialog_open)))) problems.push('closed by a script during the move, the dialog stayed closed');
        await session.run('window.brenza_release();');
        if (!(await session.run_async(wait_for("!document.querySelector('dialog[open]') && document.querySelector('.recycle-success')"))))
          return problems.concat('the move did not end');
        problems.push(...(await next_tab(session, 'after the move')));
        // The next opener opens the dialog.
        problems.push(...(await enter(session, 'Mover again', first_row(`Mover ${held_out.unbroken} a cuarentena`))));
        if (!(await session.run_async(wait_for(dialog_open)))) problems.push('after the move, "Mover" opens nothing');
        return problems;
      },
      verify: `${checks}
        fits(document.querySelector('dialog[open]'));
        return problems;`,
    },
    {
      // The comparison of copies closed by a script opens again from its button.
      name: 'held-out-compare-closed-by-script',
      heading: 'Buscar duplicados',
      open: go('Buscar duplicados'),
      shown: "document.querySelector('.exact-results .result-file')",
      keyboard: async ({ session }) => {
        await close_dialogs(session);
        const opener = "[...document.querySelectorAll('.group-result button')].find((b) => b.textContent.trim() === 'Comparar copias')";
        const problems = await enter(session, 'Comparar copias', opener);
        if (!(await session.run_async(wait_for(dialog_open)))) return problems.concat('the comparison did not open');
        await session.run("document.querySelector('dialog[open]').close();");
        if (!(await session.run_async(wait_for(`!${dialog_open}`)))) problems.push('close() left the dialog open');
        problems.push(...(await click(session, 'Comparar copias again', opener)));
        if (!(await session.run_async(wait_for(dialog_open)))) problems.push('closed by a script, "Comparar copias" opens nothing');
        return problems;
      },
      verify: `${checks}
        fits(document.querySelector('dialog[open]'));
        return problems;`,
    },
  ];

  /** Moves to the quarantine, from the results, the copy in the deep folder of every file. @param {any} session */
  const move_deep_copies = async (session) => {
    /** @type {string[]} */
    const problems = [];
    for (const name of held_out_files) {
      await close_dialogs(session);
      problems.push(...(await click(session, 'Mover', row_in(folders.deep, name, 'quarantine'))));
      await session.run_async(wait_for(dialog_open));
      await session.run(acknowledge);
      problems.push(...(await click(session, 'the confirmation', button('Mover a cuarentena', 'dialog[open]'))));
      if (!(await session.run_async(wait_for("!document.querySelector('dialog[open]') && document.querySelector('.recycle-success')"))))
        problems.push('the move of ' + name.slice(0, 20) + ' did not end');
    }
    return problems;
  };

  const restore_of = (/** @type {string} */ name) => button(`Restaurar ${name}`);
  /** @type {import('./pass.mjs').Screen[]} */
  const quarantine = [
    {
      name: 'held-out-quarantine',
      heading: 'Cuarentena',
      open: go('Cuarentena'),
      shown: "document.querySelector('.quarantine-list [data-row]')",
      verify: `${checks}
        for (const control of document.querySelectorAll('.quarantine-summary button, .quarantine-list button')) reach(control);
        document.querySelector('.quarantine-list').scrollIntoView({ block: 'start' });
        return problems;`,
    },
    {
      name: 'held-out-restore-dialog',
      heading: 'Cuarentena',
      open: go('Cuarentena'),
      shown: "document.querySelector('.quarantine-list [data-row]')",
      keyboard: async ({ session }) => {
        await close_dialogs(session);
        const problems = await enter(session, 'Restaurar', "document.querySelector('.quarantine-list [data-action=restore]:not(:disabled)')");
        if (!(await session.run_async(wait_for(dialog_open)))) problems.push('the restore dialog did not open');
        return problems;
      },
      verify: `${checks}
        fits(document.querySelector('dialog[open]'));
        return problems;`,
    },
    {
      // A restore, the focus in its dialog while it is under way; then the heading and the notice in view.
      name: 'held-out-restored',
      heading: 'Cuarentena',
      open: go('Cuarentena'),
      shown: "document.querySelector('.quarantine-list [data-row]')",
      keyboard: async ({ session }) => {
        await close_dialogs(session);
        const problems = await enter(session, 'Restaurar', "document.querySelector('.quarantine-list [data-action=restore]:not(:disabled)')");
        const confirm = button('Confirmar restauración', 'dialog[open]');
        if (!(await session.run_async(wait_for(confirm)))) return problems.concat('the restore dialog did not open');
        await session.run(hold_script('restore_quarantine'));
        await focus_on(session, confirm);
        await session.press([keys.enter]);
        if (!(await session.run_async(wait_for('window.brenza_held')))) return problems.concat('the restore was not asked for');
        problems.push(...(await focus_is(session, 'while the restore is under way', dialog_open)));
        await session.run('window.brenza_release();');
        if (!(await session.run_async(wait_for("!document.querySelector('dialog[open]') && document.querySelector('.quarantine-success')"))))
          return problems.concat('the restore did not end');
        problems.push(...(await next_tab(session, 'after the restore')));
        return problems;
      },
      verify: `${checks}
        const notice = document.querySelector('.quarantine-success');
        const main = box(document.querySelector('main'));
        for (const line of text_boxes(notice)) if (line.left < main.left - 0.5 || line.right > main.right + 0.5) problems.push('the notice leaves the page: ' + line.text.slice(0, 40));
        for (const control of [document.querySelector('main h1'), document.querySelector('.quarantine-summary h2'), ${button('Actualizar cuarentena')}]) reach(control);
        notice.scrollIntoView({ block: 'nearest' });
        return problems;`,
    },
  ];

  /** `Pausar` and `Cancelar análisis` pressed with Enter during a slow analysis: the focus lands on the
   *  progress, and goes back to the button ("Reanudar") when it is there again. @type {import('./pass.mjs').Screen[]} */
  const progress = [
    {
      name: 'landing-pause-cancel',
      heading: 'Buscar duplicados',
      open: go('Buscar duplicados'),
      keyboard: async ({ session, devhost }) => {
        await close_dialogs(session);
        const problems = [];
        if (await session.run_async(wait_for(button('Nuevo análisis')))) await session.run(`(${button('Nuevo análisis')}).click();`);
        if (!(await session.run_async(wait_for(button('Añadir carpetas'))))) return ['no setup'];
        await session.run(`for (const l of [...document.querySelectorAll('ul.locations button')]) l.click();`);
        await devhost.post('/test/picker', [folders.slow]);
        problems.push(...(await click(session, 'Añadir carpetas', button('Añadir carpetas'))));
        // A deep analysis at a quarter of the worker: long enough to act on it.
        await session.run(`for (const s of [...document.querySelectorAll('summary')]) if (['Opciones avanzadas', 'Rendimiento'].includes(s.textContent.trim()) && !s.parentElement.open) s.click();`);
        await session.run(`const deep = [...document.querySelectorAll('.scan-modes label')].find((l) => l.textContent.includes('Profundo'))?.querySelector('input');
          if (deep && !deep.checked) deep.click();
          const select = [...document.querySelectorAll('label.field')].find((l) => l.textContent.trim().startsWith('Actividad del trabajador')).querySelector('select');
          Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(select, '25');
          select.dispatchEvent(new Event('change', { bubbles: true }));`);
        problems.push(...(await click(session, 'Revisar selección', button('Revisar selección'))));
        problems.push(...(await click(session, 'Iniciar análisis', button('Iniciar análisis', 'dialog[open]'))));
        const panel = "document.querySelector('.scan-status')";
        await session.run(hold_script('control_scan'));
        // The confirmation closes once the analysis has started: until then the progress behind it takes no focus.
        if (!(await session.run_async(wait_for("!document.querySelector('dialog[open]') && " + button('Pausar'))))) return problems.concat('no progress to pause');
        problems.push(...(await enter(session, 'Pausar', button('Pausar'))));
        if (!(await session.run_async(wait_for('window.brenza_held')))) return problems.concat('the pause was not asked for');
        problems.push(...(await focus_is(session, 'while the pause is asked for', panel)));
        await session.run('window.brenza_release();');
        problems.push(...(await focus_is(session, 'once paused', button('Reanudar'))));
        problems.push(...(await next_tab(session, 'once paused')));
        problems.push(...(await enter(session, 'Cancelar análisis', button('Cancelar análisis'))));
        if (!(await session.run_async(`const done = arguments[arguments.length - 1]; const deadline = Date.now() + 60000;
          const check = () => [...document.querySelectorAll('.scan-status h2')].some((h) => h.textContent.includes('Análisis cancelado')) ? done(true) : Date.now() > deadline ? done(false) : setTimeout(check, 100);
          check();`))) return problems.concat('the analysis was not cancelled');
        problems.push(...(await focus_is(session, 'after the cancel', panel)));
        problems.push(...(await next_tab(session, 'after the cancel')));
        await session.run(`${panel}.focus();`);
        return problems;
      },
    },
  ];
  return { setup, exact, quarantine, progress, move_deep_copies };
}
