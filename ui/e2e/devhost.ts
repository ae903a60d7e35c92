// Starts brenza-devhost for one test, in a data folder of its own, and reads the addresses it prints.
import { spawn, type ChildProcess } from 'node:child_process';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { request as http_request } from 'node:http';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { test as base } from '@playwright/test';

const ui_folder = fileURLToPath(new URL('..', import.meta.url));
const devhost_path = resolve(ui_folder, process.env.BRENZA_DEVHOST ?? '../build/brenza-devhost');

export const terms_path = resolve(ui_folder, '../distribucion/Licencia de uso.txt');
export const read_terms = (): Promise<Buffer> => readFile(terms_path);

/** Where the program keeps its data under XDG_DATA_HOME: the application identifier. */
export const app_identifier = 'com.brenza.desktop';
export const consent_record = 'terminos-aceptados.txt';

export interface Devhost {
  origin: string;
  port: number;
  /** Page address with the window's token, per window label. */
  pages: { main: string; splash: string };
  tokens: { main: string; splash: string };
  /** The host's own bounds, in milliseconds, on preparing one media clip and rendering one PDF page: a test
   *  waiting for either waits this long (see `preparation_wait`), never a guessed time. */
  limits: { clip: number; pdf_page: number };
  /** Ends the devhost with SIGTERM and resolves with its exit code. */
  stop(): Promise<number | null>;
}

function token_of(address: string): string {
  const token = new URL(address).hash.match(/^#token=(.+)$/)?.[1];
  if (!token) throw new Error(`no token in ${address}`);
  return token;
}

function launch(environment: NodeJS.ProcessEnv, port?: number): Promise<Devhost> {
  const child: ChildProcess = spawn(devhost_path, ['--test-hooks', ...(port === undefined ? [] : ['--port', String(port)])], {
    env: environment,
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const exited = new Promise<number | null>((done) => child.once('exit', (code) => done(code)));
  const stop = async (): Promise<number | null> => {
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
    return exited;
  };

  return new Promise<Devhost>((done, fail) => {
    const lines = new Map<string, string>();
    const failed = (why: string): void => {
      void stop();
      fail(new Error(`${devhost_path}: ${why}`));
    };
    child.once('error', (error) => failed(error.message));
    void exited.then((code) => failed(`ended with code ${code} before printing its addresses`));
    createInterface({ input: child.stdout! }).on('line', (line) => {
      const [key = '', value = ''] = line.split(' ', 2);
      lines.set(key, value);
      const origin = lines.get('listening');
      const main = lines.get('main');
      const splash = lines.get('splash');
      if (origin === undefined || main === undefined || splash === undefined) return;
      const clip = Number(lines.get('clip-timeout-ms'));
      const pdf_page = Number(lines.get('pdf-page-timeout-ms'));
      if (!(clip > 0 && pdf_page > 0)) {
        failed('printed no limits for clips and PDF pages');
        return;
      }
      done({
        origin,
        port: Number(new URL(origin).port),
        pages: { main, splash },
        tokens: { main: token_of(main), splash: token_of(splash) },
        limits: { clip, pdf_page },
        stop,
      });
    });
  });
}

/** How long a test waits for a clip or a PDF page the host prepares on demand: the host's own bound on that
 *  work (`limit`, from `Devhost.limits`), and a few seconds to carry the result to the page and show it. */
export const preparation_wait = (limit: number): number => limit + 10_000;

export interface Workspace {
  /** The program's data folder under the XDG_DATA_HOME of every devhost this test starts. */
  data_folder: string;
  /** Starts a devhost; `environment` adds to or replaces the test's environment for that devhost. */
  start(options?: { port?: number; environment?: NodeJS.ProcessEnv }): Promise<Devhost>;
}

/** The test fixture `workspace`: a temporary HOME and XDG_DATA_HOME; every devhost started through it is
 *  ended, and the folder removed, when the test ends. */
export const test = base.extend<{ workspace: Workspace }>({
  workspace: async ({}, use) => {
    const root = await mkdtemp(join(tmpdir(), 'brenza-e2e-'));
    const data_home = join(root, 'data');
    const environment = { ...process.env, HOME: join(root, 'home'), XDG_DATA_HOME: data_home };
    const started: Devhost[] = [];
    await use({
      data_folder: join(data_home, app_identifier),
      start: async (options = {}) => {
        const devhost = await launch({ ...environment, ...options.environment }, options.port);
        started.push(devhost);
        return devhost;
      },
    });
    await Promise.all(started.map((devhost) => devhost.stop()));
    await rm(root, { recursive: true, force: true });
  },
});

export { expect } from '@playwright/test';

/** One raw request to the devhost, with full control of the Host header (which fetch does not allow). */
export function raw_request(
  devhost: Devhost,
  request: { method: string; path: string; headers?: Record<string, string>; body?: string },
): Promise<{ status: number; type: string; body: string }> {
  return new Promise((done, fail) => {
    const outgoing = http_request(
      {
        host: '127.0.0.1',
        port: devhost.port,
        method: request.method,
        path: request.path,
        headers: { Host: `127.0.0.1:${devhost.port}`, ...request.headers },
      },
      (response) => {
        const chunks: Buffer[] = [];
        // An accepted event stream never ends: its status and headers are all that is read of it.
        if (String(response.headers['content-type']).startsWith('text/event-stream')) {
          response.destroy();
          done({ status: response.statusCode ?? 0, type: 'text/event-stream', body: '' });
          return;
        }
        response.on('data', (chunk: Buffer) => chunks.push(chunk));
        response.on('end', () =>
          done({
            status: response.statusCode ?? 0,
            type: String(response.headers['content-type'] ?? ''),
            body: Buffer.concat(chunks).toString('utf8'),
          }),
        );
      },
    );
    outgoing.on('error', fail);
    outgoing.end(request.body);
  });
}
