// @ts-check
// The screens of the WebKitGTK pass for deep and long folder names and for the focus around the host's work:
// the setup's folder tree with a 255-character name, "Carpetas vacías" opened down a chain of thirty empty
// folders, the focus while the terms are accepted and while an analysis starts, an analysis that ends by
// itself while "Pausar" has the focus, and the progress's summaries as targets of 24 px.
import { mkdir, symlink, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { analysis_ms } from './bounds.mjs';
import { hold_script } from './held-out.mjs';
import { button, steps } from './steps.mjs';

/** A folder name of 255 characters with no separator. */
const long_folder = 'CarpetaConUnNombreMuyLargoQueNoTieneSeparadores'.repeat(6).slice(0, 255);
/** The thirty levels of a chain of empty folders. */
const chain = Array.from({ length: 30 }, (_, i) => `Carpeta_de_nivel_${String(i + 1).padStart(2, '0')}`);

/** `tree`: the long name and the chain of empty folders; `slow`: twenty-four copies of 8 MiB and a link the analysis
 *  sets aside. @param {string} root */
export async function make_deep_folders(root) {
  const tree = join(root, 'arbol');
  await mkdir(join(tree, long_folder), { recursive: true });
  await mkdir(join(tree, 'cadena', ...chain), { recursive: true });
  const slow = join(root, 'lentas');
  await mkdir(slow);
  const big = Buffer.alloc(8 * 1024 * 1024, 7);
  for (let i = 0; i < 24; i += 1) await writeFile(join(slow, `copia-${i}.bin`), big);
  await symlink(join(slow, 'copia-0.bin'), join(slow, 'enlace.bin'));
  return { tree, slow };
}

/** Notes, at each frame and after each focus change, whether the focus is on the body. */
export const watch_focus = `
  const seen = [];
  window.brenza_focus_seen = seen;
  const note = () => { const e = document.activeElement; if (!e || e === document.body) seen.push('the body'); };
  const frame = () => { note(); requestAnimationFrame(frame); };
  requestAnimationFrame(frame);
  document.addEventListener('focusout', () => setTimeout(note, 0), true);`;
/** The problem if the focus was seen on the body since `watch_focus`. @param {any} session @param {string} where */
export async function never_on_body(session, where) {
  const times = await session.run('return (window.brenza_focus_seen || []).length;');
  return times === 0 ? [] : [`${where}: the focus was on the body at ${times} frames`];
}

/**
 * @param {{ go: (name: string) => string, wait_for: (condition: string) => string, measures: string,
 *   keys: Record<string, string>, close_dialogs: (session: any) => Promise<void>,
 *   focus_on: (session: any, element: string) => Promise<boolean>, focused_script: string,
 *   next_tab: (session: any, where: string) => Promise<string[]> }} h
 * @param {Awaited<ReturnType<typeof make_deep_folders>>} folders
 */
export function deep_folder_screens({ go, wait_for, measures, keys, close_dialogs, focus_on, focused_script, next_tab }, folders) {
  const { click, enter, focus_is, choose } = steps({ wait_for, focus_on, keys, focused_script });
  /** Waits up to an analysis for a condition. */
  const wait_long = (/** @type {string} */ condition) => `
    const done = arguments[arguments.length - 1];
    const deadline = Date.now() + ${analysis_ms};
    const check = () => { let found = false; try { found = !!(${condition}); } catch {} if (found || Date.now() > deadline) done(found); else setTimeout(check, 100); };
    check();`;
  // In the page: `whole(element, frame)`, the text of the element neither past its box nor cut with "…", and
  // its box inside the frame from left to right.
  const whole = `${measures}
    const whole = (element, frame, what) => {
      if (!element) return problems.push('missing: ' + what);
      const style = getComputedStyle(element);
      if (element.scrollWidth > element.clientWidth + 0.5) problems.push(what + ': its text is wider than its box');
      if (style.textOverflow === 'ellipsis' && style.whiteSpace === 'nowrap') problems.push(what + ': cut to one line with "…"');
      const own = box(element), outer = box(frame);
      if (own.left < outer.left - 0.5 || own.right > outer.right + 0.5) problems.push(what + ': at x ' + own.left + '–' + own.right + ', outside ' + outer.left + '–' + outer.right);
    };`;

  /** @type {import('./pass.mjs').Screen[]} */
  const setup = [
    {
      name: 'long-folder-name',
      heading: 'Buscar duplicados',
      open: go('Buscar duplicados'),
      keyboard: async ({ session, devhost }) => {
        await close_dialogs(session);
        const problems = await choose(session, devhost, folders.tree);
        if (!(await session.run_async(wait_for(`[...document.querySelectorAll('.folder-tree .tree-name')].some((n) => n.textContent === ${JSON.stringify(long_folder)})`))))
          problems.push('the long name is not in the tree');
        return problems;
      },
      verify: `${whole}
        const tree = document.querySelector('.folder-tree');
        const name = [...tree.querySelectorAll('.tree-name')].find((n) => n.textContent === ${JSON.stringify(long_folder)});
        name?.scrollIntoView({ block: 'nearest' });
        whole(name, tree, 'the long name');
        const own = name && box(name);
        if (own && (own.top < 0 || own.bottom > innerHeight)) problems.push('the long name is not all in the window: ' + own.top + '–' + own.bottom);
        return problems;`,
    },
    {
      name: 'deep-empty-folders',
      heading: 'Carpetas vacías',
      open: go('Carpetas vacías'),
      keyboard: async ({ session, devhost }) => {
        const problems = await choose(session, devhost, folders.tree);
        problems.push(...(await click(session, 'Buscar carpetas vacías', button('Buscar carpetas vacías'))));
        if (!(await session.run_async(wait_long("document.querySelector('.empty-tree')")))) return problems.concat('no tree of empty folders');
        // Each closed branch opened, one below the other, as a user does.
        const opened = await session.run(`let n = 0;
          for (let s = document.querySelector('.empty-tree details.empty-branch:not([open]) > summary'); s && n < 40; s = document.querySelector('.empty-tree details.empty-branch:not([open]) > summary')) { s.click(); n += 1; }
          return n;`);
        if (opened < chain.length - 1) problems.push(`only ${opened} branches opened`);
        return problems;
      },
      verify: `${whole}
        const main = document.querySelector('main');
        if (main.scrollWidth > main.clientWidth) problems.push('the page area is wider inside than shown by ' + (main.scrollWidth - main.clientWidth) + ' px');
        const area = box(main);
        for (const row of document.querySelectorAll('.empty-tree .empty-row, .empty-tree .empty-branch > summary')) {
          const name = row.querySelector('strong');
          const own = box(row);
          if (own.left < area.left - 0.5 || own.right > area.right + 0.5) problems.push(name.textContent.slice(0, 30) + ' at x ' + own.left + '–' + own.right);
          if (!name.textContent.startsWith('Carpeta_de_nivel')) continue;
          const lines = box(name).height / parseFloat(getComputedStyle(name).lineHeight);
          if (lines > 2.5 || box(name).width < 140) problems.push(name.textContent + ': ' + Math.round(box(name).width) + ' px wide over ' + lines.toFixed(1) + ' lines');
        }
        const long = [...document.querySelectorAll('.empty-tree strong')].find((s) => s.textContent.includes(${JSON.stringify(long_folder)}));
        whole(long, main, 'the long name');
        const deepest = [...document.querySelectorAll('.empty-tree .empty-row')].find((r) => r.textContent.includes(${JSON.stringify(chain[chain.length - 1])}));
        if (!deepest) problems.push('the deepest folder is not shown');
        else {
          if (!/Nivel 3\\d/.test(deepest.textContent)) problems.push('the deepest row does not say its level');
          deepest.scrollIntoView({ block: 'nearest' });
        }
        return problems;`,
    },
  ];

  /** Started from the keyboard with the host slow to answer, paused and resumed, then left to end by
   *  itself: the focus is never on the body, and ends on the progress. Once, at the usual size.
   *  @param {any} session @param {any} devhost */
  const start_and_end = async (session, devhost) => {
    await close_dialogs(session);
    const problems = [];
    // The page gives its heading the focus at the frame after a click in the sidebar: the check starts after it.
    const drawn = () => session.run_async('const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));');
    await session.run(go('Buscar duplicados'));
    await drawn();
    if (await session.run_async(wait_for(button('Nuevo análisis')))) await session.run(`(${button('Nuevo análisis')}).click();`);
    await drawn();
    if (!(await session.run_async(wait_for(button('Añadir carpetas'))))) return ['no setup'];
    problems.push(...(await choose(session, devhost, folders.slow)));
    await session.run(`for (const s of [...document.querySelectorAll('summary')]) if (['Opciones avanzadas', 'Rendimiento'].includes(s.textContent.trim()) && !s.parentElement.open) s.click();`);
    await session.run(`const deep = [...document.querySelectorAll('.scan-modes label')].find((l) => l.textContent.includes('Profundo'))?.querySelector('input');
      if (deep && !deep.checked) deep.click();
      const select = [...document.querySelectorAll('label.field')].find((l) => l.textContent.trim().startsWith('Actividad del trabajador')).querySelector('select');
      Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(select, '25');
      select.dispatchEvent(new Event('change', { bubbles: true }));`);
    // Opened from the keyboard, as a user who goes on with it does: the dialog goes back to its opener.
    problems.push(...(await enter(session, 'Revisar selección', button('Revisar selección'))));
    await session.run(hold_script('start_scan'));
    await session.run(watch_focus);
    problems.push(...(await enter(session, 'Iniciar análisis', button('Iniciar análisis', 'dialog[open]'))));
    if (!(await session.run_async(wait_for('window.brenza_held')))) return problems.concat('the start was not asked for');
    problems.push(...(await focus_is(session, 'while the analysis is being started', "document.querySelector('dialog[open]')")));
    await session.run('window.brenza_release();');
    const panel = "document.querySelector('.scan-status')";
    problems.push(...(await focus_is(session, 'once the analysis has started', panel)));
    problems.push(...(await never_on_body(session, 'while the analysis was started')));
    problems.push(...(await enter(session, 'Pausar', button('Pausar'))));
    problems.push(...(await focus_is(session, 'once paused', button('Reanudar'))));
    await session.press([keys.enter]);
    problems.push(...(await focus_is(session, 'once resumed', button('Pausar'))));
    if (!(await session.run_async(wait_long("[...document.querySelectorAll('.scan-status h2')].some((h) => h.textContent.includes('Análisis completado'))"))))
      return problems.concat('the analysis did not end');
    problems.push(...(await focus_is(session, 'after the analysis ended by itself', panel)));
    problems.push(...(await next_tab(session, 'after the analysis ended by itself')));
    return problems;
  };

  /** The progress of the analysis that ended by itself, with its incident: each summary a target of 24 px.
   *  @type {import('./pass.mjs').Screen[]} */
  const progress = [
    {
      name: 'progress-summaries',
      heading: 'Buscar duplicados',
      open: go('Buscar duplicados'),
      shown: "document.querySelector('.scan-status details.errors')",
      area: '.scan-status',
      verify: `${measures}
        const summaries = [...document.querySelectorAll('.scan-details > summary, .errors > summary')];
        if (summaries.length !== 2) problems.push(summaries.length + ' summaries');
        for (const s of summaries) if (box(s).height < 24) problems.push(s.textContent.trim().slice(0, 30) + ': ' + box(s).height + ' px tall');
        summaries[0]?.scrollIntoView({ block: 'center' });
        return problems;`,
    },
  ];
  return { setup, start_and_end, progress };
}
