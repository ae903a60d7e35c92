// The progress's list of incidents, longer than its box: a photo analysis of pictures that cannot be read
// lists one incident for each. The list is reached with Tab, named, and scrolled from the keyboard; axe finds
// nothing at both sizes in both themes.
import { mkdir, mkdtemp, realpath, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { expect, test } from './devhost';
import { expect_accessible, incidents, open_main_page, scan_from_setup, shoot } from './journey';

/** Twenty-four files named as photos that hold no picture, under long names. */
async function make_broken_photos(root: string): Promise<string> {
  const folder = join(root, 'Fotos de la tarjeta de memoria que se estropeó en el viaje');
  await mkdir(folder);
  for (let i = 1; i <= 24; i += 1) {
    const name = `Recuerdo_del_viaje_por_la_costa_con_la_familia_${String(i).padStart(2, '0')}.jpg`;
    await writeFile(join(folder, name), Buffer.alloc(4096, `no es una imagen ${i} `));
  }
  return folder;
}

test('the incidents of an analysis, more than their box holds, are reached and scrolled from the keyboard', async ({ page, workspace }) => {
  test.setTimeout(300_000);
  const root = await realpath(await mkdtemp(join(tmpdir(), 'brenza-incidencias-')));
  try {
    const folder = await make_broken_photos(root);
    const devhost = await workspace.start();
    await open_main_page(page, devhost);
    await scan_from_setup(page, devhost, folder, 'Fotos similares');
    const panel = page.locator('.scan-status');
    const details = panel.locator('details.errors');
    await details.locator('summary').click();
    expect((await incidents(page)).length).toBeGreaterThanOrEqual(20);

    for (const [width, height] of [[1280, 800], [780, 540]] as const) {
      await page.setViewportSize({ width, height });
      for (const scheme of ['dark', 'light'] as const) {
        await page.emulateMedia({ colorScheme: scheme });
        const where = `at ${width}×${height}, ${scheme}`;
        await details.locator('ul').scrollIntoViewIfNeeded();
        await shoot(page, `incident-list-${width}x${height}-${scheme}`);
        await expect_accessible(page, where);
      }
    }
    await page.emulateMedia({ colorScheme: 'dark' });

    // From the summary, Tab goes to the list, which is named and scrolls with the keys.
    const list = details.getByRole('region', { name: 'Incidencias' });
    expect(await list.evaluate((e) => e.scrollHeight > e.clientHeight + 1), 'the list scrolls').toBe(true);
    await details.locator('summary').focus();
    await page.keyboard.press('Tab');
    await expect(list).toBeFocused();
    await page.keyboard.press('End');
    await expect.poll(() => list.evaluate((e) => e.scrollTop), { message: 'the list scrolled with End' }).toBeGreaterThan(0);
    await expect(list.getByRole('listitem').last()).toBeInViewport();
    await shoot(page, 'incident-list-focused-780x540-dark');
    await expect_accessible(page, 'the list focused and scrolled');
  } finally {
    await rm(root, { recursive: true, force: true });
  }
});
