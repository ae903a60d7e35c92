// Both pages are served with the program's content security policy and run under it without a violation.
import type { Page } from '@playwright/test';
import { expect, test } from './devhost';

const fixed_directives: [string, string][] = [
  ['default-src', "'self'"],
  ['style-src', "'self' 'unsafe-inline'"],
  ['img-src', "'self' data: blob:"],
  ['media-src', 'blob:'],
  ['connect-src', ''], // the shell's own channel addresses, checked below
  ['object-src', "'none'"],
  ['frame-src', "'none'"],
  ['base-uri', "'none'"],
  ['form-action', "'none'"],
];

/** Records every policy violation that the page reports, from before its first script. */
async function watch_violations(page: Page): Promise<() => Promise<string[]>> {
  const console_reports: string[] = [];
  page.on('console', (message) => {
    if (/Content Security Policy/i.test(message.text())) console_reports.push(message.text());
  });
  await page.addInitScript(() => {
    const seen: string[] = [];
    (window as unknown as { __violations: string[] }).__violations = seen;
    document.addEventListener('securitypolicyviolation', (event) => {
      seen.push(`${event.effectiveDirective} ${event.blockedURI}`);
    });
  });
  return async () => [
    ...(await page.evaluate(() => (window as unknown as { __violations: string[] }).__violations)),
    ...console_reports,
  ];
}

for (const window_label of ['main', 'splash'] as const) {
  test(`the ${window_label} page carries the policy and runs under it`, async ({ page, workspace }) => {
    const devhost = await workspace.start();
    const violations = await watch_violations(page);
    const painted =
      window_label === 'splash'
        ? page.waitForRequest((request) => request.url().endsWith('/ipc/splash_painted'))
        : null;
    const response = await page.goto(devhost.pages[window_label]);
    expect(response?.status()).toBe(200);

    const policy = response!.headers()['content-security-policy'] ?? '';
    const directives = policy.split('; ').map((directive) => {
      const [name = '', ...sources] = directive.split(' ');
      return [name, sources.join(' ')] as [string, string];
    });
    expect(directives.map(([name]) => name)).toEqual(fixed_directives.map(([name]) => name));
    for (const [name, sources] of fixed_directives) {
      if (name !== 'connect-src') expect(directives.find(([n]) => n === name)?.[1], name).toBe(sources);
    }
    // Requests may reach this host's own origin only, never another local port.
    expect(directives.find(([name]) => name === 'connect-src')![1]).toBe(devhost.origin);

    // Images come from the page origin and are drawn.
    await expect(page.locator('img[src="/brenza.svg"]')).toHaveJSProperty('complete', true);
    const width = await page.locator('img[src="/brenza.svg"]').evaluate((image: HTMLImageElement) => image.naturalWidth);
    expect(width).toBeGreaterThan(0);

    // Let the page do its work: the main page accepts the terms, the start-up page reports its paint.
    if (window_label === 'main') {
      await page.getByRole('checkbox', { name: 'He leído y acepto los términos de uso' }).check();
      await page.getByRole('button', { name: 'Aceptar y continuar' }).click();
      await expect(page.getByRole('heading', { level: 1, name: 'Inicio' })).toBeVisible();
    } else {
      await painted;
    }
    expect(await violations()).toEqual([]);

    // The policy is in force: an inline script added now is blocked and reported.
    const ran = await page.evaluate(() => {
      const script = document.createElement('script');
      script.textContent = 'window.__inline_ran = true;';
      document.head.append(script);
      return (window as unknown as { __inline_ran?: boolean }).__inline_ran === true;
    });
    expect(ran).toBe(false);
    await expect
      .poll(violations)
      .toEqual([expect.stringMatching(/^script-src-elem inline/), expect.stringMatching(/Content Security Policy/)]);
  });
}
