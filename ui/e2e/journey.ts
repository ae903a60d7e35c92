// What the page journeys share: requests of the main window, the devhost's test hooks, the accessibility
// check and the screenshots that the run saves for a person to look at.
import { mkdir } from 'node:fs/promises';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import AxeBuilder from '@axe-core/playwright';
import type { Page } from '@playwright/test';
import { expect, raw_request, type Devhost } from './devhost';

const screens = resolve(fileURLToPath(new URL('..', import.meta.url)), 'test-results/screens');

/** A request of the main window to the devhost: a command, or one of its test hooks. */
export async function post(devhost: Devhost, path: string, body: unknown): Promise<void> {
  const reply = await raw_request(devhost, {
    method: 'POST',
    path,
    headers: { 'X-Brenza-Token': devhost.tokens.main, 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  });
  expect(reply.status, `${path}: ${reply.body}`).toBe(200);
}

export const hook = (devhost: Devhost, name: 'drop' | 'picker', body: unknown) => post(devhost, `/test/${name}`, body);
export const accept_terms = (devhost: Devhost) => post(devhost, '/ipc/accept_terms', {});

/** No A or AA violation of WCAG on what the page shows now. */
export async function expect_accessible(page: Page, where: string): Promise<void> {
  const result = await new AxeBuilder({ page }).withTags(['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22aa']).analyze();
  const found = result.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
  expect(found, where).toEqual([]);
}

export async function shoot(page: Page, name: string, full_page = false): Promise<void> {
  await mkdir(screens, { recursive: true });
  await page.screenshot({ path: join(screens, `${name}.png`), animations: 'disabled', fullPage: full_page });
}
