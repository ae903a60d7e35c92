// @ts-check
// The main page in WebKitGTK, the engine the desktop program draws with: every screen against the loopback
// host, in both themes, at the usual and at the smallest window with the sidebar. Each screen must render
// (its heading shown, nothing cut off sideways) and pass axe; a screenshot of each is kept in
// test-results/webkit for a person to look at. Ends with "N passed, N failed"; with BRENZA_WEBKIT_JSON the
// counts are also written there. Without a display it runs itself again under xvfb-run.
//
// Usage: node webkit/pass.mjs   (BRENZA_DEVHOST: the loopback host, default ../build/brenza-devhost)
import { spawn, spawnSync } from 'node:child_process';
import { mkdir, mkdtemp, readFile, realpath, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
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
 * (`ready`), a condition (`shown`, an expression) to wait for after that, and the element (`area`) that
 * must be drawn.
 * @typedef {{ name: string, heading: string, open: string, ready?: string, shown?: string, area?: string }} Screen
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
  { name: 'photos', heading: 'Fotografías similares', open: go('Fotografías similares') },
  { name: 'video', heading: 'Vídeos similares', open: go('Vídeos similares') },
  { name: 'audio', heading: 'Audios similares', open: go('Audios similares') },
  { name: 'quarantine', heading: 'Cuarentena', open: go('Cuarentena') },
  { name: 'large', heading: 'Archivos grandes', open: go('Archivos grandes') },
  { name: 'empty', heading: 'Carpetas vacías', open: go('Carpetas vacías') },
  { name: 'organize', heading: 'Organizador de archivos', open: go('Organizador de archivos') },
  { name: 'history', heading: 'Historial', open: go('Historial') },
  { name: 'settings', heading: 'Configuración', open: go('Configuración') },
];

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
    name: 'compare-dialog',
    heading: 'Buscar duplicados',
    open: go('Buscar duplicados'),
    ready: `const button = [...document.querySelectorAll('main button')].find((b) => b.textContent.trim() === 'Comparar copias');
      if (!button) throw new Error('no comparison button');
      button.click();`,
    shown: `[...document.querySelectorAll('dialog[open] [role=status]')].some((s) => s.textContent.includes('byte a byte'))`,
  },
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

// Waits until the page has settled: fonts loaded, no busy region, no finite animation running.
const settled_script = `
  const done = arguments[arguments.length - 1];
  const deadline = Date.now() + 15000;
  const check = () => {
    const busy = document.querySelector('[aria-busy="true"]');
    const moving = document.getAnimations().some(
      (a) => a.playState === 'running' && a.effect && a.effect.getComputedTiming().iterations !== Infinity);
    if ((!busy && !moving) || Date.now() > deadline) done(true);
    else setTimeout(check, 50);
  };
  document.fonts.ready.then(() => requestAnimationFrame(() => requestAnimationFrame(check)));`;

/** Waits up to 15 s for a condition (an expression) to hold; answers whether it did. */
const wait_for = (/** @type {string} */ condition) => `
  const done = arguments[arguments.length - 1];
  const deadline = Date.now() + 15000;
  const check = () => {
    let found = false;
    try { found = !!(${condition}); } catch {}
    if (found || Date.now() > deadline) done(found);
    else setTimeout(check, 50);
  };
  check();`;
const heading_shown = (/** @type {string} */ heading) =>
  `[...document.querySelectorAll('h1')].some((h) => h.textContent.trim() === ${JSON.stringify(heading)})`;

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
  return library;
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

    /** One check of one screen. @param {Screen} screen @param {string} size @param {string} theme */
    const check = async (screen, size, theme) => {
      const name = `${screen.name}-${size}-${theme}`;
      /** @type {string[]} */
      let problems = [];
      try {
        await session.run(screen.open);
        if (!(await session.run_async(wait_for(heading_shown(screen.heading))))) problems.push(`heading "${screen.heading}" not shown`);
        if (screen.ready) await session.run(screen.ready);
        if (screen.shown && !(await session.run_async(wait_for(screen.shown)))) problems.push(`not shown: ${screen.shown}`);
        await session.run_async(settled_script);
        problems = problems.concat(await session.run_async(inspect_script, [screen.heading, screen.area ?? 'main']));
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
          for (const screen of list) await check(screen, `${width}x${height}`, theme);
        }
      }
    };

    // Before consent: the terms screen.
    await every([{ name: 'terms', heading: 'Términos de uso', open: 'return true;', area: '.license-card' }]);
    await devhost.post('/ipc/accept_terms', {});
    await every(pages);

    // An exact analysis, then its results.
    const library = await make_library(root);
    await session.set_viewport(1280, 800);
    await load('dark');
    await session.run(go('Buscar duplicados'));
    await devhost.post('/test/picker', [library]);
    const finished = await session.run_async(`
      const done = arguments[arguments.length - 1];
      const button = (text) => [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === text && !b.disabled);
      const deadline = Date.now() + 30000;
      const steps = ['Añadir carpetas', 'Revisar selección', 'Iniciar análisis'];
      const next = () => {
        if (Date.now() > deadline) return done(false);
        if (steps.length > 0) {
          const found = button(steps[0]);
          if (found) { found.click(); steps.shift(); }
          return setTimeout(next, 100);
        }
        const heading = [...document.querySelectorAll('.scan-status h2')].some((h) => h.textContent.includes('Análisis completado'));
        if (heading) done(true); else setTimeout(next, 100);
      };
      next();`);
    if (!finished) results.push({ name: 'exact analysis', problems: ['the analysis did not finish'] });
    else await every(after_scan);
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
