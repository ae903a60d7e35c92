// The loopback host answers only its own pages: the window token names the caller, the Host header must
// be the host's own address, and each window may call only the commands granted to it.
import { expect, raw_request, test, type Devhost } from './devhost';

type Who = 'main' | 'splash' | 'none' | 'wrong';

/** The main window's token with its last character changed. */
const wrong_token = (devhost: Devhost): string => devhost.tokens.main.replace(/.$/, (c) => (c === '0' ? '1' : '0'));

function token_header(devhost: Devhost, who: Who): Record<string, string> {
  if (who === 'none') return {};
  return { 'X-Brenza-Token': who === 'wrong' ? wrong_token(devhost) : devhost.tokens[who] };
}

function call(devhost: Devhost, who: Who, command: string, body = '{}', host?: string) {
  const headers: Record<string, string> = { ...token_header(devhost, who), 'Content-Type': 'application/json' };
  if (host !== undefined) headers.Host = host;
  return raw_request(devhost, { method: 'POST', path: `/ipc/${command}`, headers, body });
}

const missing_token = 'Solicitud rechazada: falta el token de la ventana o no es válido.';
const foreign_host = 'Solicitud rechazada: el encabezado Host no es el de este equipo.';
const not_permitted = (window: string, command: string) =>
  `La ventana \`${window}\` no tiene permiso para usar el comando \`${command}\`.`;

test('requests that do not come from one of the windows are refused', async ({ workspace }) => {
  const devhost = await workspace.start();
  const elsewhere = 'brenza.example';
  // [case, reply]
  const cases: [string, Promise<{ status: number; body: string }>, string][] = [
    ['command without token', call(devhost, 'none', 'terms_status'), missing_token],
    ['command with a wrong token', call(devhost, 'wrong', 'terms_status'), missing_token],
    ['gate-free command without token', call(devhost, 'none', 'accept_terms'), missing_token],
    ['command from a foreign Host', call(devhost, 'main', 'accept_terms', '{}', elsewhere), foreign_host],
    ['command from another name of this address', call(devhost, 'main', 'accept_terms', '{}', `localhost:${devhost.port}`),
      foreign_host],
    ['events without token', raw_request(devhost, { method: 'GET', path: '/events' }), missing_token],
    ['events with a wrong token', raw_request(devhost, { method: 'GET', path: `/events?token=${wrong_token(devhost)}` }),
      missing_token],
    ['events from a foreign Host',
      raw_request(devhost, { method: 'GET', path: `/events?token=${devhost.tokens.main}`, headers: { Host: elsewhere } }),
      foreign_host],
    ['page from a foreign Host', raw_request(devhost, { method: 'GET', path: '/index.html', headers: { Host: elsewhere } }),
      foreign_host],
  ];
  for (const [name, pending, text] of cases) {
    const reply = await pending;
    expect.soft(reply.status, name).toBe(403);
    expect.soft(reply.body && JSON.parse(reply.body), name).toBe(text);
  }
  // None of the refused calls reached the program: no consent was recorded.
  const status = await call(devhost, 'main', 'terms_status');
  expect([status.status, status.body]).toEqual([200, 'false']);
});

test('each window may call only the commands granted to it', async ({ workspace }) => {
  const devhost = await workspace.start();
  const startup_event = '{"event":"startup-complete","payload":null}';
  // [window, command, body, status, error text]
  const cases: ['main' | 'splash', string, string, number, string?][] = [
    ['main', 'splash_painted', '{}', 403, not_permitted('main', 'splash_painted')],
    ['splash', 'terms_status', '{}', 403, not_permitted('splash', 'terms_status')],
    ['splash', 'accept_terms', '{}', 403, not_permitted('splash', 'accept_terms')],
    ['splash', 'shell.open_folders', '{}', 403, not_permitted('splash', 'shell.open_folders')],
    ['main', 'shell.emit', startup_event, 403, not_permitted('main', 'shell.emit')],
    ['splash', 'shell.emit', startup_event, 403, not_permitted('splash', 'shell.emit')],
    ['main', 'list_drives', '{}', 400, 'Acepta los términos de uso antes de continuar.'],
    ['splash', 'shell.listen', '{"event":"startup-complete"}', 200],
    ['main', 'shell.unlisten', '{"event":"drop"}', 200],
    ['main', 'terms_status', '{}', 200],
  ];
  for (const [who, command, body, status, text] of cases) {
    const reply = await call(devhost, who, command, body);
    const name = `${who} → ${command}`;
    expect.soft(reply.status, name).toBe(status);
    if (text !== undefined) expect.soft(JSON.parse(reply.body), name).toBe(text);
  }
});
