// The storage tools and the history as a user meets them, through the loopback host: each tool runs on a
// small tree, its report is read, listed folders are opened in the file manager (a stand-in handler for
// folders records what it was given), and the history then lists the analysis and the inspections.
import { execFile } from 'node:child_process';
import { chmod, mkdir, mkdtemp, readFile, realpath, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import type { Page } from '@playwright/test';
import { allow, analysis_ms, page_step_ms } from './bounds';
import { expect, test } from './devhost';
import { accept_terms, expect_accessible, hook, shoot, folder_box } from './journey';

const run = promisify(execFile);

interface Tree {
  root: string;
  large: string;
  empty: string;
  organize: string;
  duplicates: string;
  refused: string;
  remove(): Promise<void>;
}

async function make_tree(): Promise<Tree> {
  const root = await realpath(await mkdtemp(join(tmpdir(), 'brenza-tools-')));
  const large = join(root, 'grandes');
  const empty = join(root, 'vacias');
  const organize = join(root, 'ordenar');
  const duplicates = join(root, 'copias');
  // The program never reads inside a folder of this name (its quarantine).
  const refused = join(root, '.TarvikBrenza-Cuarentena');
  for (const folder of [join(large, 'sub'), join(empty, 'a'), join(empty, 'b', 'c'), organize, duplicates, refused]) {
    await mkdir(folder, { recursive: true });
  }
  await writeFile(join(large, 'video.mkv'), Buffer.alloc(3 * 1024 * 1024, 1));
  await writeFile(join(large, 'sub', 'informe.pdf'), Buffer.alloc(2 * 1024 * 1024, 2));
  await writeFile(join(large, 'LEEME'), Buffer.alloc(1536 * 1024, 3));
  await writeFile(join(large, 'pequeño.txt'), 'poco');
  await writeFile(join(empty, 'nota.txt'), 'no vacía');
  await writeFile(join(organize, 'foto.jpg'), Buffer.alloc(2048, 4));
  await writeFile(join(organize, 'carta.txt'), 'hola');
  const copy = Buffer.alloc(64 * 1024, 9);
  await writeFile(join(duplicates, 'uno.bin'), copy);
  await writeFile(join(duplicates, 'dos.bin'), copy);
  return { root, large, empty, organize, duplicates, refused, remove: () => rm(root, { recursive: true, force: true }) };
}

interface FolderOpener {
  environment: NodeJS.ProcessEnv;
  /** The folder the file manager was last given, once it arrives (GIO hands a local folder over as a
   *  path or as a file URI). */
  opened(): Promise<string>;
  stop(): Promise<void>;
}

/** A private session bus with no file manager on it, and a desktop handler for folders that writes the
 *  URI it receives to a file: the devhost's "open in the file manager" lands there. */
async function folder_opener(): Promise<FolderOpener> {
  const dir = await mkdtemp(join(tmpdir(), 'brenza-opener-'));
  await mkdir(join(dir, 'share', 'applications'), { recursive: true });
  await mkdir(join(dir, 'config'), { recursive: true });
  const record = join(dir, 'abierto');
  const script = join(dir, 'registrar.sh');
  await writeFile(script, `#!/bin/sh\nprintf '%s' "$1" > '${record}.tmp' && mv '${record}.tmp' '${record}'\n`);
  await chmod(script, 0o755);
  await writeFile(
    join(dir, 'share', 'applications', 'gestor-prueba.desktop'),
    `[Desktop Entry]\nType=Application\nName=Gestor de prueba\nExec=${script} %u\nMimeType=inode/directory;\n`,
  );
  await writeFile(join(dir, 'config', 'mimeapps.list'), '[Default Applications]\ninode/directory=gestor-prueba.desktop\n');
  const { stdout } = await run('dbus-daemon', [
    '--session', `--address=unix:tmpdir=${dir}`, '--fork', '--print-address=1', '--print-pid=1',
  ]);
  const [address = '', pid = ''] = stdout.trim().split('\n');
  return {
    environment: {
      DBUS_SESSION_BUS_ADDRESS: address,
      XDG_DATA_DIRS: join(dir, 'share'),
      XDG_CONFIG_HOME: join(dir, 'config'),
      XDG_CONFIG_DIRS: join(dir, 'config'),
    },
    opened: async () => {
      let text = '';
      await expect
        .poll(async () => (text = await readFile(record, 'utf8').catch(() => '')), { timeout: allow(page_step_ms) })
        .not.toBe('');
      await rm(record, { force: true });
      return text.startsWith('file://') ? fileURLToPath(text) : text;
    },
    stop: async () => {
      if (Number(pid) > 0) process.kill(Number(pid), 'SIGTERM');
      await rm(dir, { recursive: true, force: true });
    },
  };
}


async function both_themes(page: Page, name: string, where: string): Promise<void> {
  for (const scheme of ['dark', 'light'] as const) {
    await page.emulateMedia({ colorScheme: scheme });
    await shoot(page, `${name}-${scheme}`, true);
    await expect_accessible(page, `${where}, ${scheme}`);
  }
}

test('the three storage tools report on a tree and open its folders in the file manager', async ({ page, workspace }) => {
  test.setTimeout(240_000);
  const tree = await make_tree();
  const opener = await folder_opener();
  try {
    const devhost = await workspace.start({ environment: opener.environment });
    await accept_terms(devhost);
    await page.setViewportSize({ width: 1230, height: 825 });
    await page.goto(devhost.pages.main);
    const nav = page.getByRole('navigation', { name: 'Secciones' });

    // Largest files: 1 MiB and up, with subfolders.
    await nav.getByRole('button', { name: 'Archivos grandes' }).click();
    await expect(page.getByRole('button', { name: 'Buscar archivos grandes' })).toBeDisabled();
    const whole_disk = page.getByText('Buscar en un disco completo');
    if (await whole_disk.count()) {
      await whole_disk.click();
      await expect_accessible(page, 'large files with the drives open');
      await whole_disk.click();
    }

    await hook(devhost, 'picker', [tree.large]);
    await page.getByRole('button', { name: 'Añadir carpetas' }).click();
    await hook(devhost, 'picker', [tree.large]);
    await page.getByRole('button', { name: 'Añadir carpetas' }).click();
    const locations = page.getByRole('list', { name: 'Ubicaciones de la herramienta' });
    await expect(locations.getByRole('listitem')).toHaveCount(1);
    await page.getByLabel('Tamaño mínimo (MiB)').fill('-1');
    await page.getByRole('button', { name: 'Buscar archivos grandes' }).click();
    await expect(page.getByRole('alert')).toHaveText('Introduce un tamaño válido.');
    await page.getByLabel('Tamaño mínimo (MiB)').fill('1');
    await page.getByRole('button', { name: 'Buscar archivos grandes' }).click();
    await expect(page.getByRole('heading', { name: 'Archivos encontrados' })).toBeVisible();
    await expect(page.getByText('3 archivos · 6,5 MiB · 4 archivos revisados · 2 carpetas revisadas')).toBeVisible();
    const rows = page.locator('.file-row strong:first-child');
    await expect(rows).toHaveText(['video.mkv', 'informe.pdf', 'LEEME']);
    await page.getByLabel('Agrupar por').selectOption('extension');
    await expect(page.locator('.file-group__key')).toHaveText(['.mkv', '.pdf', 'Sin extensión']);
    await page.getByText('Distribución por tipo de los archivos mostrados').click();
    await expect(page.getByRole('meter', { name: 'Vídeos' })).toBeVisible();
    await both_themes(page, 'large-files', 'large files report');

    // The folder filter hides a branch; the whole root hides everything.
    const filter = page.getByRole('list', { name: 'Árbol de carpetas' });
    await folder_box(filter, join(tree.large, 'sub')).uncheck();
    await expect(page.getByText('2 de 3 archivos visibles')).toBeVisible();
    await folder_box(filter, tree.large).uncheck();
    await expect(page.getByText('Las carpetas seleccionadas no tienen archivos visibles.')).toBeVisible();
    await page.getByRole('button', { name: 'Mostrar todas las carpetas' }).click();
    await expect(page.getByText('3 de 3 archivos visibles')).toBeVisible();

    // Open in the file manager: the folder of a listed file, then a folder that has gone.
    await page.getByRole('button', { name: 'Abrir carpeta de informe.pdf' }).click();
    expect(await opener.opened()).toBe(join(tree.large, 'sub'));
    await expect(page.getByRole('alert')).toHaveCount(0);
    await rm(join(tree.large, 'sub'), { recursive: true });
    await page.getByRole('button', { name: 'Abrir carpeta de informe.pdf' }).click();
    await expect(page.getByRole('alert')).toHaveText('La carpeta no está disponible.');

    // Empty folders: the nested one appears only under its parent; a leaf opens.
    await nav.getByRole('button', { name: 'Carpetas vacías' }).click();
    await expect(page.getByText('Se revisan también las subcarpetas.')).toBeVisible();
    // A search whose only folder is refused says so first, in the singular, rather than "nothing found".
    await hook(devhost, 'picker', [tree.refused]);
    await page.getByRole('button', { name: 'Añadir carpetas' }).click();
    await page.getByRole('button', { name: 'Buscar carpetas vacías' }).click();
    const refusal = page.locator('.tool-report').getByRole('alert');
    await expect(refusal).toContainText('No se pudo revisar la ubicación elegida.');
    await expect(page.getByText('No se encontraron carpetas vacías', { exact: false })).toHaveCount(0);
    await expect(page.getByText('elementos omitidos')).toHaveCount(0);
    await both_themes(page, 'empty-folders-refused', 'empty folders, refused folder');
    await page.setViewportSize({ width: 780, height: 540 });
    await expect(refusal).toBeInViewport();
    await shoot(page, 'empty-folders-refused-narrow');
    await page.setViewportSize({ width: 1230, height: 825 });
    await page.getByRole('button', { name: `Quitar ${tree.refused}` }).click();
    await hook(devhost, 'picker', [tree.empty]);
    await page.getByRole('button', { name: 'Añadir carpetas' }).click();
    await page.getByRole('button', { name: 'Buscar carpetas vacías' }).click();
    await expect(page.getByRole('heading', { name: 'Carpetas y ramas vacías' })).toBeVisible();
    await expect(page.getByText('3 carpetas · 1 archivo revisado · 4 carpetas revisadas')).toBeVisible();
    const empty_tree = page.getByRole('list', { name: 'Carpetas vacías encontradas' });
    await expect(empty_tree.locator(':scope > li')).toHaveCount(2);
    await empty_tree.getByText(join(tree.empty, 'b'), { exact: true }).click();
    await expect(page.getByRole('button', { name: `Abrir ${join(tree.empty, 'b', 'c')}` })).toBeVisible();
    await both_themes(page, 'empty-folders', 'empty folders report');
    await page.getByRole('button', { name: `Abrir ${join(tree.empty, 'a')}` }).click();
    expect(await opener.opened()).toBe(join(tree.empty, 'a'));

    // The organiser: one folder, a plan that changes nothing.
    await nav.getByRole('button', { name: 'Organizador de archivos' }).click();
    await expect(page.getByText('Modo simulación')).toBeVisible();
    await expect(page.getByRole('button', { name: 'Elegir carpeta' })).toBeVisible();
    // Two dropped folders: the organiser keeps the first and says why.
    await hook(devhost, 'drop', { type: 'drop', paths: [tree.empty, tree.large], position: { x: 5, y: 5 } });
    const tool_locations = page.getByRole('list', { name: 'Ubicaciones de la herramienta' });
    await expect(tool_locations.getByRole('listitem')).toHaveText([tree.empty]);
    await expect(page.getByText('Se omitieron elementos que no caben en la selección de esta herramienta.')).toBeVisible();
    await hook(devhost, 'picker', [tree.organize]);
    await page.getByRole('button', { name: 'Cambiar carpeta' }).click();
    await expect(tool_locations.getByRole('listitem')).toHaveText([tree.organize]);
    await expect(page.getByText('Se omitieron elementos que no caben')).toHaveCount(0);
    await page.getByRole('button', { name: 'Generar vista previa' }).click();
    await expect(page.getByRole('heading', { name: 'Cambios propuestos' })).toBeVisible();
    const plan = page.getByRole('list', { name: 'Vista previa de organización' });
    await expect(plan.getByRole('listitem')).toHaveCount(2);
    // Its rows name the files from the chosen folder; the full path is the tooltip.
    await expect(plan.getByText('foto.jpg', { exact: true })).toHaveAttribute('title', join(tree.organize, 'foto.jpg'));
    await expect(plan.getByText(tree.organize)).toHaveCount(0);
    await both_themes(page, 'organizer', 'organiser plan');
    await expect(readFile(join(tree.organize, 'foto.jpg'))).resolves.toHaveLength(2048);

    // The tools keep their locations across page switches; the options start again.
    await nav.getByRole('button', { name: 'Archivos grandes' }).click();
    await expect(locations.getByText(tree.large, { exact: true })).toBeVisible();
    await expect(page.getByLabel('Tamaño mínimo (MiB)')).toHaveValue('100');
    await expect(page.getByRole('heading', { name: 'Archivos encontrados' })).toHaveCount(0);
  } finally {
    await opener.stop();
    await tree.remove();
  }
});

test('the history lists an analysis and an inspection, with their details and the kind filter', async ({ page, workspace }) => {
  test.setTimeout(120_000);
  const tree = await make_tree();
  try {
    const devhost = await workspace.start();
    await accept_terms(devhost);
    await page.setViewportSize({ width: 1230, height: 825 });
    await page.goto(devhost.pages.main);
    const nav = page.getByRole('navigation', { name: 'Secciones' });

    await nav.getByRole('button', { name: 'Historial' }).click();
    await expect(page.getByText('Todavía no hay análisis registrados.')).toBeVisible();

    // A duplicate analysis...
    await nav.getByRole('button', { name: 'Buscar duplicados' }).click();
    await hook(devhost, 'picker', [tree.duplicates]);
    await page.getByRole('button', { name: 'Añadir carpetas' }).click();
    await page.getByRole('button', { name: 'Revisar selección' }).click();
    await page.getByRole('button', { name: 'Iniciar análisis' }).click();
    await expect(page.locator('.scan-status').getByRole('heading', { name: 'Análisis completado' })).toBeVisible({
      timeout: allow(analysis_ms),
    });
    // ...and an inspection, driven from the keyboard.
    await nav.getByRole('button', { name: 'Carpetas vacías' }).click();
    await hook(devhost, 'picker', [tree.empty]);
    await page.getByRole('button', { name: 'Añadir carpetas' }).focus();
    await page.keyboard.press('Enter');
    await expect(page.getByRole('list', { name: 'Ubicaciones de la herramienta' })).toBeVisible();
    await page.getByRole('button', { name: 'Buscar carpetas vacías' }).focus();
    await page.keyboard.press('Enter');
    await expect(page.getByRole('heading', { name: 'Carpetas y ramas vacías' })).toBeVisible();

    await nav.getByRole('button', { name: 'Historial' }).click();
    await expect(page.getByText('Consulta los análisis anteriores y su actividad.')).toBeVisible();
    const records = page.getByRole('list', { name: 'Análisis registrados' }).locator(':scope > li');
    await expect(records).toHaveCount(2);
    await expect(records.nth(0).locator('summary')).toContainText('Carpetas vacías');
    await expect(records.nth(0).locator('summary')).toContainText('Completado');
    await expect(records.nth(1).locator('summary strong')).toHaveText('Duplicados exactos');
    await expect(records.nth(1).locator('time')).toHaveAttribute('datetime', /^\d{4}-\d\d-\d\dT/);

    // Details of the analysis, opened from the keyboard.
    await records.nth(1).locator('summary').focus();
    await page.keyboard.press('Enter');
    const details = records.nth(1);
    await expect(details.getByText('Copias adicionales')).toBeVisible();
    await expect(details.locator('dd').nth(2)).toHaveText('1');
    await expect(details.getByText('Espacio potencial al terminar')).toBeVisible();
    await expect(details.getByText(tree.duplicates, { exact: true })).toBeVisible();
    await records.nth(0).locator('summary').click();
    await expect(records.nth(0).getByText('Carpetas vacías', { exact: true }).last()).toBeVisible();
    await expect(records.nth(0).getByText('Carpetas excluidas')).toHaveCount(0);
    await both_themes(page, 'history', 'history with details');

    await page.getByLabel('Tipo de análisis').selectOption('organize');
    await expect(page.getByText('Aún no hay análisis de este tipo.')).toBeVisible();
    await page.getByLabel('Tipo de análisis').selectOption('exact');
    await expect(records).toHaveCount(1);
    await page.getByRole('button', { name: 'Actualizar historial' }).click();
    await expect(records).toHaveCount(1);
  } finally {
    await tree.remove();
  }
});
