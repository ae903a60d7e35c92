// @ts-check
// The screens of the WebKitGTK pass for deep trees and boxes that must fit what they hold: the setup's folder
// tree opened twenty and fifteen levels deep (names of 255 bytes), the restore dialog as tall as its rows
// (before and after the name is found taken), and the progress's list of incidents, longer than its box,
// reached with Tab and scrolled from the keyboard.
import { mkdir, statfs, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { page_step_ms } from './bounds.mjs';
import { button, steps } from './steps.mjs';

/** `Carpeta01` … `Carpeta20`, each inside the one before. */
const numbered = Array.from({ length: 20 }, (_, i) => `Carpeta${String(i + 1).padStart(2, '0')}`);
/** Fifteen names of 255 bytes, each inside the one before: letters with no place to break, and "ñ" of two bytes. */
const widest = Array.from({ length: 15 }, (_, i) => `${String(i + 1).padStart(2, '0')}ñ${'NombreLargoSinSeparadores'.repeat(11)}`.slice(0, 254));
const end_key = '\uE010';
const tab_key = '\uE004';
// A RAM disk is no fixed local disk: the quarantine refuses its files.
const TMPFS_MAGIC = 0x01021994;

/** `tree`: the two deep chains; `copies`: two copies of a document; `photos`: twenty-four files named as photos
 *  that hold no picture, under long names. @param {string} root */
export async function make_levels(root) {
  const tree = join(root, 'arbol');
  await mkdir(join(tree, ...numbered), { recursive: true });
  await mkdir(join(tree, ...widest), { recursive: true });
  const copies = join(root, 'copias');
  await mkdir(copies);
  for (const name of ['acta.pdf', 'acta-copia.pdf']) await writeFile(join(copies, name), Buffer.alloc(20_000, 9));
  const photos = join(root, 'Fotos de la tarjeta de memoria que se estropeó en el viaje');
  await mkdir(photos);
  for (let i = 1; i <= 24; i += 1) {
    const name = `Recuerdo_del_viaje_por_la_costa_con_la_familia_${String(i).padStart(2, '0')}.jpg`;
    await writeFile(join(photos, name), Buffer.alloc(4096, `no es una imagen ${i} `));
  }
  return { root, tree, copies, photos };
}

/**
 * @param {{ go: (name: string) => string, wait_for: (condition: string) => string, measures: string,
 *   keys: Record<string, string>, close_dialogs: (session: any) => Promise<void>,
 *   focus_on: (session: any, element: string) => Promise<boolean>, focused_script: string }} h
 * @param {Awaited<ReturnType<typeof make_levels>>} folders
 */
export function level_screens({ go, wait_for, measures, keys, close_dialogs, focus_on, focused_script }, folders) {
  const { choose } = steps({ wait_for, focus_on, keys, focused_script });
  const deepest = join(folders.tree, ...numbered);
  const widest_path = join(folders.tree, ...widest);

  // Every closed folder opened, one after the other as a user does, each once the listing before has come.
  const open_all = `
    const done = arguments[arguments.length - 1];
    const deadline = Date.now() + ${page_step_ms * 4};
    let opened = 0;
    const step = () => {
      if (Date.now() > deadline) return done(-1);
      const tree = document.querySelector('.folder-tree');
      if (!tree || tree.querySelector('[role=status]')) return setTimeout(step, 30);
      const closed = tree.querySelector('.tree-expand[aria-expanded="false"]');
      if (!closed) return done(opened);
      closed.click();
      opened += 1;
      setTimeout(step, 30);
    };
    step();`;

  /** @type {import('./pass.mjs').Screen[]} */
  const setup = [
    {
      name: 'deep-folder-tree',
      heading: 'Buscar duplicados',
      open: go('Buscar duplicados'),
      keyboard: async ({ session, devhost }) => {
        await close_dialogs(session);
        const chosen = await choose(session, devhost, folders.tree);
        if (chosen.length > 0) return chosen;
        const opened = await session.run_async(open_all);
        return opened === numbered.length + widest.length ? [] : [`${opened} folders opened`];
      },
      verify: `${measures}
        const tree = document.querySelector('.folder-tree');
        if (tree.scrollWidth > tree.clientWidth) problems.push('the tree scrolls sideways by ' + (tree.scrollWidth - tree.clientWidth) + ' px');
        const frame = box(tree);
        const rows = [...tree.querySelectorAll('.tree-row')];
        if (rows.length !== ${1 + numbered.length + widest.length}) problems.push(rows.length + ' rows');
        for (const row of rows) {
          const name = row.querySelector('.tree-name, .tree-root');
          const label = name.textContent.slice(0, 12);
          for (const control of row.querySelectorAll('button, input')) {
            const own = box(control);
            if (own.left < frame.left - 0.5 || own.right > frame.right + 0.5) problems.push(label + ': a control at x ' + own.left + '–' + own.right + ', outside ' + frame.left + '–' + frame.right);
          }
          if (name.scrollWidth > name.clientWidth + 0.5) problems.push(label + ': its text is wider than its box');
          if (box(name).width < 140) problems.push(label + ': ' + Math.round(box(name).width) + ' px wide');
          if (label.startsWith('Carpeta') && box(name).height > parseFloat(getComputedStyle(name).lineHeight) * 1.5) problems.push(label + ': over more than one line');
        }
        const deepest = rows.find((r) => r.title === ${JSON.stringify(deepest)});
        if (!deepest || !deepest.textContent.includes('Nivel 21')) problems.push('the deepest folder does not say its level');
        const check = [...tree.querySelectorAll('input')].find((i) => (i.getAttribute('aria-label') ?? '').endsWith(${JSON.stringify(' (' + widest_path + ')')}));
        if (!check) problems.push('the deepest long name has no box');
        else {
          check.scrollIntoView({ block: 'nearest' });
          const own = box(check), shown = box(tree);
          if (own.top < Math.max(0, shown.top) || own.bottom > Math.min(innerHeight, shown.bottom) || own.left < shown.left || own.right > shown.right)
            problems.push('the deepest long name: its box at ' + own.left + ',' + own.top + ' is out of the tree at ' + shown.left + ',' + shown.top + '–' + shown.right + ',' + shown.bottom);
        }
        return problems;`,
    },
  ];

  // The restore dialog: its height past its rows (with their margins), its padding and its border; each row's
  // height past what it holds and its own padding and border; and the widest gap between two rows.
  const restore_button = button('Restaurar acta.pdf');
  const dialog_fits = `${measures}
    const dialog = document.querySelector('dialog[open]');
    if (!dialog) return ['no dialog open'];
    const frame_of = (style) => ['paddingTop', 'paddingBottom', 'borderTopWidth', 'borderBottomWidth'].reduce((sum, p) => sum + parseFloat(style[p]), 0);
    const rows = [...dialog.children].filter((c) => c.getClientRects().length > 0).map((c) => {
      const own = box(c), style = getComputedStyle(c);
      const contents = document.createRange();
      contents.selectNodeContents(c);
      return { name: c.tagName.toLowerCase() + '.' + c.className, height: own.height, held: contents.getBoundingClientRect().height + frame_of(style),
        top: own.top - parseFloat(style.marginTop), bottom: own.bottom + parseFloat(style.marginBottom) };
    });
    const height = box(dialog).height;
    const slack = height - frame_of(getComputedStyle(dialog)) - (rows[rows.length - 1].bottom - rows[0].top);
    if (slack > 2) problems.push('the dialog is ' + height + ' px tall, ' + Math.round(slack) + ' px more than its rows');
    // A line's box is a few pixels taller than its letters.
    for (const row of rows) if (row.height > row.held + 8) problems.push(row.name + ' is ' + Math.round(row.height) + ' px tall for ' + Math.round(row.held) + ' px');
    for (let i = 1; i < rows.length; i += 1) if (rows[i].top - rows[i - 1].bottom > 12) problems.push('a gap of ' + Math.round(rows[i].top - rows[i - 1].bottom) + ' px between rows ' + i + ' and ' + (i + 1));
    return problems;`;
  const open_restore = async (/** @type {any} */ session) => {
    await close_dialogs(session);
    if (!(await session.run_async(wait_for(restore_button)))) return ['no "Restaurar acta.pdf"'];
    await session.run(`(${restore_button}).click();`);
    return (await session.run_async(wait_for("document.querySelector('dialog[open]')"))) ? [] : ['the restore dialog did not open'];
  };
  /** @type {import('./pass.mjs').Screen[]} */
  const restore = [
    { name: 'restore-dialog-height', heading: 'Cuarentena', open: go('Cuarentena'), keyboard: ({ session }) => open_restore(session), verify: dialog_fits },
    {
      name: 'restore-dialog-conflict-height',
      heading: 'Cuarentena',
      open: go('Cuarentena'),
      keyboard: async ({ session }) => {
        const problems = await open_restore(session);
        if (problems.length > 0) return problems;
        await session.run(`(${button('Confirmar restauración', 'dialog[open]')}).click();`);
        return (await session.run_async(wait_for("document.querySelector('dialog[open] .restore-conflict')"))) ? [] : ['no conflict shown'];
      },
      verify: dialog_fits,
    },
  ];

  /** @type {import('./pass.mjs').Screen[]} */
  const incidents = [
    {
      name: 'incident-list',
      heading: 'Fotografías similares',
      open: go('Fotos similares'),
      shown: "document.querySelector('.scan-status details.errors li')",
      area: '.scan-status',
      keyboard: async ({ session }) => {
        const problems = [];
        const summary = "document.querySelector('.scan-status details.errors > summary')";
        await session.run(`const s = ${summary}; if (!s.parentElement.open) s.click(); s.focus();`);
        await session.press([tab_key]);
        const list = "document.querySelector('.scan-status details.errors [role=region]')";
        if (!(await session.run_async(wait_for(`document.activeElement === (${list})`)))) {
          problems.push(`Tab from the summary goes to ${await session.run(focused_script)}, not to the list`);
          return problems;
        }
        const named = await session.run(`const l = ${list}; return l.getAttribute('role') + ' ' + l.getAttribute('aria-label');`);
        if (named !== 'region Incidencias') problems.push(`the list is a ${named}`);
        await session.press([end_key]);
        if (!(await session.run_async(wait_for(`(${list}).scrollTop > 0`)))) problems.push('End does not scroll the list');
        return problems;
      },
      verify: `${measures}
        const list = document.querySelector('.scan-status details.errors [role=region]') ?? document.querySelector('.scan-status details.errors ul');
        if (list.scrollHeight <= list.clientHeight) problems.push('the list does not scroll: ' + list.scrollHeight + ' px in ' + list.clientHeight);
        list.scrollIntoView({ block: 'nearest' });
        return problems;`,
    },
  ];

  /** After the pass's analyses: a copy put in the quarantine through the host's commands and its restore
   *  dialog, then a photo analysis of the pictures that cannot be read and its incidents, each at both sizes
   *  in both themes. @param {{ every: (screens: import('./pass.mjs').Screen[]) => Promise<void>, only: RegExp,
   *  analyse: (section: string, folder: string, how?: { ready?: string }) => Promise<boolean>,
   *  devhost: { main: string }, results: { name: string, problems: string[] }[] }} pass */
  const after_analyses = async ({ every, only, analyse, devhost, results }) => {
    if (!restore.some((screen) => only.test(screen.name))) {
      // Nothing of the restore dialog is checked in this run.
    } else if ((await statfs(folders.root)).type === TMPFS_MAGIC) {
      console.log('  - the restore dialog is not checked: the temporary folder is a RAM disk');
    } else {
      const problems = await quarantine_copy(devhost, folders.copies);
      if (problems.length > 0) results.push({ name: 'restore dialog', problems });
      else await every(restore);
    }
    if (!incidents.some((screen) => only.test(screen.name))) return;
    const ready = "[...document.querySelectorAll('.scan-status .errors li')].some((l) => l.textContent.includes('Recuerdo_del_viaje'))";
    if (!(await analyse('Fotos similares', folders.photos, { ready }))) results.push({ name: 'analysis of unreadable photos', problems: ['the analysis did not finish'] });
    else await every(incidents);
  };

  return { setup, after_analyses };
}

/** One copy of `folder` put in the quarantine through the host's commands, and a new file at its place, so
 *  that a restore finds the name taken. @param {{ main: string }} devhost @param {string} folder */
async function quarantine_copy(devhost, folder) {
  const page = new URL(devhost.main);
  const token = page.hash.replace(/^#token=/, '');
  const call = async (/** @type {string} */ command, /** @type {unknown} */ args) => {
    const reply = await fetch(`${page.origin}/ipc/${command}`, {
      method: 'POST',
      headers: { 'X-Brenza-Token': token, 'Content-Type': 'application/json' },
      body: JSON.stringify(args),
    });
    const body = await reply.json();
    if (!reply.ok) throw new Error(`${command}: ${reply.status} ${JSON.stringify(body)}`);
    return body;
  };
  try {
    const options = { roots: [folder], excluded: [], recursive: true, mode: 'deep', verifyBytes: true, sampleKib: 64, filters: { minCopies: 2 } };
    const id = await call('start_scan', { options });
    const deadline = Date.now() + page_step_ms * 3;
    while ((await call('scan_status', {})).finishedAt === null) {
      if (Date.now() > deadline) return ['the analysis of the copies did not finish'];
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    const results = await call('scan_results', { id, offset: 0, attention: false });
    const group = results.groups[0];
    const file = group?.files.find((/** @type {{ path: string }} */ f) => f.path === join(folder, 'acta.pdf'));
    if (!file) return ['the copies were not found'];
    await call('quarantine_file', { id, group: group.index, file: file.id, acknowledge: false });
    await writeFile(join(folder, 'acta.pdf'), 'otro archivo');
    return [];
  } catch (error) {
    return [String(error instanceof Error ? error.message : error)];
  }
}
