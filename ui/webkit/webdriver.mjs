// @ts-check
// A small client of the WebDriver protocol over plain HTTP, for WebKitWebDriver and the MiniBrowser of
// WebKitGTK: the engine the desktop program draws its pages with.
import { spawn } from 'node:child_process';
import { existsSync, readdirSync } from 'node:fs';
import { createServer } from 'node:net';
import { page_step_ms, script_ms } from './bounds.mjs';

/** The MiniBrowser that comes with WebKitGTK 4.1, in the library folder of this machine's architecture. */
export function minibrowser_path() {
  for (const folder of readdirSync('/usr/lib')) {
    const candidate = `/usr/lib/${folder}/webkit2gtk-4.1/MiniBrowser`;
    if (existsSync(candidate)) return candidate;
  }
  throw new Error('MiniBrowser of WebKitGTK 4.1 not found under /usr/lib/*/webkit2gtk-4.1 (package libwebkit2gtk-4.1-0)');
}

/** @returns {Promise<number>} a free TCP port on the loopback interface */
export function free_port() {
  return new Promise((done, fail) => {
    const server = createServer();
    server.once('error', fail);
    server.listen(0, '127.0.0.1', () => {
      const address = server.address();
      const port = typeof address === 'object' && address ? address.port : 0;
      server.close(() => done(port));
    });
  });
}

const sleep = (/** @type {number} */ ms) => new Promise((done) => setTimeout(done, ms));

/** Starts WebKitWebDriver on a free port and waits until it answers its status request, for a page step. */
export async function start_driver() {
  const port = await free_port();
  const child = spawn('WebKitWebDriver', [`--port=${port}`], { stdio: ['ignore', 'ignore', 'inherit'] });
  const failed = new Promise((_, fail) => {
    child.once('error', (error) => fail(new Error(`WebKitWebDriver: ${error.message} (package webkit2gtk-driver)`)));
    child.once('exit', (code) => fail(new Error(`WebKitWebDriver ended with code ${code}`)));
  });
  failed.catch(() => {});
  const base = `http://127.0.0.1:${port}`;
  for (const deadline = Date.now() + page_step_ms; Date.now() < deadline; ) {
    const ready = await Promise.race([
      fetch(`${base}/status`).then((reply) => reply.ok, () => false),
      failed,
    ]);
    if (ready) {
      return {
        base,
        stop: () => {
          if (child.exitCode === null) child.kill('SIGTERM');
        },
      };
    }
    await sleep(100);
  }
  child.kill('SIGTERM');
  throw new Error('WebKitWebDriver did not answer');
}

export class Session {
  /** @param {string} base @param {string} id */
  constructor(base, id) {
    this.base = base;
    this.id = id;
  }

  /** Opens a MiniBrowser window in automation mode. @param {string} base */
  static async open(base) {
    const value = await request(base, 'POST', '/session', {
      capabilities: {
        alwaysMatch: {
          'webkitgtk:browserOptions': { binary: minibrowser_path(), args: ['--automation'] },
          timeouts: { script: script_ms, pageLoad: script_ms },
        },
      },
    });
    return new Session(base, value.sessionId);
  }

  /** @param {string} method @param {string} path @param {unknown} [body] */
  call(method, path, body) {
    return request(this.base, method, `/session/${this.id}${path}`, body);
  }

  /** @param {string} url */
  go(url) {
    return this.call('POST', '/url', { url });
  }

  refresh() {
    return this.call('POST', '/refresh', {});
  }

  /** Runs a function body in the page and returns its value. @param {string} script @param {unknown[]} [args] */
  run(script, args = []) {
    return this.call('POST', '/execute/sync', { script, args });
  }

  /** Runs a function body that ends by calling its last argument. @param {string} script @param {unknown[]} [args] */
  run_async(script, args = []) {
    return this.call('POST', '/execute/async', { script, args });
  }

  /** Presses these keys one after the other, as the keyboard does: a key is a character or a WebDriver
   *  key code ("\uE004" Tab, "\uE007" Enter, "\uE00C" Escape, "\uE00F" Page Down, "\uE015" Arrow Down).
   *  @param {string[]} keys */
  async press(keys) {
    const actions = keys.flatMap((value) => [
      { type: 'keyDown', value },
      { type: 'keyUp', value },
    ]);
    await this.call('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
    await this.call('DELETE', '/actions');
  }

  /** Sizes the window so that the page itself (not the window with its toolbar) has this size: the window
   *  is resized by what the page lacks, and the page is given a page step to take a new size. */
  async set_viewport(/** @type {number} */ width, /** @type {number} */ height) {
    for (let attempt = 0; attempt < 3; attempt += 1) {
      const [inner_width, inner_height, outer_width, outer_height] = await this.run(
        'return [innerWidth, innerHeight, outerWidth, outerHeight]',
      );
      if (inner_width === width && inner_height === height) return;
      await this.call('POST', '/window/rect', {
        width: width + (outer_width - inner_width),
        height: height + (outer_height - inner_height),
      });
      await this.run_async(
        `const [old_width, old_height, done] = arguments;
         const deadline = Date.now() + ${page_step_ms};
         const check = () => {
           if (innerWidth !== old_width || innerHeight !== old_height || Date.now() > deadline) done(true);
           else setTimeout(check, 50);
         };
         check();`,
        [inner_width, inner_height],
      );
    }
    const [inner_width, inner_height] = await this.run('return [innerWidth, innerHeight]');
    if (inner_width !== width || inner_height !== height) {
      throw new Error(`the page is ${inner_width}×${inner_height}, not ${width}×${height}`);
    }
  }

  /** @returns {Promise<Buffer>} a PNG of what the page shows */
  async screenshot() {
    return Buffer.from(await this.call('GET', '/screenshot'), 'base64');
  }

  close() {
    return this.call('DELETE', '', undefined);
  }
}

/** @param {string} base @param {string} method @param {string} path @param {unknown} [body] @returns {Promise<any>} */
async function request(base, method, path, body) {
  const reply = await fetch(base + path, {
    method,
    headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await reply.text();
  /** @type {any} */
  let parsed;
  try {
    parsed = JSON.parse(text);
  } catch {
    throw new Error(`${method} ${path}: ${reply.status} ${text.slice(0, 300)}`);
  }
  if (!reply.ok) {
    const error = parsed?.value ?? {};
    throw new Error(`${method} ${path}: ${error.error ?? reply.status}: ${error.message ?? text.slice(0, 300)}`);
  }
  return parsed.value;
}
