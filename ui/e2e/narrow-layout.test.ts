// The main page at the smallest window that keeps the sidebar (780 × 540): the home page, the steps and
// the sidebar lay themselves out by the width they have, with no text broken word by word; and the small
// presentation points of the setup, the settings and the quarantine, in both themes.
import type { Locator, Page } from '@playwright/test';
import { expect, test } from './devhost';
import { accept_terms, expect_accessible, shoot } from './journey';

/** How many lines a block of text takes. */
const lines = (element: Locator): Promise<number> =>
  element.evaluate((node) => {
    const style = getComputedStyle(node);
    return Math.round(node.getBoundingClientRect().height / parseFloat(style.lineHeight));
  });

/** Screenshots in both themes and axe in each, at the current size. */
async function both_themes(page: Page, name: string): Promise<void> {
  for (const scheme of ['dark', 'light'] as const) {
    await page.emulateMedia({ colorScheme: scheme });
    await shoot(page, `${name}-${scheme}`);
    await expect_accessible(page, `${name}, ${scheme}`);
  }
  await page.emulateMedia({ colorScheme: 'dark' });
}

test('at 780 × 540 the home page, the steps and the sidebar keep their words together', async ({ page, workspace }) => {
  const devhost = await workspace.start();
  await accept_terms(devhost);
  await page.setViewportSize({ width: 780, height: 540 });
  await page.emulateMedia({ colorScheme: 'dark' });
  await page.goto(devhost.pages.main);
  await expect(page.getByRole('heading', { level: 1, name: 'Inicio' })).toBeVisible();

  // The introduction takes the whole width: its four-word title needs at most three lines.
  const title = page.getByRole('heading', { name: 'Encuentra tus archivos repetidos.' });
  expect(await lines(title)).toBeLessThanOrEqual(3);
  // The guide cards are one column as wide as the page, each text on few lines.
  const cards = page.locator('.guide-cards > .panel');
  await expect(cards).toHaveCount(3);
  const content = await page.locator('.home').evaluate((node) => node.getBoundingClientRect().width);
  for (const card of await cards.all()) {
    expect((await card.boundingBox())!.width).toBeGreaterThan(content * 0.9);
    expect(await lines(card.locator('p'))).toBeLessThanOrEqual(2);
  }
  await both_themes(page, 'narrow-home');

  // Every name of the sidebar on one line, whole, also while it is the current page (in bold), in the
  // narrow sidebar and in the usual one.
  const nav = page.getByRole('navigation', { name: 'Secciones' });
  for (const [width, height] of [[780, 540], [1280, 800]] as const) {
    await page.setViewportSize({ width, height });
    for (const button of await nav.getByRole('button').all()) {
      await button.click();
      await expect(button).toHaveAttribute('aria-current', 'page');
      const text = button.locator('.nav-text');
      const name = `${await text.innerText()} at ${width} px`;
      expect(await lines(text), name).toBe(1);
      expect(await text.evaluate((node) => node.scrollWidth > node.clientWidth), `${name} is cut short`).toBe(false);
    }
  }
  await page.setViewportSize({ width: 780, height: 540 });

  // The three steps of a search: each on one line, all three in one row.
  await nav.getByRole('button', { name: 'Buscar duplicados' }).click();
  const list = page.getByRole('list', { name: 'Pasos de la búsqueda' });
  await expect(list.getByRole('listitem')).toHaveCount(3);
  // The three boxes read in one go: the page slides into place as it opens, and boxes read one at a time
  // would each catch it at another point of its way.
  const boxes = await list.evaluate((node) =>
    Array.from(node.children, (step) => {
      const box = step.getBoundingClientRect();
      return { top: Math.round(box.top), height: box.height };
    }));
  for (const box of boxes) expect(box.height).toBeLessThanOrEqual(boxes[0]!.height);
  expect(new Set(boxes.map((box) => box.top)).size, JSON.stringify(boxes)).toBe(1);
  await both_themes(page, 'narrow-setup');
});

test('the setup, the settings and the quarantine: markers, headings, rows and the total', async ({ page, workspace }) => {
  const devhost = await workspace.start();
  await accept_terms(devhost);
  await page.setViewportSize({ width: 780, height: 540 });
  await page.emulateMedia({ colorScheme: 'dark' });
  await page.goto(devhost.pages.main);
  const nav = page.getByRole('navigation', { name: 'Secciones' });

  // "Buscar en un disco completo" opens and closes with the same marker as "Opciones avanzadas".
  await nav.getByRole('button', { name: 'Buscar duplicados' }).click();
  const marker = (text: string) =>
    page.locator('summary', { hasText: text }).evaluate((node) => ({
      display: getComputedStyle(node).display,
      marker: getComputedStyle(node, '::marker').content,
    }));
  const drives = await marker('Buscar en un disco completo');
  expect(drives.display).toBe('list-item');
  expect(drives).toEqual(await marker('Opciones avanzadas'));
  await page.getByText('Buscar en un disco completo').click();
  await expect(page.getByRole('heading', { name: 'Unidades disponibles' })).toBeVisible();
  await page.locator('.drive-list').scrollIntoViewIfNeeded();
  await both_themes(page, 'narrow-drives');

  // The photo level: a heading with its icon inside the panel, not a caption across its border.
  await nav.getByRole('button', { name: 'Fotos similares' }).click();
  const level = page.getByRole('radiogroup', { name: 'Nivel de similitud' });
  await expect(level.getByRole('radio')).toHaveCount(4);
  const panel = page.locator('.photo-level');
  const heading = panel.getByRole('heading', { name: 'Nivel de similitud' });
  await expect(panel.locator('.panel-heading .panel-icon')).toBeVisible();
  expect((await heading.boundingBox())!.y).toBeGreaterThan((await panel.boundingBox())!.y);
  await heading.scrollIntoViewIfNeeded();
  await both_themes(page, 'narrow-photo-level');

  // The subfolder switch of the settings has a row of its own, at the start, above the fields.
  await page.getByRole('button', { name: 'Configuración' }).click();
  const recursive = page.getByText('Incluir subcarpetas por defecto');
  const grid = page.locator('.settings-grid');
  const mode = page.getByLabel('Modo de duplicados');
  await recursive.scrollIntoViewIfNeeded();
  const box = (await recursive.boundingBox())!;
  expect(Math.round(box.x)).toBe(Math.round((await grid.boundingBox())!.x));
  expect(box.y + box.height).toBeLessThanOrEqual((await mode.boundingBox())!.y);
  await both_themes(page, 'narrow-settings');

  // The quarantine total in the accent colour at 13 px.
  await nav.getByRole('button', { name: 'Cuarentena' }).click();
  const total = page.getByText(/^0 B en cuarentena$/);
  await expect(total).toBeVisible();
  for (const scheme of ['dark', 'light'] as const) {
    await page.emulateMedia({ colorScheme: scheme });
    const style = await total.evaluate((node) => {
      const probe = document.createElement('span');
      probe.style.color = 'var(--accent)';
      document.body.append(probe);
      const accent = getComputedStyle(probe).color;
      probe.remove();
      return { color: getComputedStyle(node).color, accent, size: getComputedStyle(node).fontSize };
    });
    expect(style.color, scheme).toBe(style.accent);
    expect(style.size).toBe('13px');
  }
  await both_themes(page, 'narrow-quarantine');
});
