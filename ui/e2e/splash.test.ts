import { expect, raw_request, test } from './devhost';

test('the start-up page shows its text, subscribes to the end of start-up and reports its paint', async ({
  page,
  workspace,
}) => {
  const devhost = await workspace.start();
  const calls: string[] = [];
  page.on('request', (request) => {
    const path = new URL(request.url()).pathname;
    if (path.startsWith('/ipc/')) calls.push(`${path.slice(5)} ${request.postData() ?? ''}`);
  });
  const painted = page.waitForRequest((request) => new URL(request.url()).pathname === '/ipc/splash_painted');

  await page.goto(devhost.pages.splash);
  await expect(page.getByRole('heading', { level: 1 })).toHaveText('Tarvik Brenza');
  await expect(page.getByText('Encuentra duplicados. Recupera tu espacio.')).toBeVisible();
  await expect(page.getByRole('status')).toHaveText('Preparando el espacio de trabajo…');
  await expect(page.getByRole('progressbar', { name: 'Inicio de Tarvik Brenza' })).toBeVisible();

  const request = await painted;
  expect(request.headers()['x-brenza-token']).toBe(devhost.tokens.splash);
  expect(calls).toEqual(['shell.listen {"event":"startup-complete"}', 'splash_painted {}']);

  // The splash window may call only its own commands.
  const refused = await raw_request(devhost, {
    method: 'POST',
    path: '/ipc/terms_status',
    headers: { 'X-Brenza-Token': devhost.tokens.splash, 'Content-Type': 'application/json' },
    body: '{}',
  });
  expect(refused.status).toBe(403);
  expect(JSON.parse(refused.body)).toBe('La ventana `splash` no tiene permiso para usar el comando `terms_status`.');
});

test('the start-up page opened outside the program stays in preparation and calls nothing', async ({
  page,
  workspace,
}) => {
  const devhost = await workspace.start();
  const calls: string[] = [];
  page.on('request', (request) => {
    const path = new URL(request.url()).pathname;
    if (path.startsWith('/ipc/') || path === '/events') calls.push(path);
  });
  await page.goto(devhost.origin + '/splash.html');
  await expect(page.getByRole('status')).toHaveText('Preparando el espacio de trabajo…');
  // Two frames after the first paint the page would have reported it if it believed itself in a window.
  await page.evaluate(async () => {
    for (let frame = 0; frame < 3; frame += 1) await new Promise(requestAnimationFrame);
  });
  expect(calls).toEqual([]);
  await expect(page.locator('html')).not.toHaveAttribute('data-ready', 'true');
});

test('the main page finishing start-up turns the start-up page to ready', async ({ browser, workspace }) => {
  const devhost = await workspace.start();
  const context = await browser.newContext();
  const splash = await context.newPage();
  const painted = splash.waitForResponse((response) => new URL(response.url()).pathname === '/ipc/splash_painted');
  await splash.goto(devhost.pages.splash);
  expect((await painted).status()).toBe(200);

  const main = await context.newPage();
  const finished = main.waitForResponse((response) => new URL(response.url()).pathname === '/ipc/finish_startup');
  await main.goto(devhost.pages.main);
  const reply = await finished;
  expect([reply.status(), await reply.text()]).toEqual([200, 'null']);

  // The host told the start-up page (and only it) that start-up is complete.
  await expect(splash.getByRole('status')).toHaveText('Listo');
  await expect(splash.locator('html')).toHaveAttribute('data-ready', 'true');

  // A second call from the main window does nothing more and answers at once.
  const again = await raw_request(devhost, {
    method: 'POST',
    path: '/ipc/finish_startup',
    headers: { 'X-Brenza-Token': devhost.tokens.main },
    body: '{}',
  });
  expect([again.status, again.body]).toEqual([200, 'null']);
  await context.close();
});
