// Long paths and long file names where the pages print them outside the result lists: the chosen
// locations of the analysis setup and of "Archivos grandes", that tool's rows, and the notices after a
// move to the quarantine (exact results, photo pairs) and after a restore. At 1280 × 800 and at 780 × 540,
// in both themes: nothing scrolls sideways, every control stays in the window and in its list, and each
// path is shown whole, broken only after its separators.
import { execFileSync } from 'node:child_process';
import { mkdir, mkdtemp, realpath, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Locator, Page } from '@playwright/test';
import { allow, analysis_ms, file_action_ms } from './bounds';
import { box_of, overlaps, path_breaks_well, sideways_overflow, text_layout, within_sideways } from './boxes';
import { expect, test } from './devhost';
import { held_out, held_out_photos, make_held_out } from './held-out-names';
import { expect_accessible, hook, open_main_page, scan_from_setup, shoot, skip_on_ram_disk, themes, folder_box } from './journey';

const sizes = [[1280, 800], [780, 540]] as const;

/** A folder path of well over 95 characters under `root`: one name with spaces, one with underscores. */
const long_folder = (root: string) =>
  join(root, 'Documentos compartidos de la oficina central', 'Facturas_y_contratos_del_ejercicio_anterior_revisados');
/** A file name of 120 characters and more with no space, broken only by its own separators. */
const long_name =
  'Informe_trimestral_de_ventas_y_devoluciones_de_la_delegacion_de_Andalucia_oriental_con_los_anexos_de_los_proveedores_2024.pdf';
/** A name of 120 characters and more with no separator at all but its extension's dot. */
const unbroken_name = 'AtardecerEnLaPlayaDeLaCaletaConLosNinosYLosAbuelosDespuesDeLaComidaFamiliarDelDomingoEnLaAlamedaApodacaDeCadizPrimeraParte.jpg';

/** How a failure names a control: its label, or its text. Read only once a check has failed. */
const label_of = async (control: Locator): Promise<string> => (await control.getAttribute('aria-label')) ?? (await control.innerText());

/** `control` whole (or but for `ratio`) in the window; a failure names it. */
async function whole_in_view(control: Locator, where: string, ratio: number): Promise<void> {
  try {
    await expect(control).toBeInViewport({ ratio });
  } catch (error) {
    throw new Error(`${where}: ${await label_of(control)}: ${(error as Error).message}`);
  }
}

/** What every state must keep: `main` and the document do not scroll sideways, each of `controls` is
 *  whole in the window once scrolled to, and inside `list` when it belongs to one. */
async function in_view(page: Page, where: string, controls: Locator[], list?: Locator): Promise<void> {
  const main = page.locator('main');
  const main_overflow = await sideways_overflow(main);
  if (main_overflow !== 0) {
    // What sticks out, for the report.
    const past = await main.evaluate((node) => {
      const edge = node.getBoundingClientRect().right;
      const name = (e: Element) => e.tagName.toLowerCase() + (typeof e.className === 'string' && e.className ? '.' + e.className.trim().split(/\s+/).join('.') : '');
      return Array.from(node.querySelectorAll('*'))
        .filter((e) => e.getBoundingClientRect().right > edge + 1 && !Array.from(e.children).some((c) => c.getBoundingClientRect().right > edge + 1))
        .slice(0, 4)
        .map((e) => `${name(e.parentElement!)} > ${name(e)}`);
    });
    const wide = await main.evaluate((node) => {
      const width = node.clientWidth;
      const name = (e: Element) => e.tagName.toLowerCase() + (typeof e.className === 'string' && e.className ? '.' + e.className.trim().split(/\s+/).join('.') : '');
      return Array.from(node.querySelectorAll('*'))
        .filter((e) => e.getBoundingClientRect().width > width && !Array.from(e.children).some((c) => c.getBoundingClientRect().width > width))
        .slice(0, 6)
        .map((e) => `${name(e.parentElement!)} > ${name(e)} ${Math.round(e.getBoundingClientRect().width)}`);
    });
    expect(main_overflow, `${where}: main scrolls sideways (${past.join(', ')}) [${wide.join(', ')}]`).toBe(0);
  }
  expect(await sideways_overflow(page.locator('html')), `${where}: the window scrolls sideways`).toBe(0);
  if (list) expect(await sideways_overflow(list), `${where}: the list scrolls sideways`).toBe(0);
  const edges = await box_of(main);
  for (const control of controls) {
    await control.scrollIntoViewIfNeeded();
    await whole_in_view(control, where, 1);
    const own = await box_of(control);
    expect(within_sideways(own, edges), `${where}: ${JSON.stringify(own)} outside main ${JSON.stringify(edges)}`).toBe(true);
    if (list) expect(within_sideways(own, await box_of(list)), `${where}: a control outside its list`).toBe(true);
  }
}

/** A path or a name shown whole: nothing of it clipped by its box, every line inside `frame`, and its lines
 *  broken only after its separators. */
async function readable(element: Locator, frame: Locator, where: string, judge = path_breaks_well): Promise<void> {
  await element.scrollIntoViewIfNeeded();
  const { clipped, lines, text, breaks } = await text_layout(element);
  if (clipped) expect(clipped, `${where}: ${await element.innerText()} is cut`).toBe(false);
  const outer = await box_of(frame);
  for (const line of lines) expect(within_sideways(line, outer), `${where}: a line outside its box`).toBe(true);
  expect(judge(text, breaks), where).toEqual([]);
}

/** For a sentence that holds a path or a name: every line ends after a space or a separator, except inside
 *  `whole`, a name with no separator that is wider than its line. */
const sentence_breaks = (whole?: string) => (text: string, breaks: number[]): string[] => {
  const from = whole ? text.indexOf(whole) : -1;
  return breaks
    .filter((at) => !'/\\_-. '.includes(text[at - 1]!) && !(from >= 0 && at > from && at < from + whole!.length))
    .map((at) => `breaks inside a word: ${text.slice(0, at)}|${text.slice(at)}`);
};

/** Each size, each theme: the checks, then the screenshots and axe (by `themes`). */
async function every_size(page: Page, name: string, check: (where: string) => Promise<void>): Promise<void> {
  for (const [width, height] of sizes) {
    await page.setViewportSize({ width, height });
    await check(`${name} at ${width}×${height}`);
    await themes(page, `${name}-${width}x${height}`);
    // The checks hold in the light theme too (the themes differ in colours only, but are measured).
    await page.emulateMedia({ colorScheme: 'light' });
    await check(`${name} at ${width}×${height}, light`);
    await page.emulateMedia({ colorScheme: 'dark' });
  }
}

test('long locations in the analysis setup and in "Archivos grandes", and the large files under long paths', async ({ page, workspace }) => {
  test.setTimeout(300_000);
  const tree = await realpath(await mkdtemp(join(tmpdir(), 'brenza-rutas-')));
  try {
    const deep = long_folder(tree);
    const short = [join(tree, 'fotos'), join(tree, 'casa')];
    for (const folder of [deep, join(deep, 'Copias del portátil de la oficina'), ...short]) await mkdir(folder, { recursive: true });
    expect(deep.length).toBeGreaterThanOrEqual(95);
    await writeFile(join(deep, long_name), Buffer.alloc(3000, 1));
    await writeFile(join(deep, 'Copias del portátil de la oficina', long_name), Buffer.alloc(2000, 2));
    await writeFile(join(deep, unbroken_name), Buffer.alloc(1000, 3));
    await writeFile(join(short[0]!, 'nota.txt'), 'nota');
    const devhost = await workspace.start();
    await open_main_page(page, devhost);

    // The analysis setup: the long location and two short ones.
    await page.getByRole('button', { name: 'Preparar análisis' }).click();
    await hook(devhost, 'picker', [deep, ...short]);
    await page.getByRole('button', { name: 'Añadir carpetas' }).click();
    const setup_list = page.getByRole('list', { name: 'Ubicaciones seleccionadas' });
    await expect(setup_list.getByRole('listitem')).toHaveCount(3);
    const removes = (list: Locator) => [deep, ...short].map((path) => list.getByRole('button', { name: `Quitar ${path}`, exact: true }));
    await every_size(page, 'long-locations-setup', async (where) => {
      await in_view(page, where, removes(setup_list), setup_list);
      await readable(setup_list.locator('.location-path').first(), setup_list, `${where}, the long location`);
    });

    // "Archivos grandes": the same list, the name filter and the action stay in the window.
    const nav = page.getByRole('navigation', { name: 'Secciones' });
    await page.setViewportSize({ width: 1280, height: 800 });
    await nav.getByRole('button', { name: 'Archivos grandes' }).click();
    await hook(devhost, 'picker', [deep, ...short]);
    await page.getByRole('button', { name: 'Añadir carpetas' }).click();
    const tool_list = page.getByRole('list', { name: 'Ubicaciones de la herramienta' });
    await expect(tool_list.getByRole('listitem')).toHaveCount(3);
    await page.getByLabel('Tamaño mínimo (MiB)').fill('0');
    const action = page.getByRole('button', { name: 'Buscar archivos grandes' });
    const controls = () => [...removes(tool_list), page.getByLabel('Nombre contiene'), action];
    await every_size(page, 'long-locations-large', async (where) => {
      await in_view(page, where, removes(tool_list), tool_list);
      await in_view(page, where, controls().slice(-2));
      await readable(tool_list.locator('.location-path').first(), tool_list, `${where}, the long location`);
    });

    // Its report: each row's name and folder whole, its button in the window.
    await action.click();
    await expect(page.getByRole('heading', { name: 'Archivos encontrados' })).toBeVisible();
    const rows = page.locator('.file-row');
    await expect(rows).toHaveCount(4);
    await every_size(page, 'long-paths-large-report', async (where) => {
      await in_view(page, where, [...controls().slice(-2), ...(await rows.getByRole('button').all())]);
      for (const row of await rows.all()) {
        // A name with no separator is broken inside only when it is wider than its row.
        const name = row.locator('.file-row__text > :first-child');
        const unbroken = (await name.innerText()) === unbroken_name;
        await readable(name, row, `${where}, a name`, unbroken ? sentence_breaks(unbroken_name) : path_breaks_well);
        await readable(row.locator('.file-row__text small'), row, `${where}, a folder`);
      }
      // The folder filter of the report names the chosen folder whole.
      const tree = page.getByRole('list', { name: 'Árbol de carpetas' });
      const chosen = tree.locator('.tree-label').filter({ hasText: deep }).locator(':scope > :first-child');
      await readable(chosen, tree, `${where}, the chosen folder in the filter`);
    });
  } finally {
    await rm(tree, { recursive: true, force: true });
  }
});

/** The notice `notice` in its page: whole in `main`, the page's `controls` in the window. */
async function notice_in_view(page: Page, name: string, notice: Locator, controls: () => Locator[], whole?: string): Promise<void> {
  await every_size(page, name, async (where) => {
    await in_view(page, where, controls());
    await notice.scrollIntoViewIfNeeded();
    await readable(notice, page.locator('main'), `${where}, the notice`, sentence_breaks(whole));
  });
}

test('a long name in the notices of a move from the exact results and of a restore', async ({ page, workspace }) => {
  await skip_on_ram_disk();
  test.setTimeout(300_000);
  const tree = await realpath(await mkdtemp(join(tmpdir(), 'brenza-rutas-')));
  try {
    const deep = long_folder(tree);
    for (const folder of ['a', 'b']) await mkdir(join(deep, folder), { recursive: true });
    for (const folder of ['a', 'b']) await writeFile(join(deep, folder, long_name), Buffer.alloc(70_000, 4));
    const devhost = await workspace.start();
    await open_main_page(page, devhost);
    await scan_from_setup(page, devhost, deep);

    const results = page.locator('.exact-results');
    await results.locator('.result-file').filter({ hasText: join(deep, 'a') }).getByRole('button', { name: `Mover ${long_name} a cuarentena` }).click();
    const move = page.getByRole('dialog', { name: 'Mover a cuarentena' });
    await move.getByRole('button', { name: 'Mover a cuarentena' }).click();
    await expect(move).toBeHidden();
    const moved = results.getByRole('status').filter({ hasText: `${long_name} se guardó en cuarentena.` });
    await expect(moved).toBeVisible();
    await notice_in_view(page, 'long-name-moved', moved, () => [
      page.getByRole('heading', { level: 1 }),
      results.getByRole('heading', { name: 'Duplicados exactos' }),
      results.getByRole('button', { name: 'Ver grupos' }),
      results.getByRole('button', { name: 'Ver cuarentena' }),
    ]);

    // The quarantine, after the restore: its heading, total and refresh button stay in the window.
    await page.setViewportSize({ width: 1280, height: 800 });
    await results.getByRole('button', { name: 'Ver cuarentena' }).click();
    // The quarantined file's name in its row: whole, broken at its separators.
    const item = page.locator('.quarantine-item');
    await expect(item).toHaveCount(1);
    for (const [width, height] of sizes) {
      await page.setViewportSize({ width, height });
      await readable(item.locator('h3'), item, `the quarantined name at ${width}×${height}`);
    }
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.getByRole('button', { name: `Restaurar ${long_name}` }).click();
    await page.getByRole('dialog', { name: 'Restaurar archivo' }).getByRole('button', { name: 'Confirmar restauración' }).click();
    const restored = page.locator('.quarantine-success');
    await expect(restored).toHaveText(`Archivo restaurado en ${join(deep, 'a', long_name)}.`);
    await notice_in_view(page, 'long-path-restored', restored, () => [
      page.getByRole('heading', { level: 1, name: 'Cuarentena' }),
      page.getByRole('heading', { name: 'La cuarentena está vacía' }),
      page.locator('.quarantine-summary h2'),
      page.getByText('0 B en cuarentena'),
      page.getByRole('button', { name: 'Actualizar cuarentena' }),
    ]);
  } finally {
    await rm(tree, { recursive: true, force: true });
  }
});

test('a long name with no separator in the notice of a move from the photo pairs', async ({ page, workspace }) => {
  await skip_on_ram_disk();
  test.setTimeout(300_000);
  const tree = await realpath(await mkdtemp(join(tmpdir(), 'brenza-rutas-')));
  try {
    const deep = long_folder(tree);
    for (const folder of ['viaje', 'copia']) await mkdir(join(deep, folder), { recursive: true });
    const picture = (out: string, extra: string[]) =>
      execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'smptebars=size=640x480', '-frames:v', '1', ...extra, '-y', out]);
    picture(join(deep, 'viaje', unbroken_name), ['-q:v', '2']);
    picture(join(deep, 'copia', unbroken_name), ['-vf', 'scale=320:240', '-q:v', '8']);
    const devhost = await workspace.start();
    await open_main_page(page, devhost);
    await scan_from_setup(page, devhost, deep, 'Fotos similares');

    const pairs = page.locator('.similar-pairs');
    await pairs.locator('.pair-card').getByRole('button', { name: 'Comparar fotos' }).click();
    const dialog = page.getByRole('dialog', { name: 'Comparar fotos' });
    const big = dialog.locator('.pair-side').filter({ hasText: 'Mayor resolución' });
    await big.getByRole('button', { name: 'Conservar esta foto' }).click();
    await dialog.getByRole('button', { name: 'Revisar envío a cuarentena' }).click();
    await dialog.getByRole('button', { name: 'Mover a cuarentena' }).click();
    await expect(dialog).toHaveCount(0);
    const moved = pairs.getByRole('status').filter({ hasText: `${unbroken_name} se guardó en cuarentena.` });
    await expect(moved).toBeVisible();
    await notice_in_view(page, 'long-name-pair-moved', moved, () => [
      page.getByRole('heading', { level: 1 }),
      pairs.getByRole('heading', { name: 'Parejas para comparar' }),
      pairs.getByRole('button', { name: 'Ver cuarentena' }),
    ], unbroken_name);
  } finally {
    await rm(tree, { recursive: true, force: true });
  }
});

/** A control the user can reach, once scrolled into view: not covered by anything else where it is drawn
 *  (its centre is its own). */
async function not_covered(control: Locator, where: string): Promise<void> {
  const own = await control.evaluate((element) => {
    const rect = element.getBoundingClientRect();
    const top = document.elementFromPoint(rect.left + rect.width / 2, rect.top + rect.height / 2);
    return !!top && (element === top || element.contains(top));
  });
  if (!own) expect(own, `${where}: ${await label_of(control)} is covered`).toBe(true);
}

/** A dialog that fits the window: it does not scroll sideways nor opens scrolled sideways, it lies inside
 *  the window, and each of `controls` is whole in the window and in the dialog once scrolled to. */
async function dialog_in_view(page: Page, dialog: Locator, where: string, controls: Locator[]): Promise<void> {
  const measured = await dialog.evaluate((element) => ({
    scroll: element.scrollWidth - element.clientWidth,
    left: element.scrollLeft,
    inner: Array.from(element.querySelectorAll('*'))
      .filter((e) => e.scrollWidth > e.clientWidth + 1 && ['auto', 'scroll'].includes(getComputedStyle(e).overflowX))
      .map((e) => `${e.className} by ${e.scrollWidth - e.clientWidth}`),
  }));
  expect(measured.left, `${where}: the dialog opens scrolled sideways`).toBe(0);
  expect(measured.scroll, `${where}: the dialog scrolls sideways`).toBeLessThanOrEqual(0);
  expect(measured.inner, `${where}: a part of the dialog scrolls sideways`).toEqual([]);
  const { width } = page.viewportSize()!;
  const frame = await box_of(dialog);
  expect(frame.left >= 0 && frame.right <= width, `${where}: the dialog is outside the window ${JSON.stringify(frame)}`).toBe(true);
  for (const control of controls) {
    await control.scrollIntoViewIfNeeded();
    await whole_in_view(control, where, 1);
    expect(within_sideways(await box_of(control), frame), `${where}: a control outside the dialog`).toBe(true);
    await not_covered(control, where);
  }
}

/** Nothing scrolls sideways, and each control is in the window (but for a fraction of a pixel, which a
 *  list that scrolls may clip of a row taller than itself), inside `main` and not covered by another part
 *  of the page. */
async function in_reach(page: Page, where: string, controls: Locator[]): Promise<void> {
  await in_view(page, where, []);
  const edges = await box_of(page.locator('main'));
  for (const control of controls) {
    await control.scrollIntoViewIfNeeded();
    await whole_in_view(control, where, 0.98);
    expect(within_sideways(await box_of(control), edges), `${where}: a control outside main`).toBe(true);
    await not_covered(control, where);
  }
}

/** For a name or a path with the held-out names: the lines break after a separator, and inside a piece
 *  between separators only where that piece starts a line of its own (it alone is wider than the line).
 *  The mix of scripts breaks where its scripts allow. */
const held_out_breaks = (text: string, breaks: number[]): string[] => {
  const from = text.indexOf(held_out.scripts);
  return breaks
    .filter((at) => !'/\\_-. '.includes(text[at - 1]!) && !(from >= 0 && at > from && at < from + held_out.scripts.length))
    .filter((at) => {
      // The last extension stays with the word before it: its dot is no place to break.
      const extension = text.lastIndexOf('.');
      let start = at;
      while (start > 0 && (!'/\\_-. '.includes(text[start - 1]!) || start - 1 === extension)) start -= 1;
      return start > 0 && !breaks.some((b) => b >= start && b < at);
    })
    .map((at) => `breaks inside a piece that did not start its line: ${text.slice(Math.max(0, at - 30), at)}|${text.slice(at, at + 30)}`);
};

test('held-out names: the setup, its folder tree, the review, "Archivos grandes" and "Carpetas vacías"', async ({ page, workspace }) => {
  test.setTimeout(400_000);
  const root = await realpath(await mkdtemp(join(tmpdir(), 'brenza-nombres-')));
  try {
    const tree = await make_held_out(root);
    const chosen = [tree.wide, tree.deep, tree.empty];
    const devhost = await workspace.start();
    await open_main_page(page, devhost);

    // The setup: the chosen locations beside "Carpetas incluidas", whose tree lists the empty folders.
    await page.getByRole('button', { name: 'Preparar análisis' }).click();
    await hook(devhost, 'picker', chosen);
    await page.getByRole('button', { name: 'Añadir carpetas' }).click();
    const setup_list = page.getByRole('list', { name: 'Ubicaciones seleccionadas' });
    await expect(setup_list.getByRole('listitem')).toHaveCount(3);
    const folder_tree = page.getByRole('list', { name: 'Árbol de carpetas' });
    const branches = [held_out.folder, held_out.unbroken, held_out.separators, held_out.scripts, held_out.levels[0]!].map((name) =>
      folder_box(folder_tree, join(tree.empty, name)),
    );
    await expect(branches[0]!).toBeVisible();
    const removes = (list: Locator) => chosen.map((path) => list.getByRole('button', { name: `Quitar ${path}`, exact: true }));
    const setup_controls = () => [
      page.getByRole('button', { name: 'Añadir carpetas' }),
      ...removes(setup_list),
      ...branches,
      page.getByRole('button', { name: 'Revisar selección' }),
    ];
    await every_size(page, 'held-out-setup', async (where) => {
      await in_reach(page, where, setup_controls());
      expect(await sideways_overflow(setup_list), `${where}: the list scrolls sideways`).toBe(0);
      expect(await sideways_overflow(folder_tree), `${where}: the folder tree scrolls sideways`).toBe(0);
      // The two panels side by side (or one above the other) never overlap.
      const [picker, scope] = [await box_of(page.locator('.location-picker')), await box_of(page.locator('.scope-panel'))];
      expect(overlaps(picker, scope), `${where}: "Carpetas incluidas" over the locations ${JSON.stringify([picker, scope])}`).toBe(false);
      for (const path of await setup_list.locator('.location-path').all()) await readable(path, setup_list, `${where}, a location`, held_out_breaks);
    });

    // The review of the choice.
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.getByRole('button', { name: 'Revisar selección' }).click();
    const review = page.getByRole('dialog', { name: 'Revisar ubicaciones' });
    await expect(review).toBeVisible();
    for (const [width, height] of sizes) {
      await page.setViewportSize({ width, height });
      for (const scheme of ['dark', 'light'] as const) {
        await page.emulateMedia({ colorScheme: scheme });
        const where = `held-out-review at ${width}×${height}, ${scheme}`;
        await dialog_in_view(page, review, where, [review.getByRole('button', { name: 'Cerrar' }), review.getByRole('button', { name: 'Iniciar análisis' })]);
        await shoot(page, `held-out-review-${width}x${height}-${scheme}`);
        await expect_accessible(page, where, true);
      }
    }
    await page.emulateMedia({ colorScheme: 'dark' });
    await page.keyboard.press('Escape');
    await expect(review).toBeHidden();

    // "Archivos grandes": the chosen locations, then the report of the files under the held-out names.
    const nav = page.getByRole('navigation', { name: 'Secciones' });
    await page.setViewportSize({ width: 1280, height: 800 });
    await nav.getByRole('button', { name: 'Archivos grandes' }).click();
    await hook(devhost, 'picker', [tree.wide, tree.deep]);
    await page.getByRole('button', { name: 'Añadir carpetas' }).click();
    const tool_list = page.getByRole('list', { name: 'Ubicaciones de la herramienta' });
    await expect(tool_list.getByRole('listitem')).toHaveCount(2);
    await page.getByLabel('Tamaño mínimo (MiB)').fill('0');
    const search = page.getByRole('button', { name: 'Buscar archivos grandes' });
    await search.click();
    await expect(page.getByRole('heading', { name: 'Archivos encontrados' })).toBeVisible();
    const rows = page.locator('.file-row');
    await expect(rows).toHaveCount(6);
    await every_size(page, 'held-out-large', async (where) => {
      await in_reach(page, where, [...removes(tool_list).slice(0, 2), search, ...(await rows.getByRole('button').all())]);
      for (const row of await rows.all()) {
        await readable(row.locator('.file-row__text > :first-child'), row, `${where}, a name`, held_out_breaks);
        await readable(row.locator('.file-row__text small'), row, `${where}, a folder`, held_out_breaks);
      }
    });

    // "Carpetas vacías": the tree of the empty folders found.
    await page.setViewportSize({ width: 1280, height: 800 });
    await nav.getByRole('button', { name: 'Carpetas vacías' }).click();
    await hook(devhost, 'picker', [tree.empty]);
    await page.getByRole('button', { name: 'Añadir carpetas' }).click();
    await page.getByRole('button', { name: 'Buscar carpetas vacías' }).click();
    const empty_tree = page.getByRole('list', { name: 'Carpetas vacías encontradas' });
    await expect(empty_tree).toBeVisible({ timeout: allow(analysis_ms) });
    await every_size(page, 'held-out-empty', async (where) => {
      await in_reach(page, where, await empty_tree.getByRole('button').all());
      expect(await sideways_overflow(empty_tree), `${where}: the tree scrolls sideways`).toBe(0);
    });
  } finally {
    await rm(root, { recursive: true, force: true });
  }
});

test('held-out names: the exact results, the move and trash dialogs, the quarantine, the restore and the history', async ({ page, workspace }) => {
  await skip_on_ram_disk();
  test.setTimeout(400_000);
  const root = await realpath(await mkdtemp(join(tmpdir(), 'brenza-nombres-')));
  try {
    const tree = await make_held_out(root);
    const names = [held_out.unbroken, held_out.separators, held_out.scripts];
    const devhost = await workspace.start();
    await open_main_page(page, devhost);
    await scan_from_setup(page, devhost, tree.copies);

    // The results: every row's controls in reach.
    const results = page.locator('.exact-results');
    await expect(results.locator('.result-file')).toHaveCount(6);
    await every_size(page, 'held-out-results', async (where) => {
      await in_reach(page, where, [
        ...(await results.locator('.result-file').first().getByRole('button').all()),
        ...(await results.locator('.result-file').last().getByRole('button').all()),
      ]);
      for (const path of await results.locator('.result-file .path-text').all()) {
        await readable(path, results, `${where}, a path`, held_out_breaks);
      }
    });

    // The move dialog, for the quarantine and for the trash, then each name's copy of the deep folder moved.
    const move = page.getByRole('dialog', { name: /^(Mover a cuarentena|Enviar a la Papelera)$/ });
    for (const [index, name] of names.entries()) {
      await page.setViewportSize({ width: 1280, height: 800 });
      const row = results.locator('.result-file').filter({ hasText: tree.deep.slice(-40) }).filter({ has: page.getByRole('button', { name: `Mover ${name} a cuarentena`, exact: true }) });
      await row.getByRole('button', { name: `Mover ${name} a cuarentena`, exact: true }).click();
      await expect(move).toBeVisible();
      const controls = () => [
        move.getByRole('radio', { name: 'Papelera' }),
        move.getByRole('radio', { name: 'Cuarentena de Tarvik Brenza' }),
        move.getByRole('button', { name: 'Cancelar' }),
        move.getByRole('button', { name: /^(Mover a cuarentena|Enviar a la Papelera)$/ }),
      ];
      if (index === 0) {
        for (const destination of ['Papelera', 'Cuarentena de Tarvik Brenza']) {
          await move.getByRole('radio', { name: destination }).check();
          for (const [width, height] of sizes) {
            await page.setViewportSize({ width, height });
            for (const scheme of ['dark', 'light'] as const) {
              await page.emulateMedia({ colorScheme: scheme });
              const where = `held-out-move to ${destination} at ${width}×${height}, ${scheme}`;
              await dialog_in_view(page, move, where, controls());
              await shoot(page, `held-out-move-${destination === 'Papelera' ? 'trash' : 'quarantine'}-${width}x${height}-${scheme}`);
              await expect_accessible(page, where, true);
            }
          }
          await page.emulateMedia({ colorScheme: 'dark' });
        }
      } else {
        await dialog_in_view(page, move, `held-out-move of ${name}`, controls());
      }
      // A file whose kind tells nothing of its use asks for the risk to be acknowledged.
      const risk = move.getByRole('checkbox', { name: 'Entiendo el riesgo y quiero continuar' });
      if ((await risk.count()) > 0) await risk.check();
      await move.getByRole('button', { name: 'Mover a cuarentena' }).click();
      await expect(move).toBeHidden({ timeout: allow(file_action_ms) });
      await expect(results.getByRole('status').filter({ hasText: 'se guardó en cuarentena' })).toBeVisible();
    }
    await every_size(page, 'held-out-moved', async (where) => {
      await in_reach(page, where, [results.getByRole('button', { name: 'Ver grupos' }), results.getByRole('button', { name: 'Ver cuarentena' })]);
      await readable(results.getByRole('status').filter({ hasText: 'se guardó en cuarentena' }), page.locator('main'), `${where}, the notice`, held_out_breaks);
    });

    // The quarantine: every "Restaurar" and "Actualizar cuarentena" in reach.
    await page.setViewportSize({ width: 1280, height: 800 });
    await results.getByRole('button', { name: 'Ver cuarentena' }).click();
    const items = page.locator('.quarantine-item');
    await expect(items).toHaveCount(3);
    const refresh = page.getByRole('button', { name: 'Actualizar cuarentena' });
    await every_size(page, 'held-out-quarantine', async (where) => {
      await in_reach(page, where, [refresh, ...names.map((name) => page.getByRole('button', { name: `Restaurar ${name}`, exact: true }))]);
      for (const item of await items.all()) {
        await readable(item.locator('h3'), item, `${where}, a name`, held_out_breaks);
        for (const path of await item.locator('.path-text').all()) await readable(path, item, `${where}, a path`, held_out_breaks);
      }
    });

    // The restore dialog opens at its start, with its buttons in reach.
    const restore = page.getByRole('dialog', { name: 'Restaurar archivo' });
    for (const [width, height] of sizes) {
      await page.setViewportSize({ width, height });
      await page.getByRole('button', { name: `Restaurar ${held_out.unbroken}`, exact: true }).click();
      await expect(restore).toBeVisible();
      for (const scheme of ['dark', 'light'] as const) {
        await page.emulateMedia({ colorScheme: scheme });
        const where = `held-out-restore at ${width}×${height}, ${scheme}`;
        await dialog_in_view(page, restore, where, [restore.getByRole('button', { name: 'Cancelar' }), restore.getByRole('button', { name: 'Confirmar restauración' })]);
        await shoot(page, `held-out-restore-${width}x${height}-${scheme}`);
        await expect_accessible(page, where, true);
      }
      await page.emulateMedia({ colorScheme: 'dark' });
      await page.keyboard.press('Escape');
      await expect(restore).toBeHidden();
    }
    // Restored: the heading and the notice stay in the window.
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.getByRole('button', { name: `Restaurar ${held_out.unbroken}`, exact: true }).click();
    await restore.getByRole('button', { name: 'Confirmar restauración' }).click();
    const restored = page.locator('.quarantine-success');
    await expect(restored).toBeVisible({ timeout: allow(file_action_ms) });
    await expect(items).toHaveCount(2);
    await every_size(page, 'held-out-restored', async (where) => {
      await in_reach(page, where, [page.getByRole('heading', { level: 1, name: 'Cuarentena' }), page.locator('.quarantine-summary h2'), refresh]);
      await readable(restored, page.locator('main'), `${where}, the notice`, held_out_breaks);
    });

    // The history names the analysed folder.
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.getByRole('navigation', { name: 'Secciones' }).getByRole('button', { name: 'Historial' }).click();
    const record = page.locator('.history-record').first();
    await record.locator('summary').click();
    await expect(record.locator('.history-paths li').first()).toHaveText(tree.copies);
    await every_size(page, 'held-out-history', async (where) => {
      await in_reach(page, where, [record.locator('summary'), page.getByRole('button', { name: 'Actualizar historial' })]);
    });
  } finally {
    await rm(root, { recursive: true, force: true });
  }
});

test('held-out names: the photo pairs and their comparison', async ({ page, workspace }) => {
  await skip_on_ram_disk();
  test.setTimeout(400_000);
  const root = await realpath(await mkdtemp(join(tmpdir(), 'brenza-nombres-')));
  try {
    const tree = await make_held_out(root, [], 0);
    const sources = ['smptebars', 'mandelbrot', 'testsrc2'];
    for (const [at, name] of Object.values(held_out_photos).entries()) {
      const source = `${sources[at]}=size=640x480`;
      execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', source, '-frames:v', '1', '-q:v', '2', '-y', join(tree.wide, name)]);
      execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', source, '-frames:v', '1', '-vf', 'scale=320:240', '-q:v', '8', '-y', join(tree.deep, name)]);
    }
    const devhost = await workspace.start();
    await open_main_page(page, devhost);
    await scan_from_setup(page, devhost, tree.copies, 'Fotos similares');
    const pairs = page.locator('.similar-pairs');
    const cards = pairs.locator('.pair-card');
    await expect(cards).toHaveCount(3);
    await every_size(page, 'held-out-pairs', async (where) => {
      await in_reach(page, where, await cards.getByRole('button').all());
      for (const name of await pairs.locator('.pair-file strong').all()) await readable(name, pairs, `${where}, a name`, held_out_breaks);
    });
    await page.setViewportSize({ width: 1280, height: 800 });
    await cards.first().getByRole('button', { name: /^Comparar fotos/ }).click();
    const dialog = page.getByRole('dialog').filter({ has: page.getByRole('button', { name: 'Cerrar comparación' }) });
    await expect(dialog.locator('img')).toHaveCount(2);
    for (const [width, height] of sizes) {
      await page.setViewportSize({ width, height });
      for (const scheme of ['dark', 'light'] as const) {
        await page.emulateMedia({ colorScheme: scheme });
        const where = `held-out-pair-dialog at ${width}×${height}, ${scheme}`;
        await dialog_in_view(page, dialog, where, [
          dialog.getByRole('button', { name: 'Cerrar comparación' }),
          ...(await dialog.getByRole('button', { name: 'Conservar esta foto' }).all()),
        ]);
        await shoot(page, `held-out-pair-dialog-${width}x${height}-${scheme}`);
        await expect_accessible(page, where, true);
      }
    }
  } finally {
    await rm(root, { recursive: true, force: true });
  }
});
