import { readdir, readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { consent_record, expect, read_terms, test } from './devhost';


test('consent given on the terms screen is recorded and kept across a restart', async ({ page, workspace }) => {
  const first = await workspace.start();
  await page.goto(first.pages.main);

  const terms = page.getByRole('region', { name: 'Texto de los términos' });
  await expect(terms.getByRole('heading', { level: 2 })).toHaveText('TÉRMINOS DE USO DE TARVIK BRENZA');
  await expect(terms).toContainText('Puedes instalar y usar Tarvik Brenza gratuitamente');
  await expect(terms).not.toContainText('TERMS OF USE');
  // The token has left the address bar.
  expect(new URL(page.url()).hash).toBe('');
  // Asking for the consent creates nothing in the data folder.
  await expect(readdir(workspace.data_folder)).rejects.toMatchObject({ code: 'ENOENT' });

  const accept = page.getByRole('button', { name: 'Aceptar y continuar' });
  await expect(accept).toBeDisabled();
  await page.getByRole('checkbox', { name: 'He leído y acepto los términos de uso' }).check();
  await accept.click();
  await expect(page.getByRole('heading', { level: 1, name: 'Inicio' })).toBeVisible();
  await expect(terms).toHaveCount(0);

  expect(await readdir(workspace.data_folder)).toEqual([consent_record]);
  expect((await readFile(join(workspace.data_folder, consent_record))).equals(await read_terms())).toBe(true);
  expect(await first.stop()).toBe(0);

  // Same data folder and the same address, so this is a reload of the same page origin.
  const second = await workspace.start({ port: first.port });
  await page.goto(second.pages.main);
  await expect(page.getByRole('heading', { level: 1, name: 'Inicio' })).toBeVisible();
  await expect(page.getByRole('region', { name: 'Texto de los términos' })).toHaveCount(0);
  await expect(page.getByRole('heading', { name: 'Términos de uso' })).toHaveCount(0);
});
