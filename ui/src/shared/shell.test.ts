// The page-side bridge against fakes of the two hosts: the command channel of each (the desktop host's
// script message channel, the loopback host's requests), the desktop host's delivery function and a
// stand-in for the loopback host's event stream.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

type Shell = typeof import('./shell');

interface Call {
  via: 'message' | 'request';
  url: string | null;
  command: string;
  args: unknown;
  token: string | null;
}

type Answer = { status?: number; type?: string; body: string | Uint8Array<ArrayBuffer> };

/**
 * Fake command channels of both hosts (the desktop host's script message channel and the loopback host's
 * requests): each records every call and answers by command name (null for unknown names).
 */
function fake_channel(answers: Record<string, Answer | ((args: unknown) => Answer)> = {}) {
  const calls: Call[] = [];
  const answer_to = (command: string, args: unknown): Answer => {
    const found = answers[command];
    return typeof found === 'function' ? found(args) : (found ?? { body: 'null' });
  };
  const fetch = vi.fn(async (url: string, init: RequestInit) => {
    const headers = init.headers as Record<string, string>;
    const command = url.replace(/^\/ipc\//, '');
    const args: unknown = JSON.parse(init.body as string);
    expect(init.method).toBe('POST');
    calls.push({ via: 'request', url, command, args, token: headers['X-Brenza-Token'] ?? null });
    const answer = answer_to(command, args);
    return new Response(answer.body, {
      status: answer.status ?? 200,
      headers: { 'Content-Type': answer.type ?? 'application/json' },
    });
  });
  vi.stubGlobal('fetch', fetch);
  const postMessage = vi.fn(async (message: { command: string; body: string }) => {
    const args: unknown = JSON.parse(message.body);
    calls.push({ via: 'message', url: null, command: message.command, args, token: null });
    const answer = answer_to(message.command, args);
    const body = typeof answer.body === 'string' ? answer.body : btoa(String.fromCharCode(...answer.body));
    return { status: answer.status ?? 200, type: answer.type ?? 'application/json', body };
  });
  window.webkit = { messageHandlers: { brenza: { postMessage } } };
  return { calls, commands: () => calls.map((call) => `${call.command} ${JSON.stringify(call.args)}`) };
}

/** Loads a fresh copy of the bridge as a page opened at `address` would. */
async function load(address: string, host?: 'desktop'): Promise<Shell> {
  window.history.replaceState(null, '', address);
  if (host) window.__BRENZA_HOST__ = host;
  vi.resetModules();
  return import('./shell');
}

class FakeEventSource extends EventTarget {
  static readonly CONNECTING = 0;
  static readonly OPEN = 1;
  static readonly CLOSED = 2;
  static opened: FakeEventSource[] = [];
  /** When set, the next streams are closed by the host instead of opening. */
  static refused = false;
  readyState = FakeEventSource.CONNECTING;

  constructor(readonly url: string) {
    super();
    FakeEventSource.opened.push(this);
    const refused = FakeEventSource.refused;
    queueMicrotask(() => {
      this.readyState = refused ? FakeEventSource.CLOSED : FakeEventSource.OPEN;
      this.dispatchEvent(new Event(refused ? 'error' : 'open'));
    });
  }

  close(): void {
    this.readyState = FakeEventSource.CLOSED;
  }

  push(frame: unknown): void {
    this.dispatchEvent(new MessageEvent('message', { data: typeof frame === 'string' ? frame : JSON.stringify(frame) }));
  }
}

beforeEach(() => {
  window.sessionStorage.clear();
  delete window.__BRENZA_HOST__;
  delete window.webkit;
  FakeEventSource.opened = [];
  FakeEventSource.refused = false;
  vi.stubGlobal('EventSource', FakeEventSource);
});

afterEach(() => {
  window.history.replaceState(null, '', '/');
});

describe('host detection and the loopback token', () => {
  it('takes the token from the address, keeps it for reloads and removes it from the address', async () => {
    const first = await load('/index.html?x=1#token=abc123');
    expect(first.in_host()).toBe(true);
    expect(window.location.hash).toBe('');
    expect(window.location.pathname + window.location.search).toBe('/index.html?x=1');
    expect(window.sessionStorage.getItem('brenza.token')).toBe('abc123');

    const channel = fake_channel();
    const reloaded = await load('/index.html');
    expect(reloaded.in_host()).toBe(true);
    await reloaded.invoke('terms_status');
    expect(channel.calls[0]).toMatchObject({ via: 'request', url: '/ipc/terms_status', token: 'abc123' });
  });

  it.each([
    ['a plain browser', '/index.html', undefined, false],
    ['the desktop host', '/index.html', 'desktop' as const, true],
    ['an address without a token value', '/index.html#token=', undefined, false],
  ])('in %s, in_host is %s', async (_name, address, host, expected) => {
    const shell = await load(address, host);
    expect(shell.in_host()).toBe(expected);
  });
});

describe('invoke', () => {
  it('sends the argument object as JSON text on the desktop host\'s message channel', async () => {
    const channel = fake_channel({ check_folders: (args) => ({ body: JSON.stringify((args as { paths: string[] }).paths) }) });
    const shell = await load('/index.html', 'desktop');
    await expect(shell.invoke('check_folders', { paths: ['/home/ana'] })).resolves.toEqual(['/home/ana']);
    await expect(shell.invoke('terms_status')).resolves.toBeNull();
    expect(channel.commands()).toEqual(['check_folders {"paths":["/home/ana"]}', 'terms_status {}']);
    expect(channel.calls.every((call) => call.via === 'message' && call.token === null)).toBe(true);
  });

  it('posts the argument object as JSON to /ipc/<name> on the loopback host', async () => {
    const channel = fake_channel({ check_folders: (args) => ({ body: JSON.stringify((args as { paths: string[] }).paths) }) });
    const shell = await load('/index.html#token=t0k');
    await expect(shell.invoke('check_folders', { paths: ['/home/ana'] })).resolves.toEqual(['/home/ana']);
    expect(channel.calls).toEqual([
      { via: 'request', url: '/ipc/check_folders', command: 'check_folders', args: { paths: ['/home/ana'] }, token: 't0k' },
    ]);
  });

  it('keeps the desktop channel it found as the page loaded', async () => {
    const channel = fake_channel();
    const shell = await load('/index.html', 'desktop');
    const forged = vi.fn();
    window.webkit = { messageHandlers: { brenza: { postMessage: forged } } };
    await shell.invoke('terms_status');
    expect(forged).not.toHaveBeenCalled();
    expect(channel.commands()).toEqual(['terms_status {}']);
  });

  it('rejects with a text of its own when the desktop host gave no message channel', async () => {
    const shell = await load('/index.html', 'desktop');
    await expect(shell.invoke('terms_status')).rejects.toThrow(
      'No se pudo llamar a Tarvik Brenza: falta el canal de comandos de la ventana.',
    );
  });

  it.each([
    ['desktop', '/index.html', 'desktop' as const],
    ['loopback', '/index.html#token=t0k', undefined],
  ])('resolves a binary reply with its bytes on the %s host', async (_name, address, host) => {
    fake_channel({ preview_file: { type: 'application/octet-stream', body: new Uint8Array([1, 0, 255, 7]) } });
    const shell = await load(address, host);
    const bytes = await shell.invoke<Uint8Array>('preview_file', { id: 1 });
    expect(bytes.constructor.name).toBe('Uint8Array');
    expect([...bytes]).toEqual([1, 0, 255, 7]);
  });

  it.each([
    [400, '"Acepta los términos de uso antes de continuar."', 'Acepta los términos de uso antes de continuar.'],
    [403, '"La ventana `splash` no tiene permiso para usar el comando `terms_status`."',
      'La ventana `splash` no tiene permiso para usar el comando `terms_status`.'],
    [404, '"El comando `nada` no existe."', 'El comando `nada` no existe.'],
    [500, 'fallo interno', 'fallo interno'], // a body that is not a JSON string is the text itself
  ])('rejects status %d with the host text unchanged', async (status, body, text) => {
    fake_channel({ nada: { status, body } });
    const shell = await load('/index.html', 'desktop');
    await expect(shell.invoke('nada')).rejects.toThrow(new Error(text));
  });

  it('rejects when the channel cannot be reached', async () => {
    vi.stubGlobal('fetch', vi.fn(async () => Promise.reject(new TypeError('Failed to fetch'))));
    const loopback = await load('/index.html#token=t0k');
    await expect(loopback.invoke('terms_status')).rejects.toThrow('Failed to fetch');
    const postMessage = vi.fn(async () => Promise.reject(new Error('Load failed')));
    window.webkit = { messageHandlers: { brenza: { postMessage } } };
    const desktop = await load('/index.html', 'desktop');
    await expect(desktop.invoke('terms_status')).rejects.toThrow('Load failed');
  });
});

describe('event subscriptions on the desktop host', () => {
  it('asks the host once per event name and stops it when the last handler goes', async () => {
    const channel = fake_channel();
    const shell = await load('/index.html', 'desktop');
    const first: unknown[] = [];
    const second: unknown[] = [];
    const other: unknown[] = [];
    const stop_first = await shell.listen('drop', (payload) => first.push(payload));
    const stop_second = await shell.listen('drop', (payload) => second.push(payload));
    const stop_other = await shell.listen('leave', (payload) => other.push(payload));
    expect(channel.commands()).toEqual(['shell.listen {"event":"drop"}', 'shell.listen {"event":"leave"}']);

    window.__brenza_deliver!('drop', '{"paths":["/home/ana/Fotos"]}');
    expect(first).toEqual([{ paths: ['/home/ana/Fotos'] }]);
    expect(second).toEqual([{ paths: ['/home/ana/Fotos'] }]);
    expect(other).toEqual([]);

    await stop_first();
    await stop_first(); // a second call changes nothing
    expect(channel.commands()).toHaveLength(2);
    window.__brenza_deliver!('drop', 'null');
    expect(first).toHaveLength(1);
    expect(second).toEqual([{ paths: ['/home/ana/Fotos'] }, null]);

    await stop_second();
    expect(channel.commands().slice(2)).toEqual(['shell.unlisten {"event":"drop"}']);
    window.__brenza_deliver!('drop', '1');
    expect(second).toHaveLength(2);

    await shell.listen('drop', () => undefined);
    await stop_other();
    expect(channel.commands().slice(3)).toEqual(['shell.listen {"event":"drop"}', 'shell.unlisten {"event":"leave"}']);
  });

  it('keeps delivering to the other handlers when one throws', async () => {
    fake_channel();
    const shell = await load('/index.html', 'desktop');
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const seen: unknown[] = [];
    await shell.listen('enter', () => {
      throw new Error('roto');
    });
    await shell.listen('enter', (payload) => seen.push(payload));
    window.__brenza_deliver!('enter', '{"x":1}');
    expect(seen).toEqual([{ x: 1 }]);
    expect(error).toHaveBeenCalledOnce();
  });

  it('ends a one-shot subscription at its first delivery', async () => {
    const channel = fake_channel();
    const shell = await load('/index.html', 'desktop');
    const seen: unknown[] = [];
    await shell.once('startup-complete', (payload) => seen.push(payload));
    window.__brenza_deliver!('startup-complete', 'null');
    window.__brenza_deliver!('startup-complete', 'null');
    await vi.waitFor(() => expect(channel.commands()).toContain('shell.unlisten {"event":"startup-complete"}'));
    expect(seen).toEqual([null]);
  });

  it('fails a refused subscription with the host text and asks again on the next listen', async () => {
    let refuse = true;
    const channel = fake_channel({
      'shell.listen': () =>
        refuse ? { status: 403, body: '"La ventana `main` no tiene permiso para usar el comando `shell.listen`."' } : { body: 'null' },
    });
    const shell = await load('/index.html', 'desktop');
    await expect(shell.listen('drop', () => undefined)).rejects.toThrow(
      'La ventana `main` no tiene permiso para usar el comando `shell.listen`.',
    );
    refuse = false;
    await shell.listen('drop', () => undefined);
    expect(channel.commands()).toEqual(['shell.listen {"event":"drop"}', 'shell.listen {"event":"drop"}']);
  });
});

describe('event subscriptions on the loopback host', () => {
  it('opens one event stream with the token and delivers its frames by event name', async () => {
    const channel = fake_channel();
    const shell = await load('/splash.html#token=t0k', undefined);
    const complete: unknown[] = [];
    const dropped: unknown[] = [];
    await shell.listen('startup-complete', (payload) => complete.push(payload));
    await shell.listen('drop', (payload) => dropped.push(payload));

    expect(FakeEventSource.opened.map((source) => source.url)).toEqual(['/events?token=t0k']);
    expect(channel.calls.map((call) => [call.command, call.token])).toEqual([
      ['shell.listen', 't0k'],
      ['shell.listen', 't0k'],
    ]);

    const source = FakeEventSource.opened[0]!;
    source.push({ event: 'startup-complete', payload: null });
    source.push({ event: 'drop', payload: { paths: ['/srv/datos'] } });
    source.push({ event: 'drop' }); // no payload reads as null
    source.push({ event: 'unknown', payload: 1 });
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    source.push('not json');
    expect(complete).toEqual([null]);
    expect(dropped).toEqual([{ paths: ['/srv/datos'] }, null]);
  });

  it('fails the subscription when the stream is closed for good, and retries on the next listen', async () => {
    const channel = fake_channel();
    const shell = await load('/index.html#token=t0k');
    FakeEventSource.refused = true;
    await expect(shell.listen('drop', () => undefined)).rejects.toThrow('No se pudo abrir el canal de eventos.');
    expect(channel.commands()).toEqual([]); // no subscription without a stream
    FakeEventSource.refused = false;
    await shell.listen('drop', () => undefined);
    expect(FakeEventSource.opened).toHaveLength(2);
    expect(channel.commands()).toEqual(['shell.listen {"event":"drop"}']);
  });
});

describe('shell commands of the page', () => {
  it('asks the host for folders and emits through the channel', async () => {
    const channel = fake_channel({
      'shell.open_folders': { body: '["/home/ana","/srv/datos"]' },
      'shell.emit': { status: 403, body: '"La ventana `main` no tiene permiso para usar el comando `shell.emit`."' },
    });
    const shell = await load('/index.html', 'desktop');
    await expect(shell.open_folder_dialog()).resolves.toEqual(['/home/ana', '/srv/datos']);
    await expect(shell.emit('drop', { a: 1 })).rejects.toThrow('no tiene permiso para usar el comando `shell.emit`');
    expect(channel.commands()).toEqual(['shell.open_folders {}', 'shell.emit {"event":"drop","payload":{"a":1}}']);
  });

  it('passes the picker options it was given, and only those', async () => {
    const channel = fake_channel({ 'shell.open_folders': { body: 'null' } });
    const shell = await load('/index.html', 'desktop');
    await expect(shell.open_folder_dialog({ title: 'Elige una carpeta', multiple: false })).resolves.toBeNull();
    await expect(shell.open_folder_dialog({ multiple: true })).resolves.toBeNull();
    expect(channel.commands()).toEqual([
      'shell.open_folders {"title":"Elige una carpeta","multiple":false}',
      'shell.open_folders {"multiple":true}',
    ]);
  });

  it('hands the drag-and-drop notifications of the host to the handler', async () => {
    const channel = fake_channel({ 'shell.listen': { body: 'null' }, 'shell.unlisten': { body: 'null' } });
    const shell = await load('/index.html', 'desktop');
    const seen: unknown[] = [];
    const stop = await shell.on_drag_drop((event) => seen.push(event));
    const drop = { type: 'drop', paths: ['/home/ana/Fotos'], position: { x: 3, y: 4 } };
    window.__brenza_deliver!('drag-drop', JSON.stringify(drop));
    window.__brenza_deliver!('other', '{}');
    await stop();
    window.__brenza_deliver!('drag-drop', '{"type":"leave"}');
    expect(seen).toEqual([drop]);
    expect(channel.commands()).toEqual(['shell.listen {"event":"drag-drop"}', 'shell.unlisten {"event":"drag-drop"}']);
  });
});
