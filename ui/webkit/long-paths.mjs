// @ts-check
// The screens of the WebKitGTK pass that print long paths and long file names outside the result lists:
// the chosen locations of the analysis setup and of "Archivos grandes", that tool's rows, and the notices
// after a move to the quarantine (exact results, photo pairs) and after a restore. Nothing may scroll
// sideways, every control stays in the window and in its list, and each path shows whole.
import { execFileSync } from 'node:child_process';
import { mkdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';

/** A name of 120 characters and more with no space, broken only by its own separators. */
export const long_name =
  'Informe_trimestral_de_ventas_y_devoluciones_de_la_delegacion_de_Andalucia_oriental_con_los_anexos_de_los_proveedores_2024.pdf';
/** Names of 120 characters and more with no separator but the extension's dot. */
const unbroken_name = (/** @type {number} */ n) =>
  `AtardecerEnLaPlayaDeLaCaletaConLosNinosYLosAbuelosDespuesDeLaComidaFamiliarDelDomingoEnLaAlamedaApodacaDeCadizParte${n}.jpg`;

/** The folders: `deep`, a location of well over 95 characters with `long_name` in it, two short ones; `exact`,
 *  five copies of `long_name` under long paths (one move for each size and theme, four restores after);
 *  `photos`, four pairs of similar photos under unbroken names. @param {string} root */
export async function make_long_paths(root) {
  const deep = join(root, 'Documentos compartidos de la oficina central', 'Facturas_y_contratos_del_ejercicio_anterior_revisados');
  const short = [join(root, 'fotos'), join(root, 'casa')];
  for (const folder of [deep, ...short]) await mkdir(folder, { recursive: true });
  await writeFile(join(deep, long_name), Buffer.alloc(3000, 1));
  await writeFile(join(deep, unbroken_name(0)), Buffer.alloc(2000, 2));
  const exact = join(deep, 'Copias');
  for (let copy = 1; copy <= 5; copy += 1) {
    await mkdir(join(exact, `copia_${copy}`), { recursive: true });
    await writeFile(join(exact, `copia_${copy}`, long_name), Buffer.alloc(70_000, 4));
  }
  const photos = join(deep, 'Fotos');
  for (const folder of ['viaje', 'copia']) await mkdir(join(photos, folder), { recursive: true });
  ['smptebars', 'mandelbrot', 'testsrc2', 'rgbtestsrc'].forEach((source, index) => {
    const original = join(photos, 'viaje', unbroken_name(index + 1));
    execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', `${source}=size=640x480`, '-frames:v', '1', '-q:v', '2', '-y', original]);
    execFileSync('ffmpeg', ['-v', 'error', '-i', original, '-vf', 'scale=320:240', '-q:v', '8', '-y', join(photos, 'copia', unbroken_name(index + 1))]);
  });
  return { deep, short, exact, photos };
}

/**
 * The screens, in four lists: `setup` (before any analysis), `exact` and `quarantine` (after an exact
 * analysis of `exact`), `pairs` (after a photo analysis of `photos`).
 * @param {{ go: (name: string) => string, wait_for: (condition: string) => string, measures: string }} h
 * @param {{ deep: string, short: string[], exact: string, photos: string }} folders
 */
export function long_path_screens({ go, wait_for, measures }, folders) {
  /** @param {string} text */
  const button = (text) => `[...document.querySelectorAll('button')].find((b) => (b.getAttribute('aria-label') || b.textContent.trim()) === ${JSON.stringify(text)} && !b.disabled)`;
  /** The button, enabled or not: a control shown disabled must stay in view too. @param {string} text */
  const shown_button = (text) => `[...document.querySelectorAll('button')].find((b) => (b.getAttribute('aria-label') || b.textContent.trim()) === ${JSON.stringify(text)})`;
  const starts = (/** @type {string} */ text) => `[...document.querySelectorAll('button')].find((b) => (b.getAttribute('aria-label') || b.textContent.trim()).startsWith(${JSON.stringify(text)}) && !b.disabled)`;
  /** Steps a user takes, each a click on a control (an expression) once it is there. @param {any} session @param {[string, string][]} steps */
  const click_through = async (session, steps) => {
    for (const [what, control] of steps) {
      if (!(await session.run_async(wait_for(control)))) return [`${what}: not there`];
      await session.run(`(${control}).click();`);
    }
    return [];
  };
  /** Adds the long location and the short ones through the folder picker. @param {any} session @param {any} devhost */
  const add_locations = async (session, devhost) => {
    await devhost.post('/test/picker', [folders.deep, ...folders.short]);
    const problems = await click_through(session, [['Añadir carpetas', button('Añadir carpetas')]]);
    if (!(await session.run_async(wait_for("document.querySelectorAll('ul.locations li').length === 3")))) problems.push('the locations were not added');
    return problems;
  };

  // Checks in the page (after `measures`): `whole(element, frame)`, nothing of the element cut and every
  // line of it inside the frame; `in_window(control, frame)`, the control whole in the window once scrolled
  // to, and inside the frame from left to right.
  const checks = `${measures}
    const main = document.querySelector('main');
    const label = (e) => (e.getAttribute('aria-label') || e.textContent.trim()).slice(0, 60);
    const whole = (element, frame) => {
      if (!element) return problems.push('missing: ' + frame.className);
      element.scrollIntoView({ block: 'nearest' });
      if (element.scrollWidth > element.clientWidth + 0.5 || getComputedStyle(element).textOverflow === 'ellipsis')
        problems.push('cut: ' + element.textContent.slice(0, 60));
      const outer = box(frame);
      for (const line of text_boxes(element)) {
        if (line.left < outer.left - 0.5 || line.right > outer.right + 0.5) problems.push('outside its box: ' + line.text.slice(0, 60));
      }
    };
    const in_window = (control, frame = main) => {
      if (!control) return problems.push('a control is missing');
      control.scrollIntoView({ block: 'nearest' });
      const own = box(control);
      const outer = box(frame);
      if (own.left < 0 || own.top < 0 || own.right > innerWidth + 0.5 || own.bottom > innerHeight + 0.5) problems.push('out of the window: ' + label(control));
      if (own.left < outer.left - 0.5 || own.right > outer.right + 0.5) problems.push('outside ' + frame.tagName.toLowerCase() + ': ' + label(control));
    };
    const list_whole = (list) => {
      if (!list) return problems.push('no list of locations');
      if (list.scrollWidth > list.clientWidth) problems.push('the list scrolls sideways by ' + (list.scrollWidth - list.clientWidth) + ' px');
      for (const remove of list.querySelectorAll('button')) in_window(remove, list);
      for (const path of list.querySelectorAll('.location-path')) whole(path, list);
    };`;
  const field = (/** @type {string} */ text) => `[...document.querySelectorAll('label.field')].find((l) => l.textContent.trim().startsWith(${JSON.stringify(text)}))?.querySelector('input')`;
  const by_text = (/** @type {string} */ selector, /** @type {string} */ text) =>
    `[...document.querySelectorAll(${JSON.stringify(selector)})].find((e) => e.textContent.includes(${JSON.stringify(text)}))`;

  /** @type {import('./pass.mjs').Screen[]} */
  const setup = [
    {
      name: 'long-locations-setup',
      heading: 'Buscar duplicados',
      open: go('Buscar duplicados'),
      keyboard: ({ session, devhost }) => add_locations(session, devhost),
      verify: `${checks}
        list_whole(document.querySelector('ul.locations'));
        document.querySelector('ul.locations').scrollIntoView({ block: 'nearest' });
        return problems;`,
    },
    {
      name: 'long-paths-large',
      heading: 'Archivos grandes',
      open: go('Archivos grandes'),
      keyboard: async ({ session, devhost }) => {
        const problems = await add_locations(session, devhost);
        await session.run(`const input = ${field('Tamaño mínimo')};
          Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, '0');
          input.dispatchEvent(new Event('input', { bubbles: true }));`);
        problems.push(...(await click_through(session, [['Buscar archivos grandes', button('Buscar archivos grandes')]])));
        if (!(await session.run_async(wait_for("document.querySelectorAll('.file-row').length >= 2")))) problems.push('no report of the files');
        return problems;
      },
      verify: `${checks}
        list_whole(document.querySelector('ul.locations'));
        in_window(${field('Nombre contiene')});
        in_window(${shown_button('Buscar archivos grandes')});
        for (const row of document.querySelectorAll('.file-row')) {
          whole(row.querySelector('.file-row__text > strong'), row);
          whole(row.querySelector('.file-row__text small'), row);
          in_window(row.querySelector('button'));
        }
        // The report's folder filter names the chosen folder whole.
        const chosen = [...document.querySelectorAll('.tool-filter .tree-label')].find((l) => l.textContent.includes(${JSON.stringify(folders.deep)}));
        if (!chosen) problems.push('the folder filter does not name the chosen folder');
        else whole(chosen.firstElementChild, chosen.closest('.folder-tree'));
        return problems;`,
    },
  ];

  /** A notice after an action: whole in `main`, with the page's `controls` in the window. @param {string} notice @param {string[]} controls */
  const notice_checks = (notice, controls) => `${checks}
    const notice = ${notice};
    if (!notice) return ['no notice'];
    whole(notice, main);
    for (const control of [${controls.join(', ')}]) in_window(control);
    notice.scrollIntoView({ block: 'nearest' });
    return problems;`;

  /** @type {import('./pass.mjs').Screen[]} */
  const exact = [
    {
      name: 'long-name-moved',
      heading: 'Buscar duplicados',
      open: go('Buscar duplicados'),
      shown: starts(`Mover ${long_name} a cuarentena`),
      keyboard: async ({ session }) => {
        const problems = await click_through(session, [
          ['Mover a cuarentena', starts(`Mover ${long_name} a cuarentena`)],
          ['the confirmation', "[...document.querySelectorAll('dialog[open] button')].find((b) => b.textContent.trim() === 'Mover a cuarentena' && !b.disabled)"],
        ]);
        if (!(await session.run_async(wait_for(`!document.querySelector('dialog[open]') && ${by_text('.recycle-success', 'se guardó en cuarentena')}`))))
          problems.push('no notice of the move');
        return problems;
      },
      verify: notice_checks(by_text('.recycle-success', 'se guardó en cuarentena'), [
        "document.querySelector('#exact-results-title')", shown_button('Ver grupos'), shown_button('Ver cuarentena'),
      ]),
    },
  ];

  /** @type {import('./pass.mjs').Screen[]} */
  const quarantine = [
    {
      name: 'long-path-restored',
      heading: 'Cuarentena',
      open: go('Cuarentena'),
      shown: button(`Restaurar ${long_name}`),
      keyboard: async ({ session }) => {
        const problems = await click_through(session, [
          ['Restaurar', button(`Restaurar ${long_name}`)],
          ['the confirmation', "[...document.querySelectorAll('dialog[open] button')].find((b) => b.textContent.trim() === 'Confirmar restauración' && !b.disabled)"],
        ]);
        if (!(await session.run_async(wait_for("!document.querySelector('dialog[open]') && document.querySelector('.quarantine-success')"))))
          problems.push('no notice of the restore');
        return problems;
      },
      verify: notice_checks("document.querySelector('.quarantine-success')", [
        "document.querySelector('.quarantine-summary h2')", "document.querySelector('.quarantine-total')", shown_button('Actualizar cuarentena'),
      ]),
    },
  ];

  /** @type {import('./pass.mjs').Screen[]} */
  const pairs = [
    {
      name: 'long-name-pair-moved',
      heading: 'Fotografías similares',
      open: go('Fotos similares'),
      shown: "document.querySelector('.pair-card')",
      keyboard: async ({ session }) => {
        const in_dialog = (/** @type {string} */ text) =>
          `[...document.querySelectorAll('dialog[open] button')].find((b) => b.textContent.trim() === ${JSON.stringify(text)} && !b.disabled)`;
        const problems = await click_through(session, [
          ['Comparar fotos', "[...document.querySelectorAll('.pair-card button')].find((b) => b.textContent.includes('Comparar fotos'))"],
          ['Conservar esta foto', in_dialog('Conservar esta foto')],
          ['Revisar envío a cuarentena', in_dialog('Revisar envío a cuarentena')],
          ['Mover a cuarentena', in_dialog('Mover a cuarentena')],
        ]);
        if (!(await session.run_async(wait_for(`!document.querySelector('dialog[open]') && ${by_text('.recycle-success', 'se guardó en cuarentena')}`))))
          problems.push('no notice of the move');
        return problems;
      },
      verify: notice_checks(by_text('.recycle-success', 'se guardó en cuarentena'), [
        "document.querySelector('#similar-pairs-title')", shown_button('Ver cuarentena'),
      ]),
    },
  ];
  return { setup, exact, quarantine, pairs };
}
