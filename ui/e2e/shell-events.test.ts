// The main window's drag-and-drop notifications and the folder picker, driven through the loopback host's
// test hooks: the page receives what the host reports, in order, through its event stream.
import { expect, raw_request, test } from './devhost';

test('drops reach the main page and the picker answers what the user chose', async ({ page, workspace }) => {
  const devhost = await workspace.start();
  await page.goto(devhost.pages.main);
  await expect(page.getByRole('heading', { name: 'Términos de uso', exact: true })).toBeVisible();

  // Subscribe from the page, as the bridge does: the stream first, then shell.listen.
  await page.evaluate(async (token) => {
    const received: unknown[] = [];
    (window as unknown as { received: unknown[] }).received = received;
    const source = new EventSource('/events?token=' + token);
    await new Promise((opened) => source.addEventListener('open', opened, { once: true }));
    source.addEventListener('message', (message) => received.push(JSON.parse(message.data)));
    const reply = await fetch('/ipc/shell.listen', {
      method: 'POST',
      headers: { 'X-Brenza-Token': token },
      body: JSON.stringify({ event: 'drag-drop' }),
    });
    if (reply.status !== 200) throw new Error(await reply.text());
  }, devhost.tokens.main);

  const events = [
    { type: 'enter', paths: ['/home/ana/Fotos', '/srv/datos con espacio'], position: { x: 10, y: 20 } },
    { type: 'over', position: { x: 11, y: 21 } },
    { type: 'drop', paths: ['/home/ana/Fotos', '/srv/datos con espacio'], position: { x: 12, y: 22 } },
    { type: 'leave' },
  ];
  const headers = { 'X-Brenza-Token': devhost.tokens.main, 'Content-Type': 'application/json' };
  for (const event of events) {
    const sent = await raw_request(devhost, { method: 'POST', path: '/test/drop', headers, body: JSON.stringify(event) });
    expect(sent.status).toBe(200);
  }
  await expect
    .poll(() => page.evaluate(() => (window as unknown as { received: unknown[] }).received))
    .toEqual(events.map((payload) => ({ event: 'drag-drop', payload })));

  // The picker: the queued answer once, then the user's cancel (null).
  const chosen = ['/home/ana', '/media/usb'];
  await raw_request(devhost, { method: 'POST', path: '/test/picker', headers, body: JSON.stringify(chosen) });
  const pick = (body: string) =>
    raw_request(devhost, { method: 'POST', path: '/ipc/shell.open_folders', headers, body });
  const first = await pick('{"title":"Elige las carpetas que quieres analizar","multiple":true}');
  expect([first.status, JSON.parse(first.body)]).toEqual([200, chosen]);
  const second = await pick('{}');
  expect([second.status, second.body]).toEqual([200, 'null']);

  // The splash may neither pick folders nor drive the hooks without a token.
  const splash = await raw_request(devhost, {
    method: 'POST',
    path: '/ipc/shell.open_folders',
    headers: { 'X-Brenza-Token': devhost.tokens.splash },
    body: '{}',
  });
  expect(splash.status).toBe(403);
  const anonymous = await raw_request(devhost, { method: 'POST', path: '/test/drop', body: '{"type":"leave"}' });
  expect(anonymous.status).toBe(403);
});
