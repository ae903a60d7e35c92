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
