// @ts-check
// The main page in WebKitGTK, the engine the desktop program draws with: every screen against the loopback
// host, in both themes, at the usual and at the smallest window with the sidebar. Each screen must render
// (its heading shown, nothing cut off sideways) and pass axe; a screenshot of each is kept in
// test-results/webkit for a person to look at. Ends with "N passed, N failed"; with BRENZA_WEBKIT_JSON the
// counts are also written there. Without a display it runs itself again under xvfb-run.
//
// Usage: node webkit/pass.mjs   (BRENZA_DEVHOST: the loopback host, default ../build/brenza-devhost)
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { mkdir, mkdtemp, readFile, realpath, rm, statfs, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { analysis_ms, page_step_ms } from './bounds.mjs';
import { deep_folder_screens, make_deep_folders, never_on_body, watch_focus } from './deep-folders.mjs';
import { held_out_screens, hold_script as hold_command, make_held_out } from './held-out.mjs';
import { long_path_screens, make_long_paths } from './long-paths.mjs';
import { level_screens, make_levels } from './levels-and-boxes.mjs';
import { closing_screens } from './closings.mjs';
import { move_refusal_screens } from './move-refusal.mjs';
import { new_analysis_screens } from './new-analysis.mjs';
import { Session, start_driver } from './webdriver.mjs';

const ui_folder = fileURLToPath(new URL('..', import.meta.url));
const screens_folder = join(ui_folder, 'test-results', 'webkit');
const devhost_path = resolve(ui_folder, process.env.BRENZA_DEVHOST ?? '../build/brenza-devhost');
const axe_tags = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22aa', 'best-practice'];
const sizes = /** @type {const} */ ([
  [1280, 800],
  [780, 540],
]);
const themes = /** @type {const} */ (['dark', 'light']);
// BRENZA_WEBKIT_SCREENS: a pattern of the screen names to check (all by default), for work on one screen.
const only = new RegExp(process.env.BRENZA_WEBKIT_SCREENS ?? '');

if (!process.env.DISPLAY) {
  const again = spawnSync('xvfb-run', ['-a', '-s', '-screen 0 1600x1200x24', process.execPath, fileURLToPath(import.meta.url)], {
    stdio: 'inherit',
  });
  if (again.error) console.error(`xvfb-run: ${again.error.message}`);
  process.exit(again.status ?? 1);
}

/**
 * A screen: the `heading` (level 1) it shows, a script that opens it, one that prepares what is looked at
 * (`ready`), a condition (`shown`, an expression) to wait for after that, the element (`area`) that
 * must be drawn, and a script (`verify`) that returns the problems it measures on the screen. `keyboard`, run
 * after `shown`, drives the page with real key presses and returns the problems it finds on the way; with
 * `opened_at`, the screen is opened in a window of that size and measured once the window has the check's size.
 * `whole` is set at the first size and theme, where a screen that drives a table of cases runs all of them.
 * @typedef {{ session: Session, devhost: { post: (path: string, body: unknown) => Promise<void> }, library: string,
 *   whole: boolean }} Context
 * @typedef {{ name: string, heading: string, open: string, ready?: string, shown?: string, area?: string, verify?: string,
 *   keyboard?: (context: Context) => Promise<string[]>, opened_at?: readonly [number, number] }} Screen
 */

// Scripts run in the page. `go` clicks a button of the sidebar by its accessible name.
const go = (/** @type {string} */ name) => `
  const button = [...document.querySelectorAll('#sidebar button')].find(
    (b) => (b.getAttribute('aria-label') || b.textContent.trim()) === ${JSON.stringify(name)});
  if (!button) throw new Error('no sidebar button ' + ${JSON.stringify(name)});
  button.click();`;
const open_details = (/** @type {string[]} */ summaries) => `
  for (const text of ${JSON.stringify(summaries)}) {
    const summary = [...document.querySelectorAll('summary')].find((s) => s.textContent.trim().startsWith(text));
    if (!summary) throw new Error('no section ' + text);
    if (!summary.parentElement.open) summary.click();
  }`;

/** @type {Screen[]} */
const pages = [
  { name: 'home', heading: 'Inicio', open: go('Inicio') },
  { name: 'exact', heading: 'Buscar duplicados', open: go('Buscar duplicados') },
  {
    name: 'exact-filters',
    heading: 'Buscar duplicados',
    open: `${go('Buscar duplicados')}`,
    ready: `${open_details(['Buscar en un disco completo', 'Opciones avanzadas', 'Filtros combinables'])}
      document.querySelector('input[type=date]').closest('.field').scrollIntoView({ block: 'center' });`,
  },
  { name: 'photos', heading: 'Fotografías similares', open: go('Fotos similares') },
  { name: 'video', heading: 'Vídeos similares', open: go('Vídeos similares') },
  { name: 'audio', heading: 'Audios similares', open: go('Audios similares') },
  { name: 'quarantine', heading: 'Cuarentena', open: go('Cuarentena') },
  { name: 'large', heading: 'Archivos grandes', open: go('Archivos grandes') },
  { name: 'empty', heading: 'Carpetas vacías', open: go('Carpetas vacías') },
  { name: 'organize', heading: 'Organizador de archivos', open: go('Organizador de archivos') },
  { name: 'history', heading: 'Historial', open: go('Historial') },
  { name: 'settings', heading: 'Configuración', open: go('Configuración') },
];

/** A condition (for `shown`) that holds once the results show in this layout, with their list at the top:
 *  as soon as the selector "Vista de resultados" is there, it picks the layout as a user would. */
const in_layout = (/** @type {string} */ value) => `((select) => {
    if (!select) return false;
    if (document.querySelector('.file-rows.result-${value}')) {
      document.querySelector('.result-list').scrollIntoView({ block: 'start' });
      return true;
    }
    Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(select, ${JSON.stringify(value)});
    select.dispatchEvent(new Event('change', { bubbles: true }));
    return false;
  })(document.querySelector('.results-layout select'))`;

/** A condition (for `shown`) that holds once the comparison of the group holding `name` has checked its
 *  copies: as soon as the group is there it closes another comparison and opens this one, as a user would. */
const compared = (/** @type {string} */ name) => `((name) => {
    const dialog = document.querySelector('dialog[open]');
    if (dialog && !dialog.textContent.includes(name)) {
      dialog.querySelector('[aria-label="Cerrar vista previa"]')?.click();
      return false;
    }
    if (!dialog) {
      const group = [...document.querySelectorAll('.group-result')].find((g) => g.textContent.includes(name));
      [...(group?.querySelectorAll('button') ?? [])].find((b) => b.textContent.trim() === 'Comparar copias')?.click();
      return false;
    }
    return [...dialog.querySelectorAll('[role=status]')].some((s) => s.textContent.includes('byte a byte'));
  })(${JSON.stringify(name)})`;

// Measurements shared by the checks below, defined in the page.
const measures = `
  const box = (e) => e.getBoundingClientRect();
  const overlaps = (a, b) => Math.min(a.right, b.right) - Math.max(a.left, b.left) > 1 && Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top) > 1;
  const text_boxes = (root) => {
    const boxes = [];
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (!node.textContent.trim()) continue;
      const range = document.createRange();
      range.selectNodeContents(node);
      for (const rect of range.getClientRects()) if (rect.width > 0) boxes.push(Object.assign(rect, { text: node.textContent }));
    }
    return boxes;
  };
  const colour = (value) => { const probe = document.createElement('span'); probe.style.color = value; document.body.append(probe);
    const c = getComputedStyle(probe).color; probe.remove(); return c; };
  const problems = [];`;

// The keyboard: keys for `Session.press`, and what it takes to go through a dialog with them.
const keys = { tab: '\uE004', enter: '\uE007', escape: '\uE00C', page_down: '\uE00F', arrow_down: '\uE015' };
const focused_script = `const e = document.activeElement;
  if (!e || e === document.body) return 'the body';
  return e.tagName.toLowerCase() + ' "' + (e.getAttribute('aria-label') || e.textContent.trim()).slice(0, 40) + '"';`;
/** The button named `label` (its label or its text) of the result group that names `name`. */
const in_group = (/** @type {string} */ name, /** @type {string} */ label) => `[...([...document.querySelectorAll('.group-result')]
    .find((g) => g.textContent.includes(${JSON.stringify(name)}))?.querySelectorAll('button') ?? [])]
    .find((b) => (b.getAttribute('aria-label') || b.textContent.trim()) === ${JSON.stringify(label)})`;
/** The enabled button whose text is `text`, anywhere in the page. */
const button_named = (/** @type {string} */ text) =>
  `[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === ${JSON.stringify(text)} && !b.disabled)`;

/** Closes with Escape whatever dialog is open. @param {Session} session */
async function close_dialogs(session) {
  for (let i = 0; i < 3 && (await session.run("return !!document.querySelector('dialog[open]')")); i += 1) {
    await session.press([keys.escape]);
    await session.run_async(wait_for("!document.querySelector('dialog[open]')"));
  }
}

/** Focuses `element` (an expression); answers whether it took the focus. @param {Session} session @param {string} element */
const focus_on = (session, element) => session.run(`const e = ${element}; if (!e) return false; e.focus(); return document.activeElement === e;`);

/** Opens a dialog from `opener` (an expression) with Enter, waits for `ready`, closes it with Escape: the focus
 *  must come back to the opener. @param {Session} session @param {string} what @param {string} opener @param {string} ready */
async function round_trip(session, what, opener, ready) {
  await close_dialogs(session);
  if (!(await focus_on(session, opener))) return [`${what}: no control to open it`];
  await session.press([keys.enter]);
  if (!(await session.run_async(wait_for(`document.querySelector('dialog[open]') && (${ready})`)))) return [`${what}: the dialog did not open`];
  await session.press([keys.escape]);
  if (!(await session.run_async(wait_for("!document.querySelector('dialog[open]')")))) return [`${what}: Escape left the dialog open`];
  if (await session.run_async(wait_for(`document.activeElement === (${opener})`))) return [];
  return [`${what}: closed, the focus is on ${await session.run(focused_script)}, not on the control that opened it`];
}

/** Holds back the browser's `close` events of the dialogs while `window.brenza_hold_closes` is set, as a busy
 *  machine does when the key that follows is handled first. */
const hold_script = `if (!window.brenza_held_closes) {
    window.brenza_held_closes = [];
    window.addEventListener('close', (event) => {
      if (!window.brenza_hold_closes || !event.isTrusted || !(event.target instanceof HTMLDialogElement)) return;
      event.stopImmediatePropagation();
      window.brenza_held_closes.push(event.target);
    }, true);
  }`;

/** Closes the dialog opened from `opener` with Escape and opens it again with Enter before the close event of
 *  that closing arrives, then lets it arrive: the dialog must stay open. Closed again with Escape, the focus
 *  is back on the opener. @param {Session} session @param {string} what @param {string} opener */
async function reopen_at_once(session, what, opener) {
  await close_dialogs(session);
  await session.run(hold_script);
  if (!(await focus_on(session, opener))) return [`${what}: no control to open it`];
  await session.press([keys.enter]);
  if (!(await session.run_async(wait_for("document.querySelector('dialog[open]')")))) return [`${what}: the dialog did not open`];
  await session.run('window.brenza_hold_closes = true;');
  await session.press([keys.escape]);
  const back = `!document.querySelector('dialog[open]') && document.activeElement === (${opener})`;
  if (!(await session.run_async(wait_for(back)))) return [`${what}: Escape did not give the focus back`];
  await session.press([keys.enter]);
  if (!(await session.run_async(wait_for("document.querySelector('dialog[open]')")))) return [`${what}: the dialog did not open again`];
  await session.run_async(`const done = arguments[arguments.length - 1];
    window.brenza_hold_closes = false;
    for (const target of window.brenza_held_closes.splice(0)) target.dispatchEvent(new Event('close'));
    requestAnimationFrame(() => setTimeout(() => done(true), 0));`);
  /** @type {string[]} */
  const problems = [];
  if (!(await session.run("return !!document.querySelector('dialog[open]')"))) problems.push(`${what}: opened again, the late close event closed it`);
  await close_dialogs(session);
  if (!(await session.run_async(wait_for(`document.activeElement === (${opener})`)))) problems.push(`${what}: the focus did not come back`);
  return problems;
}

/** Whether the next Tab stays in the page area; the problem if not. @param {Session} session @param {string} where */
async function next_tab(session, where) {
  const from = await session.run(focused_script);
  // After the last control of the page, the focus may leave the page.
  const last = await session.run(`const tabbable = [...document.querySelectorAll('a[href], button, input, select, textarea, [tabindex]')]
    .filter((e) => e.tabIndex >= 0 && !e.disabled && e.getClientRects().length > 0 && !e.closest('[inert]'));
    return tabbable[tabbable.length - 1] === document.activeElement;`);
  await session.press([keys.tab]);
  if (last) return [];
  const inside = await session.run("const e = document.activeElement; return !!e && !!e.closest('main');");
  return inside ? [] : [`${where}: Tab from ${from} went to ${await session.run(focused_script)}`];
}

/** The rows (`data-row`) of the list `list` (a selector), in order. @param {Session} session @param {string} list */
const rows_of = (session, list) => session.run(`return [...(document.querySelector(${JSON.stringify(list)})?.querySelectorAll('[data-row]') ?? [])].map((r) => r.dataset.row);`);
/** The control `action` of the row `key` of the list `list`, as an expression. */
const row_control = (/** @type {string} */ list, /** @type {string} */ key, /** @type {string} */ action) =>
  `[...document.querySelectorAll(${JSON.stringify(list + ' [data-row]')})].find((r) => r.dataset.row === ${JSON.stringify(key)})?.querySelector('[data-action="${action}"]')`;

/** Waits for the focus to be on `target` (an expression); the problem if not. @param {Session} session */
async function landed(session, /** @type {string} */ where, /** @type {string} */ target) {
  if (await session.run_async(wait_for(`document.activeElement && document.activeElement === (${target})`))) return [];
  return [`${where}: the focus is on ${await session.run(focused_script)}`];
}

/** Screens after an exact analysis of a small library. @type {Screen[]} */
const after_scan = [
  { name: 'home-after-scan', heading: 'Inicio', open: go('Inicio') },
  {
    name: 'exact-results',
    heading: 'Buscar duplicados',
    open: go('Buscar duplicados'),
    shown: "document.querySelector('.result-file')",
    ready: "document.querySelector('.result-list').scrollIntoView({ block: 'start' });",
  },
  {
    // A large photo's thumbnail stays inside its box, with nothing of its row under it.
    name: 'exact-thumbs',
    heading: 'Buscar duplicados',
    open: go('Buscar duplicados'),
    shown: `${in_layout('thumbs')} && [...document.querySelectorAll('.result-thumbnail img')].filter((i) => i.complete && i.naturalWidth > 0).length === 2`,
    verify: `${measures}
      for (const row of document.querySelectorAll('.result-file')) {
        const frame = box(row.querySelector('.result-thumbnail'));
        for (const image of row.querySelectorAll('.result-thumbnail img')) {
          const b = box(image);
          if (b.top < frame.top - 0.5 || b.bottom > frame.bottom + 0.5 || b.right > frame.right + 0.5) problems.push('a picture outside its box');
        }
        for (const other of [...text_boxes(row), ...[...row.querySelectorAll('button, input')].map(box)]) {
          if (overlaps(frame, other)) problems.push('under a thumbnail: ' + (other.text || 'a control'));
        }
      }
      return problems;`,
  },
  {
    // No control of a card covers its name, path or date.
    name: 'exact-cards',
    heading: 'Buscar duplicados',
    open: go('Buscar duplicados'),
    shown: `${in_layout('cards')} && document.querySelector('.result-cards')`,
    verify: `${measures}
      for (const row of document.querySelectorAll('.result-file')) {
        const texts = text_boxes(row);
        for (const control of row.querySelectorAll('button, input')) {
          for (const text of texts) if (overlaps(box(control), text)) problems.push((control.getAttribute('aria-label') || 'control') + ' over "' + text.text + '"');
        }
      }
      return problems;`,
  },
  {
    // A long name breaks at its separators and keeps its extension; the disabled main action shows no accent.
    name: 'compare-dialog',
    heading: 'Buscar duplicados',
    open: go('Buscar duplicados'),
    shown: compared('factura_10'),
    verify: `${measures}
      // Each pane's name and path, character by character: where a line ends within the file name.
      for (const element of document.querySelectorAll('dialog[open] .preview-pane h3 [id$="-name"], dialog[open] .preview-metadata .path-text')) {
        const chars = [];
        const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
        for (let node = walker.nextNode(); node; node = walker.nextNode()) {
          for (let i = 0; i < node.length; i += 1) {
            const range = document.createRange();
            range.setStart(node, i);
            range.setEnd(node, i + 1);
            chars.push({ char: node.textContent[i], top: range.getBoundingClientRect().top });
          }
        }
        const text = chars.map((c) => c.char).join('');
        const start = text.lastIndexOf('/') + 1;
        const glued = Math.max(...['_', '-', ' ', '.'].map((c) => text.lastIndexOf(c, text.lastIndexOf('.') - 1))) + 1;
        for (let i = start + 1; i < chars.length; i += 1) {
          if (chars[i].top <= chars[i - 1].top + 2) continue;
          if (!'_-. '.includes(chars[i - 1].char) || i > glued) problems.push('name broken at ' + text.slice(start, i) + '|' + text.slice(i));
        }
      }
      const review = [...document.querySelectorAll('dialog[open] button')].find((b) => b.textContent.includes('Revisar envío de la otra copia'));
      if (!review || !review.disabled) problems.push('the review action is not disabled');
      else if (getComputedStyle(review).backgroundColor === colour('var(--accent-button)')) problems.push('a disabled main action in the accent colour');
      return problems;`,
  },
  {
    // The overlay: its toggle shows it is open; the division's range takes the accent.
    name: 'compare-overlay',
    heading: 'Buscar duplicados',
    open: go('Buscar duplicados'),
    // Once both pictures are there, the condition opens the overlay (a click) and holds when it is open.
    shown: `${compared('IMG_1037')} && [...document.querySelectorAll('dialog[open] .preview-stage img')].filter((i) => i.complete && i.naturalWidth > 0).length === 2
      && ((t) => t && (t.getAttribute('aria-expanded') === 'true' || (t.click(), false)))(
        [...document.querySelectorAll('dialog[open] button')].find((b) => b.textContent.includes('Superponer imágenes')))`,
    verify: `${measures}
      const toggle = [...document.querySelectorAll('dialog[open] button')].find((b) => b.textContent.includes('Superponer imágenes'));
      const range = document.querySelector('dialog[open] input[type=range]');
      if (!range) return ['no range for the division'];
      range.scrollIntoView({ block: 'end' });
      if (getComputedStyle(range).accentColor !== colour('var(--accent)')) problems.push('the range is not in the accent: ' + getComputedStyle(range).accentColor);
      if (getComputedStyle(toggle).backgroundColor !== colour('var(--selected)')) problems.push('the open toggle looks closed');
      const body = document.querySelector('dialog[open] .comparison-body');
      if (body.scrollWidth > body.clientWidth) problems.push('the dialog scrolls sideways by ' + (body.scrollWidth - body.clientWidth) + ' px');
      return problems;`,
  },
  {
    // The preview of one file: Tab goes from its close button to its body, which the keys scroll until
    // the location and the size are in view.
    name: 'preview-keyboard',
    heading: 'Buscar duplicados',
    open: go('Buscar duplicados'),
    shown: "document.querySelector('.result-file')",
    keyboard: async ({ session }) => {
      await close_dialogs(session);
      if (!(await focus_on(session, in_group('IMG_1037', 'Previsualizar IMG_1037.jpg')))) return ['no preview button'];
      await session.press([keys.enter]);
      const picture = "[...document.querySelectorAll('dialog[open] .preview-stage img')].some((i) => i.complete && i.naturalWidth > 0)";
      if (!(await session.run_async(wait_for(picture)))) return ['the preview shows no picture'];
      const problems = [];
      if (!(await session.run("return document.activeElement?.getAttribute('aria-label') === 'Cerrar vista previa'"))) {
        problems.push('first focus on ' + (await session.run(focused_script)));
      }
      await session.press([keys.tab]);
      const body = "document.querySelector('dialog[open] .comparison-body')";
      if (!(await session.run(`return document.activeElement === ${body}`))) {
        return problems.concat('Tab goes to ' + (await session.run(focused_script)) + ', not to the body');
      }
      const in_view = `((m) => { const s = m.closest('.comparison-body'); const o = s.getBoundingClientRect(); const i = m.getBoundingClientRect();
        return i.top >= o.top - 1 && i.bottom <= o.top + s.clientHeight + 1; })(document.querySelector('dialog[open] .preview-metadata'))`;
      for (const key of [keys.arrow_down, keys.page_down, keys.page_down, keys.page_down]) {
        if (await session.run(`return ${in_view}`)) break;
        const before = await session.run(`return ${body}.scrollTop`);
        await session.press([key]);
        await session.run_async(wait_for(`${body}.scrollTop > ${before}`));
      }
      if (!(await session.run(`return ${in_view}`))) problems.push('the location and the size stay out of view');
      if (!(await session.run(`return document.activeElement === ${body}`))) problems.push('the body lost the focus');
      // Under xvfb the smaller window loses the system's focus when it is resized: the page then draws no
      // focus ring at all, and only a page with the focus can show it.
      else if (
        (await session.run('return document.hasFocus()')) &&
        !(await session.run(`return ${body}.matches(':focus-visible') && getComputedStyle(${body}).outlineStyle !== 'none'`))
      ) {
        problems.push('the focused body shows no focus ring');
      }
      return problems;
    },
  },
  {
    // Each dialog of the results, opened and closed with the keyboard, gives the focus back to its control.
    name: 'dialog-focus',
    heading: 'Buscar duplicados',
    open: go('Buscar duplicados'),
    shown: "document.querySelector('.result-file')",
    keyboard: async ({ session }) => [
      ...(await round_trip(session, 'Vista previa', in_group('nota.txt', 'Previsualizar nota.txt'), 'true')),
      ...(await round_trip(session, 'Mover a cuarentena', in_group('nota.txt', 'Mover nota.txt a cuarentena'), 'true')),
      ...(await reopen_at_once(session, 'Mover a cuarentena, reopened at once', in_group('nota.txt', 'Mover nota.txt a cuarentena'))),
      ...(await round_trip(session, 'Comparar copias', in_group('IMG_1037', 'Comparar copias'),
        "[...document.querySelectorAll('dialog[open] [role=status]')].some((s) => s.textContent.includes('byte a byte'))")),
    ],
  },
  {
    // A new analysis from the keyboard: the review gives the focus back when closed; started, the focus is
    // on the progress, and the next Tab stays there instead of going back to the top of the window.
    name: 'scan-start-focus',
    heading: 'Buscar duplicados',
    open: go('Buscar duplicados'),
    shown: "document.querySelector('.result-file')",
    keyboard: async ({ session, devhost, library }) => {
      await close_dialogs(session);
      await session.run(`${button_named('Nuevo análisis')}?.click();`);
      if (!(await session.run_async(wait_for(button_named('Añadir carpetas'))))) return ['no setup'];
      await devhost.post('/test/picker', [library]);
      await session.run(`${button_named('Añadir carpetas')}.click();`);
      const review = button_named('Revisar selección');
      if (!(await session.run_async(wait_for(review)))) return ['no folder chosen'];
      const problems = await round_trip(session, 'Revisar ubicaciones', review, 'true');
      problems.push(...(await reopen_at_once(session, 'Revisar ubicaciones, reopened at once', review)));
      await focus_on(session, review);
      await session.press([keys.enter]);
      if (!(await session.run_async(wait_for(`document.querySelector('dialog[open]') && ${button_named('Iniciar análisis')}`)))) {
        return problems.concat('the review did not open');
      }
      await focus_on(session, button_named('Iniciar análisis'));
      await session.press([keys.enter]);
      const on_panel = "document.activeElement === document.querySelector('.scan-status')";
      if (!(await session.run_async(wait_for(`!document.querySelector('dialog[open]') && ${on_panel}`)))) {
        problems.push('started, the focus is on ' + (await session.run(focused_script)));
      }
      const done = "[...document.querySelectorAll('.scan-status h2')].some((h) => h.textContent.includes('Análisis completado'))";
      if (!(await session.run_async(wait_for(done)))) return problems.concat('the analysis did not finish');
      if (!(await session.run(`return ${on_panel}`))) problems.push('finished, the focus is on ' + (await session.run(focused_script)));
      await session.press([keys.tab]);
      if (!(await session.run("return !!document.activeElement?.closest('#scan-progress')"))) {
        problems.push('the next Tab goes to ' + (await session.run(focused_script)));
      }
      // Shown with the focus on the progress, as the analysis left it.
      await session.run("document.querySelector('.scan-status').focus();");
      return problems;
    },
  },
  {
    // The overlay's range lies under the picture: its thumb stands under the division at every value.
    name: 'compare-overlay-thumb',
    heading: 'Buscar duplicados',
    open: go('Buscar duplicados'),
    shown: `${compared('IMG_1037')} && [...document.querySelectorAll('dialog[open] .preview-stage img')].filter((i) => i.complete && i.naturalWidth > 0).length === 2
      && ((t) => t && (t.getAttribute('aria-expanded') === 'true' || (t.click(), false)))(
        [...document.querySelectorAll('dialog[open] button')].find((b) => b.textContent.includes('Superponer imágenes')))
      && [...document.querySelectorAll('dialog[open] .overlay-picture img')].every((i) => i.complete && i.naturalWidth > 0)`,
    verify: `${measures}
      const range = document.querySelector('dialog[open] input[type=range]');
      if (!range) return ['no range for the division'];
      range.scrollIntoView({ block: 'end' });
      const set_value = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
      const style = getComputedStyle(range);
      // The thumb's centre travels from half a thumb after the track's start to half a thumb before its end.
      const thumb = parseFloat(style.getPropertyValue('--overlay-thumb')) || 16;
      for (const value of [0, 10, 50, 90, 100]) {
        set_value.call(range, String(value));
        range.dispatchEvent(new Event('input', { bubbles: true }));
        const line = box(document.querySelector('dialog[open] .overlay-divider'));
        const own = box(range);
        const left = own.left + parseFloat(style.borderLeftWidth) + parseFloat(style.paddingLeft);
        const width = range.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
        const centre = left + thumb / 2 + (value / 100) * (width - thumb);
        const at = line.left + line.width / 2;
        if (Math.abs(centre - at) > 3) problems.push('at ' + value + ' the thumb stands at ' + Math.round(centre) + ', the line at ' + Math.round(at));
      }
      set_value.call(range, '30');
      range.dispatchEvent(new Event('input', { bubbles: true }));
      const picture = box(document.querySelector('dialog[open] .overlay-picture'));
      if (box(range).top < picture.bottom - 0.5) problems.push('the range is not under the picture');
      const body = document.querySelector('dialog[open] .comparison-body');
      if (body.scrollWidth > body.clientWidth) problems.push('the dialog scrolls sideways by ' + (body.scrollWidth - body.clientWidth) + ' px');
      // The screenshot shows the overlay.
      body.scrollTop = body.scrollHeight;
      return problems;`,
  },
];

/** Screens of similar photos under long, accented names shared by two folders. @type {Screen[]} */
const after_long_photos = [
  {
    // Each pair shows its two whole names, inside the card, and their folders.
    name: 'long-photo-pairs',
    heading: 'Fotografías similares',
    open: go('Fotos similares'),
    shown: `((dialog) => { dialog?.querySelector('[aria-label="Cerrar comparación"]')?.click(); return !dialog && document.querySelectorAll('.pair-card').length >= 2; })(document.querySelector('dialog[open]'))`,
    verify: `${measures}
      document.querySelector('.pair-list').scrollIntoView({ block: 'start' });
      for (const file of document.querySelectorAll('.pair-file')) {
        const card = box(file);
        const name = file.querySelector('strong');
        for (const line of [...text_boxes(name), ...text_boxes(file.querySelector('.pair-folder') ?? document.createElement('span'))]) {
          if (line.left < card.left - 0.5 || line.right > card.right + 0.5) problems.push('cut: ' + line.text);
        }
        if (name.scrollWidth > name.clientWidth) problems.push('clipped: ' + name.textContent);
        const folder = file.querySelector('.pair-folder');
        if (!folder || folder.getClientRects().length === 0 || !folder.textContent.includes('/'))
          problems.push('no folder shown for ' + name.textContent);
      }
      return problems;`,
  },
  {
    // A side's heading holds its whole name, above the photo's frame, also once the window has been made
    // narrower with the dialog open (opened in a wide window, the names take fewer lines).
    name: 'long-photo-dialog',
    heading: 'Fotografías similares',
    opened_at: [1500, 950],
    open: go('Fotos similares'),
    shown: `((dialog) => {
        if (!dialog) {
          const card = [...document.querySelectorAll('.pair-card')].find((c) => c.textContent.includes('segunda_parte'));
          [...(card?.querySelectorAll('button') ?? [])].find((b) => b.textContent.includes('Comparar fotos'))?.click();
          return false;
        }
        return [...dialog.querySelectorAll('.photo-frame img')].filter((i) => i.complete && i.naturalWidth > 0).length === 2;
      })(document.querySelector('dialog[open]'))`,
    verify: `${measures}
      // The window changes size with the dialog open, as a user may do: the headings are laid out again.
      const dialog = document.querySelector('dialog[open]');
      for (const width of ['96vw', '50vw', '']) {
        dialog.style.maxWidth = width;
        dialog.style.width = width;
        void dialog.offsetHeight;
      }
      for (const side of document.querySelectorAll('dialog[open] .pair-side')) {
        const heading = box(side.querySelector('h3'));
        const frame = box(side.querySelector('.photo-frame'));
        for (const line of text_boxes(side.querySelector('h3'))) {
          if (line.top < heading.top - 0.5 || line.bottom > heading.bottom + 0.5 || line.right > heading.right + 0.5)
            problems.push('outside its heading: "' + line.text + '" at ' + Math.round(line.top) + '–' + Math.round(line.bottom) + ', the heading ' + Math.round(heading.top) + '–' + Math.round(heading.bottom));
          if (overlaps(line, frame)) problems.push('under the photo: ' + line.text);
        }
      }
      return problems;`,
  },
];

/** Screens after a photo analysis of two similar photos under the same name, and of pairs under long names.
 *  @type {Screen[]} */
const after_photos = [
  {
    // The two frames are told apart by their folders; the main action looks disabled until a photo is kept.
    name: 'photo-dialog',
    heading: 'Fotografías similares',
    open: go('Fotos similares'),
    shown: `((dialog) => {
        if (!dialog) {
          const card = [...document.querySelectorAll('.pair-card')].find((c) => c.textContent.includes('IMG_1037'));
          [...(card?.querySelectorAll('button') ?? [])].find((b) => b.textContent.includes('Comparar fotos'))?.click();
          return false;
        }
        return [...dialog.querySelectorAll('.photo-frame img')].filter((i) => i.complete && i.naturalWidth > 0).length === 2;
      })(document.querySelector('dialog[open]'))`,
    verify: `${measures}
      const names = [...document.querySelectorAll('dialog[open] .photo-frame')].map((frame) => frame.getAttribute('aria-label'));
      if (names.length !== 2 || names[0] === names[1] || !names.every((n) => n.startsWith('Vista de IMG_1037.jpg')))
        problems.push('the photo frames are named ' + JSON.stringify(names));
      const review = [...document.querySelectorAll('dialog[open] button')].find((b) => b.textContent.includes('Revisar envío a cuarentena'));
      if (!review || !review.disabled) problems.push('the review action is not disabled');
      else if (getComputedStyle(review).backgroundColor === colour('var(--accent-button)')) problems.push('a disabled main action in the accent colour');
      return problems;`,
  },
  {
    // The pair dialog, opened and closed with the keyboard, gives the focus back to "Comparar fotos".
    name: 'photo-dialog-focus',
    heading: 'Fotografías similares',
    open: go('Fotos similares'),
    shown: "document.querySelector('.pair-card')",
    keyboard: ({ session }) =>
      round_trip(session, 'Comparar fotos', "[...document.querySelectorAll('.pair-card button')].find((b) => b.textContent.includes('Comparar fotos'))",
        "[...document.querySelectorAll('dialog[open] .photo-frame img')].filter((i) => i.complete && i.naturalWidth > 0).length === 2"),
  },
  ...after_long_photos,
];

/** The state of the page that each check needs: the heading, what it shows, and what axe finds. */
const inspect_script = `
  const [heading] = arguments;
  const done = arguments[arguments.length - 1];
  const h1 = [...document.querySelectorAll('h1')].find((h) => h.textContent.trim() === heading);
  const problems = [];
  if (!h1 || h1.getClientRects().length === 0) problems.push('heading "' + heading + '" not shown');
  const area = document.querySelector(arguments[1]);
  if (!area || area.getBoundingClientRect().height < 100) problems.push(arguments[1] + ' is not drawn');
  const overflow = document.documentElement.scrollWidth - document.documentElement.clientWidth;
  if (overflow > 0) problems.push('wider than the window by ' + overflow + ' px');
  // Each name of the sidebar on one line and whole (the current one is in bold).
  for (const text of document.querySelectorAll('#sidebar .nav-text')) {
    if (text.getClientRects().length === 0) continue;
    if (text.scrollWidth > text.clientWidth || text.getBoundingClientRect().height > parseFloat(getComputedStyle(text).lineHeight) * 1.5) {
      problems.push('sidebar name cut or wrapped: ' + text.textContent);
    }
  }
  // The page area scrolls by itself: nothing in it may reach past its right edge either.
  const main = document.querySelector('main');
  if (main && main.scrollWidth > main.clientWidth) {
    const edge = main.getBoundingClientRect().right;
    const name = (e) => e.tagName.toLowerCase() + (e.className && typeof e.className === 'string' ? '.' + e.className.trim().split(/\\s+/).join('.') : '');
    const past = [...main.querySelectorAll('*')].filter((e) => e.getBoundingClientRect().right > edge + 1
      && ![...e.children].some((c) => c.getBoundingClientRect().right > edge + 1));
    problems.push('the page area is wider than its box by ' + (main.scrollWidth - main.clientWidth) + ' px: '
      + past.slice(0, 4).map((e) => name(e.parentElement) + ' > ' + name(e)).join(', '));
  }
  axe.run(document, { runOnly: { type: 'tag', values: ${JSON.stringify(axe_tags)} }, resultTypes: ['violations'] })
    .then((result) => {
      for (const v of result.violations) {
        problems.push('axe ' + v.id + ': ' + v.nodes.map((n) => n.target.join(' ')).join(', '));
      }
      done(problems);
    }, (error) => done(problems.concat('axe failed: ' + error)));`;

// Waits until the page has settled (fonts loaded, no busy region, no finite animation running), or a page
// step has passed.
const settled_script = `
  const done = arguments[arguments.length - 1];
  const deadline = Date.now() + ${page_step_ms};
  const check = () => {
    const busy = document.querySelector('[aria-busy="true"]');
    const moving = document.getAnimations().some(
      (a) => a.playState === 'running' && a.effect && a.effect.getComputedTiming().iterations !== Infinity);
    if ((!busy && !moving) || Date.now() > deadline) done(true);
    else setTimeout(check, 50);
  };
  document.fonts.ready.then(() => requestAnimationFrame(() => requestAnimationFrame(check)));`;

// Waits until the page has drawn its next frame (or a page step has passed). What a click asked to be done at
// that frame is done by then, since the page's requests of a frame run in the order they were made: a click
// in the sidebar gives the page's heading the focus at the next frame, and a key pressed before that would
// go to the heading instead of the control the check focused. A user acts on what is drawn.
const drawn_script = `
  const done = arguments[arguments.length - 1];
  const timer = setTimeout(() => done(false), ${page_step_ms});
  requestAnimationFrame(() => { clearTimeout(timer); done(true); });`;

/** Waits up to a page step for a condition (an expression) to hold; answers whether it did. */
const wait_for = (/** @type {string} */ condition) => `
  const done = arguments[arguments.length - 1];
  const deadline = Date.now() + ${page_step_ms};
  const check = () => {
    let found = false;
    try { found = !!(${condition}); } catch {}
    if (found || Date.now() > deadline) done(found);
    else setTimeout(check, 50);
  };
  check();`;
const heading_shown = (/** @type {string} */ heading) =>
  `[...document.querySelectorAll('h1')].some((h) => h.textContent.trim() === ${JSON.stringify(heading)})`;

/** Draws each frame of the page well after it was asked for, as a busy machine with two cores does: what the
 *  page does at its next frame (the heading taking the focus after a click in the sidebar) then comes after
 *  the check's next steps unless the check waits for it. Until the page is loaded again. */
const late_frames = `if (!window.brenza_late_frames) {
    window.brenza_late_frames = true;
    const request = window.requestAnimationFrame.bind(window);
    const cancelled = new Set();
    let last = 0;
    window.requestAnimationFrame = (callback) => {
      const id = ++last;
      request(() => setTimeout(() => request((time) => { if (!cancelled.delete(id)) callback(time); }), 400));
      return id;
    };
    window.cancelAnimationFrame = (id) => { cancelled.add(id); };
  }`;

/** Screens after an exact analysis of two groups of nine copies, where actions take rows away: the focus lands
 *  on the next row, on the list, on the next file of the quarantine. Each check takes a few rows of its own,
 *  with the page's frames drawn late.
 *  @type {Screen[]} */
const results_list = '.exact-results .result-list';
/** Moves the file of the row `key` of the results to the quarantine from the keyboard. @param {Session} session
 *  @param {string} key */
async function quarantine_row(session, key) {
  await close_dialogs(session);
  if (!(await focus_on(session, row_control(results_list, key, 'quarantine')))) return [`no "Mover a cuarentena" for ${key}`];
  await session.press([keys.enter]);
  const confirm = `[...document.querySelectorAll('dialog[open] button')].find((b) => b.textContent.trim() === 'Mover a cuarentena' && !b.disabled)`;
  if (!(await session.run_async(wait_for(confirm)))) return [`the move dialog did not open; the focus is on ${await session.run(focused_script)}`];
  await focus_on(session, confirm);
  await session.press([keys.enter]);
  if (!(await session.run_async(wait_for("!document.querySelector('dialog[open]')")))) return ['the move dialog stayed open'];
  return [];
}
const after_actions = [
  {
    name: 'landing-next-row',
    heading: 'Buscar duplicados',
    open: late_frames + go('Buscar duplicados'),
    shown: `document.querySelectorAll(${JSON.stringify(results_list + ' [data-row]')}).length >= 4`,
    keyboard: async ({ session }) => {
      const rows = await rows_of(session, results_list);
      // The second row of the first group, which keeps three copies or more: the third takes its place.
      const problems = await quarantine_row(session, rows[1]);
      if (problems.length > 0) return problems;
      const target = row_control(results_list, rows[2], 'quarantine');
      const found = await landed(session, 'after a middle row', target);
      return found.length > 0 ? found : [...(await next_tab(session, 'after a middle row')), ...((await focus_on(session, target)) ? [] : ['no next row'])];
    },
  },
  {
    name: 'landing-result-list',
    heading: 'Buscar duplicados',
    open: late_frames + go('Buscar duplicados'),
    shown: `document.querySelectorAll(${JSON.stringify(results_list + ' [data-row]')}).length >= 4`,
    keyboard: async ({ session }) => {
      const rows = await rows_of(session, results_list);
      // The last row of the list: the list takes the focus.
      const problems = await quarantine_row(session, rows[rows.length - 1]);
      if (problems.length > 0) return problems;
      const list = `document.querySelector(${JSON.stringify(results_list)})`;
      const found = await landed(session, 'after the last row', list);
      return found.length > 0 ? found : [...(await next_tab(session, 'after the last row')), ...((await focus_on(session, list)) ? [] : ['no list'])];
    },
  },
  {
    // "Ver los N archivos" of a group of more than four copies, pressed from the keyboard: the focus waits on
    // it while the files are read, then lands on the group's first row, and the next Tab goes on from there.
    name: 'landing-group-files',
    heading: 'Buscar duplicados',
    open: late_frames + go('Buscar duplicados'),
    shown: `[...document.querySelectorAll('.exact-results .group-result button')].some((b) => /^Ver los \\d+ archivos$/.test(b.textContent.trim()))`,
    keyboard: async ({ session }) => {
      await close_dialogs(session);
      const pager = `[...document.querySelectorAll('.exact-results .group-result button')].find((b) => /^Ver los \\d+ archivos$/.test(b.textContent.trim()))`;
      if (!(await focus_on(session, pager))) return ['no "Ver los N archivos"'];
      await session.run(`(${pager}).closest('.group-result').dataset.pagerCheck = '';`);
      await session.press([keys.enter]);
      const first = "document.querySelector('[data-pager-check] .result-file')?.querySelector('input, button')";
      const shown_all = "document.querySelectorAll('[data-pager-check] .result-file').length > 4";
      if (!(await session.run_async(wait_for(shown_all)))) return ['the files of the group were not shown'];
      const found = await landed(session, 'after "Ver los N archivos"', first);
      return found.length > 0 ? found : [...(await next_tab(session, 'after "Ver los N archivos"')), ...((await focus_on(session, first)) ? [] : ['no first row'])];
    },
  },
  {
    // The first file of the quarantine, whose name has been taken meanwhile: restored under another name,
    // with the focus on that choice when the dialog offers it, and then on the next file's "Restaurar".
    name: 'landing-restore',
    heading: 'Cuarentena',
    open: late_frames + go('Cuarentena'),
    shown: "document.querySelectorAll('.quarantine-list [data-row]').length >= 2",
    keyboard: async ({ session }) => {
      const list = '.quarantine-list';
      const rows = await rows_of(session, list);
      const original = await session.run(
        `return [...document.querySelectorAll('.quarantine-list [data-row]')].find((r) => r.dataset.row === arguments[0]).querySelector('.quarantine-paths dd').textContent;`,
        [rows[0]],
      );
      await writeFile(original, 'otro archivo con el mismo nombre\n');
      const problems = await reopen_at_once(session, 'Restaurar archivo, reopened at once', row_control(list, rows[0], 'restore'));
      await close_dialogs(session);
      await focus_on(session, row_control(list, rows[0], 'restore'));
      await session.press([keys.enter]);
      const first = button_named('Confirmar restauración');
      if (!(await session.run_async(wait_for(first)))) return problems.concat('the restore dialog did not open');
      await focus_on(session, first);
      await session.press([keys.enter]);
      const again = button_named('Restaurar con otro nombre');
      if (!(await session.run_async(wait_for(again)))) return problems.concat('the taken name was not reported');
      problems.push(...(await landed(session, 'the name found taken', again)));
      await focus_on(session, again);
      await session.press([keys.enter]);
      if (!(await session.run_async(wait_for("!document.querySelector('dialog[open]')")))) return problems.concat('the restore dialog stayed open');
      const target = row_control(list, rows[1], 'restore');
      const found = await landed(session, 'after a restore under another name', target);
      if (found.length > 0) return problems.concat(found);
      problems.push(...(await next_tab(session, 'after a restore')));
      await focus_on(session, target);
      return problems;
    },
  },
];

/** Two groups of nine copies, for the screens whose actions take rows away: each of the four looks takes one
 *  row of each group, and each group still holds more than the four rows shown until "Ver los N archivos".
 *  @param {string} root */
async function make_actions_library(root) {
  const library = join(root, 'Acciones');
  for (const folder of ['a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i']) {
    await mkdir(join(library, folder), { recursive: true });
    await writeFile(join(library, folder, 'uno.txt'), 'primera nota de la oficina\n');
    await writeFile(join(library, folder, 'dos.txt'), 'segunda nota, algo más larga, de la oficina\n');
  }
  return library;
}

/** @param {NodeJS.ProcessEnv} environment */
function start_devhost(environment) {
  const child = spawn(devhost_path, ['--test-hooks'], { env: environment, stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((done, fail) => {
    /** @type {Map<string, string>} */
    const lines = new Map();
    child.once('error', (error) => fail(new Error(`${devhost_path}: ${error.message}`)));
    child.once('exit', (code) => fail(new Error(`${devhost_path} ended with code ${code}`)));
    createInterface({ input: /** @type {import('node:stream').Readable} */ (child.stdout) }).on('line', (line) => {
      const [key = '', value = ''] = line.split(' ', 2);
      lines.set(key, value);
      const origin = lines.get('listening');
      const main = lines.get('main');
      if (origin === undefined || main === undefined) return;
      const token = new URL(main).hash.replace(/^#token=/, '');
      done({
        main,
        /** A request of the main window to the host. @param {string} path @param {unknown} body */
        post: async (path, body) => {
          const reply = await fetch(origin + path, {
            method: 'POST',
            headers: { 'X-Brenza-Token': token, 'Content-Type': 'application/json' },
            body: JSON.stringify(body),
          });
          if (!reply.ok) throw new Error(`${path}: ${reply.status} ${await reply.text()}`);
        },
        stop: () => {
          if (child.exitCode === null) child.kill('SIGTERM');
        },
      });
    });
  });
}

/** A small library with copies under long names in two folders, for the results screens. @param {string} root */
async function make_library(root) {
  const library = join(root, 'Documentos de la oficina', 'Facturas y contratos del año');
  for (const folder of ['2023', '2024']) await mkdir(join(library, folder), { recursive: true });
  const bytes = Buffer.alloc(64 * 1024, 3);
  for (const folder of ['2023', '2024']) {
    await writeFile(join(library, folder, 'factura_10_proveedor_principal_enero.pdf'), bytes);
    await writeFile(join(library, folder, 'nota.txt'), 'nota de la oficina');
  }
  // A 1600 × 1200 photo in both folders: its thumbnail is far larger than the box it is drawn in.
  const photo = join(library, '2023', 'IMG_1037.jpg');
  execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'testsrc2=size=1600x1200', '-frames:v', '1', '-q:v', '3', '-y', photo]);
  await writeFile(join(library, '2024', 'IMG_1037.jpg'), await readFile(photo));
  return library;
}

/** Two similar photos, one smaller, under the same name in two folders. @param {string} root */
async function make_photos(root) {
  const photos = join(root, 'Fotos del viaje');
  for (const folder of ['viaje', 'copia']) await mkdir(join(photos, folder), { recursive: true });
  const picture = (/** @type {string} */ out, /** @type {string[]} */ extra) =>
    execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'testsrc2=size=640x480', '-frames:v', '1', ...extra, '-y', out]);
  picture(join(photos, 'viaje', 'IMG_1037.jpg'), ['-q:v', '2']);
  picture(join(photos, 'copia', 'IMG_1037.jpg'), ['-vf', 'scale=320:240', '-q:v', '6']);
  await make_long_photos(photos);
  return photos;
}

/** Two pairs of similar photos under one long, accented name in two folders each, the pairs named alike,
 *  in `root`. @param {string} root */
async function make_long_photos(root) {
  const photos = join(root, 'Fotos del verano');
  const trip = 'Vacaciones en Cádiz y Málaga con la familia Núñez';
  const backup = 'Copia de seguridad del móvil de María José';
  for (const folder of [trip, backup]) await mkdir(join(photos, folder), { recursive: true });
  const name = (/** @type {string} */ end) => `Atardecer_en_la_playa_de_la_Caleta_con_los_niños_y_los_abuelos_${end}`;
  const picture = (/** @type {string} */ source, /** @type {string} */ out, /** @type {string[]} */ extra) =>
    execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', source, '-frames:v', '1', ...extra, '-y', join(photos, out)]);
  picture('smptebars=size=640x480', join(trip, name('primera_parte.jpg')), ['-q:v', '2']);
  picture('smptebars=size=640x480', join(backup, name('primera_parte.jpg')), ['-vf', 'scale=320:240', '-q:v', '8']);
  // Long enough to need five lines or more beside the tag "Mayor resolución" in the smallest window, with a
  // piece wider than the heading, which breaks inside.
  const longer = name('DespuésDeLaComidaFamiliarDelDomingoEnLaAlamedaApodacaDeCádiz_segunda_parte.png');
  picture('mandelbrot=size=480x360', join(trip, longer), []);
  picture('mandelbrot=size=480x360', join(backup, longer), ['-vf', 'scale=400:300']);
  return photos;
}

async function main() {
  const started = Date.now();
  await rm(screens_folder, { recursive: true, force: true });
  await mkdir(screens_folder, { recursive: true });
  const root = await realpath(await mkdtemp(join(tmpdir(), 'brenza-webkit-')));
  const environment = { ...process.env, HOME: join(root, 'home'), XDG_DATA_HOME: join(root, 'data') };
  /** @type {{ name: string, problems: string[] }[]} */
  const results = [];
  const stops = [];
  try {
    const devhost = /** @type {any} */ (await start_devhost(environment));
    stops.push(devhost.stop);
    const driver = await start_driver();
    stops.push(driver.stop);
    const session = await Session.open(driver.base);
    stops.push(() => session.close().catch(() => {}));
    const context = { library: '' };
    const axe_source = await readFile(join(ui_folder, 'node_modules', 'axe-core', 'axe.min.js'), 'utf8');

    await session.go(devhost.main);

    /** Reloads the page with these preferences and axe in it. @param {'dark' | 'light'} theme */
    const load = async (theme) => {
      await session.run(
        `localStorage.setItem('brenza.preferences.v1', JSON.stringify(Object.assign(
           JSON.parse(localStorage.getItem('brenza.preferences.v1') || '{}'), { theme: arguments[0], motion: 'reduced' })));`,
        [theme],
      );
      await session.refresh();
      if (!(await session.run_async(wait_for("document.querySelector('h1')")))) throw new Error('the page did not open');
      await session.run(`${axe_source}\nreturn true;`);
    };

    /** One check of one screen in a window of this size. @param {Screen} screen @param {readonly [number, number]} size
     *  @param {string} theme */
    const check = async (screen, [width, height], theme) => {
      const name = `${screen.name}-${width}x${height}-${theme}`;
      /** @type {string[]} */
      let problems = [];
      try {
        // Opened in a window of another size, then the window is brought to the size of the check.
        if (screen.opened_at) await session.set_viewport(...screen.opened_at);
        await session.run(screen.open);
        await session.run_async(drawn_script);
        if (!(await session.run_async(wait_for(heading_shown(screen.heading))))) problems.push(`heading "${screen.heading}" not shown`);
        if (screen.ready) await session.run(screen.ready);
        if (screen.shown && !(await session.run_async(wait_for(screen.shown)))) problems.push(`not shown: ${screen.shown}`);
        if (screen.opened_at) await session.set_viewport(width, height);
        // A table of cases runs whole at the first size and theme; at the others, what it shows is looked at.
        const whole = width === sizes[0][0] && height === sizes[0][1] && theme === themes[0];
        if (screen.keyboard) problems = problems.concat(await screen.keyboard({ session, devhost, library: context.library, whole }));
        await session.run_async(settled_script);
        problems = problems.concat(await session.run_async(inspect_script, [screen.heading, screen.area ?? 'main']));
        if (screen.verify) problems = problems.concat(await session.run(screen.verify));
        await writeFile(join(screens_folder, `${name}.png`), await session.screenshot());
      } catch (error) {
        problems.push(String(error instanceof Error ? error.message : error));
      }
      results.push({ name, problems });
      console.log(`${problems.length === 0 ? '  ✓' : '  ✘'} ${name}${problems.map((p) => `\n      ${p}`).join('')}`);
    };

    /** Every screen of the list at both sizes in both themes. @param {Screen[]} list */
    const every = async (/** @type {Screen[]} */ all) => {
      const list = all.filter((screen) => only.test(screen.name));
      if (list.length === 0) return;
      for (const [width, height] of sizes) {
        await session.set_viewport(width, height);
        for (const theme of themes) {
          await load(theme);
          for (const screen of list) await check(screen, [width, height], theme);
        }
      }
    };

    // Before consent: the terms screen.
    await every([{ name: 'terms', heading: 'Términos de uso', open: 'return true;', area: '.license-card' }]);
    // Accepted from the keyboard: the focus waits on the terms while the host answers, then is on the heading
    // of the main page, and Tab goes on in it.
    if (only.test('terms-accepted')) {
      await session.set_viewport(1280, 800);
      await load('dark');
      /** @type {string[]} */
      let problems = [];
      await session.run("document.querySelector('.license-form input[type=checkbox]').click();");
      await focus_on(session, button_named('Aceptar y continuar'));
      await session.run(hold_command('accept_terms'));
      await session.run(watch_focus);
      await session.press([keys.enter]);
      if (!(await session.run_async(wait_for('window.brenza_held')))) problems.push('the terms were not accepted');
      else problems = problems.concat(await landed(session, 'while the terms are being accepted', "document.querySelector('.license-card')"));
      await session.run('window.brenza_release?.();');
      if (!(await session.run_async(wait_for(heading_shown('Inicio'))))) problems.push('the main page did not open');
      else {
        problems = problems.concat(await landed(session, 'after the terms', "document.querySelector('main h1')"));
        problems = problems.concat(await never_on_body(session, 'while the terms were accepted'));
        if (problems.length === 0) problems = problems.concat(await next_tab(session, 'after the terms'));
      }
      await writeFile(join(screens_folder, 'terms-accepted-1280x800-dark.png'), await session.screenshot());
      results.push({ name: 'terms-accepted', problems });
      console.log(`${problems.length === 0 ? '  ✓' : '  ✘'} terms-accepted${problems.map((p) => `\n      ${p}`).join('')}`);
    }
    await devhost.post('/ipc/accept_terms', {});
    await every(pages);
    // Long paths in the chosen locations, before any analysis.
    const long_folders = await make_long_paths(join(root, 'largas'));
    const long_paths = long_path_screens({ go, wait_for, measures }, long_folders);
    await every(long_paths.setup);
    // Names that give a line no place to break, in the setup before any analysis.
    const held_folders = await make_held_out(join(root, 'sin-separadores'));
    const held = held_out_screens({ go, wait_for, measures, keys, close_dialogs, focus_on, focused_script, next_tab }, held_folders);
    await every(held.setup);
    // A tree opened twenty levels deep; after the analyses, the restore dialog and a long list of incidents.
    const levels = level_screens({ go, wait_for, measures, keys, close_dialogs, focus_on, focused_script }, await make_levels(join(root, 'niveles')));
    await every(levels.setup);
    // A 255-character folder name in the setup's tree, and a chain of thirty empty folders opened.
    const deep_folders = await make_deep_folders(join(root, 'profundas'));
    const deep = deep_folder_screens({ go, wait_for, measures, keys, close_dialogs, focus_on, focused_script, next_tab }, deep_folders);
    await every(deep.setup);

    // An exact analysis, then its results.
    /** An analysis of `folder` started from the setup of the page `section` (through "Nuevo análisis" when
     *  the page shows the results of another), until it has finished and `ready` (an expression) holds.
     *  @param {string} section @param {string} folder */
    const analyse = async (section, folder, { ready = 'true', again = false } = {}) => {
      await session.set_viewport(1280, 800);
      await load('dark');
      await session.run(go(section));
      await devhost.post('/test/picker', [folder]);
      return session.run_async(`
      const done = arguments[arguments.length - 1];
      const button = (text) => [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === text && !b.disabled);
      const deadline = Date.now() + ${analysis_ms};
      const steps = [...(arguments[0] ? ['Nuevo análisis'] : []), 'Añadir carpetas', 'Revisar selección', 'Iniciar análisis'];
      const next = () => {
        if (Date.now() > deadline) return done(false);
        if (steps.length > 0) {
          // A section that shows no results yet opens on its setup.
          if (steps[0] === 'Nuevo análisis' && button('Añadir carpetas')) steps.shift();
          // The chooser answers after its click: with an earlier analysis's folders the review could open before
          // this folder is listed, and search only those.
          const listed = steps[0] !== 'Revisar selección' ||
            [...document.querySelectorAll('ul.locations button')].some((b) => b.getAttribute('aria-label') === 'Quitar ' + arguments[1]);
          const found = listed && button(steps[0]);
          if (found) { found.click(); steps.shift(); }
          else if (steps.length === 3) button('Nuevo análisis')?.click();
          return setTimeout(next, 100);
        }
        const heading = [...document.querySelectorAll('.scan-status h2')].some((h) => h.textContent.includes('Análisis completado'));
        // Analysed again, the results shown must be of this folder, not those of the analysis before.
        const ours = !arguments[0] || [...document.querySelectorAll('[data-row]')].some((r) => r.dataset.row.startsWith(arguments[1] + '/'));
        if (heading && ours && (${ready})) done(true); else setTimeout(next, 100);
      };
      next();`, [again, folder]);
    };

    // An exact analysis, then its results; a photo analysis, then its comparison.
    const library = await make_library(root);
    context.library = library;
    // Over its results, the buttons that take their own state away, and a move refused as its dialog closes.
    // Busy dialogs closed by the browser as the host's answer arrives: the move, the pair comparison, the restore.
    const closings = closing_screens({ go, wait_for, keys, close_dialogs, focus_on, focused_script });
    const new_analysis = [
      ...new_analysis_screens({ go, wait_for, keys, close_dialogs, focus_on, focused_script, next_tab }),
      ...move_refusal_screens({ go, wait_for, keys, close_dialogs, focus_on, focused_script }),
      ...closings.exact,
    ];
    if (![...after_scan, ...new_analysis].some((screen) => only.test(screen.name))) {
      // Nothing of the exact results is checked in this run.
    } else if (!(await analyse('Buscar duplicados', library))) {
      results.push({ name: 'exact analysis', problems: ['the analysis did not finish'] });
    } else {
      await every(after_scan);
      await every(new_analysis);
    }
    const photo_screens = [...after_photos, ...closings.photos];
    if (!photo_screens.some((screen) => only.test(screen.name))) {
      // Nothing of the photo comparison is checked in this run.
    } else if (!(await analyse('Fotos similares', await make_photos(root)))) {
      results.push({ name: 'photo analysis', problems: ['the analysis did not finish'] });
    } else await every(photo_screens);
    // A new exact analysis whose rows the actions take away. The quarantine refuses a RAM disk's files.
    const action_screens = [...after_actions, ...closings.quarantine];
    if (!action_screens.some((screen) => only.test(screen.name))) {
      // Nothing of the actions is checked in this run.
    } else if ((await statfs(root)).type === 0x01021994) {
      console.log('  - the actions are not checked: the temporary folder is a RAM disk');
    } else if (!(await analyse('Buscar duplicados', await make_actions_library(root), { again: true }))) {
      results.push({ name: 'actions analysis', problems: ['the analysis did not finish'] });
    } else await every(action_screens);
    // The notices under long names: moves from an exact analysis and restores, then moves from photo pairs.
    const long_name_shown = (/** @type {string} */ selector) =>
      `[...document.querySelectorAll(${JSON.stringify(selector)})].some((e) => e.textContent.includes('Informe_trimestral') || e.textContent.includes('AtardecerEnLaPlaya'))`;
    if (![...long_paths.exact, ...long_paths.quarantine].some((screen) => only.test(screen.name))) {
      // Nothing of the notices after an exact analysis is checked in this run.
    } else if (!(await analyse('Buscar duplicados', long_folders.exact, { ready: long_name_shown('.result-file') }))) {
      results.push({ name: 'exact analysis of long names', problems: ['the analysis did not finish'] });
    } else {
      await every(long_paths.exact);
      await every(long_paths.quarantine);
    }
    if (!long_paths.pairs.some((screen) => only.test(screen.name))) {
      // Nothing of the notices of the photo pairs is checked in this run.
    } else if (!(await analyse('Fotos similares', long_folders.photos, { ready: long_name_shown('.pair-card') }))) {
      results.push({ name: 'photo analysis of long names', problems: ['the analysis did not finish'] });
    } else await every(long_paths.pairs);
    // The same names in the results, their dialogs and the quarantine; then the progress of a slow analysis.
    if (![...held.exact, ...held.quarantine].some((screen) => only.test(screen.name))) {
      // Nothing of the held-out names after an analysis is checked in this run.
    } else if ((await statfs(root)).type === 0x01021994) {
      console.log('  - the held-out names are not checked after an analysis: the temporary folder is a RAM disk');
    } else if (!(await analyse('Buscar duplicados', held_folders.copies, { again: true, ready: "document.querySelectorAll('.exact-results .result-file').length >= 12" }))) {
      results.push({ name: 'exact analysis of held-out names', problems: ['the analysis did not finish'] });
    } else {
      await every(held.exact);
      const problems = await held.move_deep_copies(session);
      results.push({ name: 'held-out-moves', problems });
      console.log(`${problems.length === 0 ? '  ✓' : '  ✘'} held-out-moves${problems.map((p) => `\n      ${p}`).join('')}`);
      await every(held.quarantine);
    }
    await every(held.progress);
    // An analysis started while the host is slow to answer, then left to end by itself after a pause: once,
    // at the usual size; then its progress with an incident, at both sizes in both themes.
    if (only.test('focus-start-and-end')) {
      await session.set_viewport(1280, 800);
      await load('dark');
      const problems = await deep.start_and_end(session, devhost);
      await writeFile(join(screens_folder, 'focus-start-and-end-1280x800-dark.png'), await session.screenshot());
      results.push({ name: 'focus-start-and-end', problems });
      console.log(`${problems.length === 0 ? '  ✓' : '  ✘'} focus-start-and-end${problems.map((p) => `\n      ${p}`).join('')}`);
      await every(deep.progress);
    }
    await levels.after_analyses({ every, only, analyse, devhost, results });
  } catch (error) {
    results.push({ name: 'WebKitGTK pass', problems: [String(error instanceof Error ? error.stack : error)] });
    console.log(`  ✘ ${String(error instanceof Error ? error.stack : error)}`);
  } finally {
    for (const stop of stops.reverse()) await stop();
    await rm(root, { recursive: true, force: true });
  }

  const failed = results.filter((r) => r.problems.length > 0).length;
  const passed = results.length - failed;
  const report = process.env.BRENZA_WEBKIT_JSON;
  if (report) await writeFile(report, JSON.stringify({ numPassedTests: passed, numFailedTests: failed }));
  console.log(`WebKitGTK: ${passed} passed, ${failed} failed in ${Math.round((Date.now() - started) / 1000)} s; screenshots in ${screens_folder}`);
  process.exitCode = failed > 0 ? 1 : 0;
}

await main();
