// The program's children and temporary folders end with it. A media clip (ffmpeg writing its WebM file into
// a `tarvik-media-` folder) and a PDF page (the renderer) are put under way through the command channel, each
// child held stopped once it is seen so that it is still under way whatever the machine's speed, and let go
// on just before the program is closed, each way: the loopback host by close_application, SIGTERM, SIGINT and
// SIGHUP; the desktop program (its smoke-test build, under the display this script is run in) by its window's
// close, close_application, SIGTERM, SIGINT and SIGHUP, and on a display of its own that then goes away. After
// each, no child of the program is left and its temporary folder holds none of the program's folders. Last, a
// loopback host killed with SIGKILL leaves no child, and the next start removes the folder it left but not the
// one another running copy holds, nor the user's own folders that merely start like the program's.
// Usage: node children_at_close.mjs <build folder>   (the desktop part needs DISPLAY)
import { spawn, execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, utimesSync, writeFileSync } from 'node:fs';
import { request } from 'node:http';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';

const build = resolve(process.argv[2] ?? 'build');
const work = mkdtempSync(join(tmpdir(), 'brenza-close-'));
const pause = (ms) => new Promise((done) => setTimeout(done, ms));
const problems = [];
const fail = (text) => {
  problems.push(text);
  console.error(`FALLO: ${text}`);
};

// --- Fixtures: a recording and its copy, long and large enough that a clip of it takes a while; a PDF whose
// page is heavy to draw, and its copy.
const media = join(work, 'media');
mkdirSync(join(media, 'video'), { recursive: true });
mkdirSync(join(media, 'pdf'), { recursive: true });
execFileSync(join(build, 'multimedia/ffmpeg'), ['-v', 'error', '-nostdin', '-y', '-f', 'lavfi', '-i',
  'testsrc2=size=640x360:rate=25:duration=20', '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p',
  join(media, 'video/muestra.mp4')]);
execFileSync(join(build, 'multimedia/ffmpeg'), ['-v', 'error', '-nostdin', '-y', '-i', join(media, 'video/muestra.mp4'),
  '-c:v', 'mpeg4', '-q:v', '5', join(media, 'video/copia.avi')]);

function heavy_pdf() {
  const lines = [];
  for (let i = 0; i < 150_000; i += 1) {
    lines.push(`${(i % 7) / 7} ${(i % 11) / 11} ${(i % 13) / 13} rg ${(i * 7) % 590} ${(i * 13) % 836} 3 3 re f`);
  }
  const content = lines.join('\n');
  const objects = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R >>',
    `<< /Length ${Buffer.byteLength(content)} >>\nstream\n${content}\nendstream`,
  ];
  let body = '%PDF-1.4\n';
  const offsets = [];
  objects.forEach((object, at) => {
    offsets.push(Buffer.byteLength(body));
    body += `${at + 1} 0 obj\n${object}\nendobj\n`;
  });
  const xref = Buffer.byteLength(body);
  body += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const offset of offsets) body += `${String(offset).padStart(10, '0')} 00000 n \n`;
  body += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return body;
}
writeFileSync(join(media, 'pdf/documento.pdf'), heavy_pdf());
copyFileSync(join(media, 'pdf/documento.pdf'), join(media, 'pdf/copia.pdf'));

// --- Processes, read from /proc.
function stat_of(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const fields = text.slice(text.lastIndexOf(')') + 2).split(' ');
    return { state: fields[0], ppid: Number(fields[1]) };
  } catch {
    return null;
  }
}
function program_name(pid) {
  try {
    return readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0')[0];
  } catch {
    return '';
  }
}
function children_of(parent) {
  const found = [];
  // Each thread's list of the children it started, where the kernel keeps one.
  try {
    for (const task of readdirSync(`/proc/${parent}/task`)) {
      for (const pid of readFileSync(`/proc/${parent}/task/${task}/children`, 'utf8').split(' ')) if (pid) found.push(Number(pid));
    }
    return found;
  } catch {
    found.length = 0;
  }
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    const stat = stat_of(name);
    if (stat && stat.ppid === parent) found.push(Number(name));
  }
  return found;
}
const ended = (pid) => {
  const stat = stat_of(pid);
  return stat === null || stat.state === 'Z' || stat.state === 'X';
};

const kinds = { ffmpeg: 'el ffmpeg del fragmento', 'brenza-pdf-render': 'el dibujante de la página PDF' };

// Waits for the clip's ffmpeg and the PDF renderer among the program's children, and stops each as soon as
// it is seen: it stays under way until the program ends it. The pids found, by program name.
async function hold_child(parent, name, held, label, exited) {
  const until = Date.now() + 240_000;
  while (!held.has(name) && Date.now() < until && !exited()) {
    for (const pid of children_of(parent)) {
      if (program_name(pid) === name) {
        process.kill(pid, 'SIGSTOP');
        held.set(name, pid);
      }
    }
    await pause(5);
  }
  if (!held.has(name)) fail(`${label}: ${kinds[name]} no llegó a verse en marcha`);
}

// Lets the held children go on with their work just before the program is closed: a group of stopped
// processes left without their parent would be ended by the system itself.
const resume = (held) => { for (const pid of held.values()) process.kill(pid, 'SIGCONT'); };

// Once the program has ended, its children have ended too: the close waits for their end, and a killed
// program's children are killed with it. The short bound only lets the system finish a kill; what is left
// of their own work takes far longer.
async function expect_children_ended(held, label) {
  const until = Date.now() + 300;
  while ([...held.values()].some((pid) => !ended(pid)) && Date.now() < until) await pause(50);
  for (const [name, pid] of held) {
    if (!ended(pid)) {
      fail(`${label}: ${kinds[name]} (pid ${pid}) sigue en marcha tras el cierre (estado ${stat_of(pid)?.state}, padre ${stat_of(pid)?.ppid})`);
      process.kill(pid, 'SIGKILL');
    }
  }
}

// The program's folders: its prefix and a v4 UUID.
const own_form = /^tarvik-media-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
const clip_folders = (temp) => readdirSync(temp).filter((name) => own_form.test(name));

// Folders of the user's in the temporary folder whose names only start like the program's, each with a file.
const user_folders = [['tarvik-media-fotos', 'notas.txt'], ['tarvik-media-viaje-2025', 'playa.jpg']];
function make_user_folders(temp) {
  for (const [folder, file] of user_folders) {
    mkdirSync(join(temp, folder), { recursive: true });
    writeFileSync(join(temp, folder, file), 'del usuario');
    // Kept for long: nothing but their names tells them from a folder an older build left.
    const long_ago = new Date(Date.now() - 24 * 3600 * 1000);
    utimesSync(join(temp, folder, file), long_ago, long_ago);
    utimesSync(join(temp, folder), long_ago, long_ago);
  }
}
function expect_user_folders(temp, label) {
  for (const [folder, file] of user_folders) {
    if (!existsSync(join(temp, folder, file))) fail(`${label}: el inicio quitó ${folder}/${file}, del usuario`);
  }
}

function expect_no_folder(temp, label) {
  const left = clip_folders(temp);
  if (left.length > 0) fail(`${label}: quedaron carpetas temporales: ${left.join(', ')}`);
}

// Waits for a child process to exit; its exit code, or the signal's name.
function exit_of(child) {
  return new Promise((done) => {
    if (child.exitCode !== null || child.signalCode !== null) done(child.exitCode ?? child.signalCode);
    else child.once('exit', (code, signal) => done(code ?? signal));
  });
}
async function expect_exit(child, label, want = 0) {
  const timer = pause(60_000).then(() => 'sin terminar');
  const code = await Promise.race([exit_of(child), timer]);
  if (code === 'sin terminar') {
    child.kill('SIGKILL');
    fail(`${label}: el programa no terminó`);
  } else if (code !== want) {
    fail(`${label}: el programa terminó con ${code}, no ${want}`);
  }
}

// A home, data folder and temporary folder of its own for each start.
let starts = 0;
function environment(temp) {
  starts += 1;
  const root = join(work, `inicio-${starts}`);
  mkdirSync(join(root, 'home'), { recursive: true });
  mkdirSync(temp, { recursive: true });
  return { ...process.env, HOME: join(root, 'home'), XDG_DATA_HOME: join(root, 'data'), XDG_CACHE_HOME: join(root, 'cache'), TMPDIR: temp };
}

// --- The loopback host.
async function start_devhost(temp) {
  const child = spawn(join(build, 'brenza-devhost'), [], { env: environment(temp), stdio: ['ignore', 'pipe', 'inherit'] });
  const lines = createInterface({ input: child.stdout });
  const host = { child, port: 0, token: '' };
  for await (const line of lines) {
    if (line.startsWith('listening ')) host.port = Number(new URL(line.slice(10)).port);
    if (line.startsWith('main ')) host.token = line.slice(line.indexOf('#token=') + 7);
    if (host.port && host.token) break;
  }
  if (!host.port || !host.token) throw new Error('brenza-devhost no dio sus direcciones');
  return host;
}

function call(host, command, args = {}) {
  return new Promise((done, failed) => {
    const body = JSON.stringify(args);
    const outgoing = request({
      host: '127.0.0.1', port: host.port, method: 'POST', path: `/ipc/${command}`,
      headers: { Host: `127.0.0.1:${host.port}`, 'X-Brenza-Token': host.token, 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(body) },
    }, (response) => {
      const chunks = [];
      response.on('data', (chunk) => chunks.push(chunk));
      response.on('end', () => done({ status: response.statusCode, body: Buffer.concat(chunks) }));
      response.on('error', failed);
    });
    outgoing.on('error', failed);
    outgoing.end(body);
  });
}
async function value(host, command, args) {
  const reply = await call(host, command, args);
  if (reply.status !== 200) throw new Error(`${command}: ${reply.status} ${reply.body}`);
  return JSON.parse(reply.body.toString('utf8'));
}

// The analysis options of the page: an exact analysis, or a video analysis with `kind`.
const options = (folder, kind) => ({
  roots: [folder], excluded: [], recursive: true, mode: 'standard', verifyBytes: false, sampleKib: 64,
  filters: { minCopies: 2 }, ...(kind ? { mediaKind: kind } : {}),
});

// Analyses the recordings through the host and asks for a clip, holding its ffmpeg once seen; then analyses
// the documents and asks for a page of the PDF, holding the renderer. The held children, by name.
async function start_work(host, label) {
  const held = new Map();
  let exited = false;
  void exit_of(host.child).then(() => { exited = true; });
  await value(host, 'accept_terms');
  const analyse = async (folder, kind) => {
    const id = await value(host, 'start_scan', { options: options(folder, kind) });
    for (;;) {
      const status = await value(host, 'scan_status');
      if (status.finishedAt !== null) {
        if (status.stage !== 'completed' || status.groups < 1) throw new Error(`análisis ${folder}: ${JSON.stringify(status)}`);
        return id;
      }
      await pause(100);
    }
  };
  const recordings = await analyse(join(media, 'video'), 'video');
  call(host, 'media_clip', { id: recordings, group: 0, file: 0, seconds: 0 }).catch(() => {});
  await hold_child(host.child.pid, 'ffmpeg', held, label, () => exited);
  const documents = await analyse(join(media, 'pdf'));
  const results = await value(host, 'scan_results', { id: documents, offset: 0, attention: false });
  const group = results.groups[0];
  call(host, 'preview_file', { id: documents, group: group.index, file: group.files[0].id, page: 0 }).catch(() => {});
  await hold_child(host.child.pid, 'brenza-pdf-render', held, label, () => exited);
  return held;
}

async function devhost_closes(way) {
  const label = `anfitrión local, ${way}`;
  const temp = join(work, `tmp-anfitrion-${way}`);
  const host = await start_devhost(temp);
  const held = await start_work(host, label);
  if (clip_folders(temp).length !== 1) fail(`${label}: la carpeta del fragmento no estaba hecha mientras se preparaba`);
  resume(held);
  if (way === 'close_application') await call(host, 'close_application').catch(() => {});
  else host.child.kill(way);
  await expect_exit(host.child, label);
  await expect_children_ended(held, label);
  expect_no_folder(temp, label);
}

// A host killed outright leaves its folder; the next start removes it, and keeps another live host's.
async function devhost_killed() {
  const label = 'anfitrión local, SIGKILL';
  const temp = join(work, 'tmp-matado');
  mkdirSync(temp, { recursive: true });
  make_user_folders(temp);
  const killed = await start_devhost(temp);
  const held = await start_work(killed, label);
  const left = clip_folders(temp);
  resume(held);
  killed.child.kill('SIGKILL');
  await exit_of(killed.child);
  await expect_children_ended(held, label);
  if (left.length !== 1) fail(`${label}: ${left.length} carpetas del fragmento en marcha, no 1`);

  const live = await start_devhost(temp);
  const live_held = await start_work(live, `${label}, la copia viva`);
  const live_folders = clip_folders(temp).filter((name) => !left.includes(name));
  if (live_folders.length !== 1) fail(`${label}: la copia viva no tiene su carpeta`);

  const next = await start_devhost(temp);
  const now = clip_folders(temp);
  for (const name of left) if (now.includes(name)) fail(`${label}: el inicio siguiente no quitó la carpeta ${name} del programa matado`);
  for (const name of live_folders) if (!now.includes(name)) fail(`${label}: el inicio siguiente quitó la carpeta ${name} de la copia viva`);
  expect_user_folders(temp, label);
  next.child.kill('SIGTERM');
  resume(live_held);
  live.child.kill('SIGTERM');
  await expect_exit(next.child, `${label}, el inicio siguiente`);
  await expect_exit(live.child, `${label}, la copia viva`);
  await expect_children_ended(live_held, `${label}, la copia viva`);
  expect_no_folder(temp, label);
}

// --- The desktop program (brenza-smoke, with the test hooks), driven by scripts run in its main page.
const page_prelude = `
const brenza_channel = window.webkit.messageHandlers.brenza;
const call = async (command, args = {}) => {
  const reply = await brenza_channel.postMessage({ command, body: JSON.stringify(args) });
  if (reply.status !== 200) throw new Error(command + ': ' + reply.status + ' ' + reply.body);
  return JSON.parse(reply.body);
};
const pause = (ms) => new Promise((done) => setTimeout(done, ms));
`;
const page_analyse = `
const options = ${options.toString()};
const analyse = async (folder, kind) => {
  const id = await call('start_scan', { options: options(folder, kind) });
  for (;;) {
    const status = await call('scan_status');
    if (status.finishedAt !== null) {
      if (status.stage !== 'completed' || status.groups < 1) throw new Error('análisis ' + folder + ': ' + JSON.stringify(status));
      return id;
    }
    await pause(100);
  }
};`;
const page_clip = `${page_prelude}${page_analyse}
await call('accept_terms');
const recordings = await analyse(${JSON.stringify(join(media, 'video'))}, 'video');
brenza_channel.postMessage({ command: 'media_clip', body: JSON.stringify({ id: recordings, group: 0, file: 0, seconds: 0 }) });
return 'fragmento en marcha';
`;
const page_pdf = `${page_prelude}${page_analyse}
const documents = await analyse(${JSON.stringify(join(media, 'pdf'))});
const results = await call('scan_results', { id: documents, offset: 0, attention: false });
const group = results.groups[0];
brenza_channel.postMessage({ command: 'preview_file', body: JSON.stringify({ id: documents, group: group.index, file: group.files[0].id, page: 0 }) });
return 'página en marcha';
`;

// An X server of its own (Xvfb), on the first free display number; its name once it is ready.
async function start_display() {
  const child = spawn('Xvfb', ['-displayfd', '1', '-screen', '0', '1280x800x24', '-nolisten', 'tcp'], { stdio: ['ignore', 'pipe', 'ignore'] });
  const lines = createInterface({ input: child.stdout });
  for await (const line of lines) {
    if (/^\d+$/.test(line.trim())) return { child, display: `:${line.trim()}` };
  }
  throw new Error('Xvfb no dio su pantalla');
}

async function desktop_closes(way) {
  const label = `programa de escritorio, ${way}`;
  const temp = join(work, `tmp-escritorio-${way}`);
  const hook = join(work, `guion-${way}.js`);
  const errors = join(work, `escritorio-${way}.err`);
  writeFileSync(hook, '');
  // The display that goes away is a server of this case's own.
  const server = way === 'pantalla' ? await start_display() : null;
  const display = server ? { DISPLAY: server.display } : {};
  const child = spawn(join(build, 'brenza-smoke'), [], {
    env: { ...environment(temp), BRENZA_TEST_HOOKS: hook, ...display },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let text = '';
  child.stderr.on('data', (chunk) => { text += chunk.toString('utf8'); });
  let done = false;
  void exit_of(child).then(() => { done = true; });
  const until = Date.now() + 60_000;
  while (!text.includes('ventana main mostrada') && !done && Date.now() < until) await pause(100);
  if (!text.includes('ventana main mostrada')) {
    fail(`${label}: la ventana principal no se mostró: ${text}`);
    child.kill('SIGKILL');
    server?.child.kill('SIGKILL');
    return;
  }
  const run = async (script) => {
    writeFileSync(hook, script);
    process.kill(child.pid, 'SIGUSR2');
  };
  const held = new Map();
  const stopped = () => done || text.includes('brenza: error del guion');
  // Each script's answer first: the analysis before it runs media tools of its own.
  const answered = async (result) => {
    while (!text.includes(`brenza: resultado "${result}"`) && !stopped()) await pause(5);
  };
  await run(page_clip);
  await answered('fragmento en marcha');
  await hold_child(child.pid, 'ffmpeg', held, label, stopped);
  await run(page_pdf);
  await answered('página en marcha');
  await hold_child(child.pid, 'brenza-pdf-render', held, label, stopped);
  if (text.includes('brenza: error del guion')) fail(`${label}: ${text}`);
  if (clip_folders(temp).length !== 1) fail(`${label}: la carpeta del fragmento no estaba hecha mientras se preparaba`);
  resume(held);
  if (way === 'ventana') await run('// cerrar la ventana\n');
  else if (way === 'close_application') await run(`${page_prelude}\nbrenza_channel.postMessage({ command: 'close_application', body: '{}' });\nreturn 'cerrando';`);
  else if (way === 'pantalla') server.child.kill('SIGKILL');
  else child.kill(way);
  // GTK ends a program whose display is lost with 1.
  await expect_exit(child, label, way === 'pantalla' ? 1 : 0);
  await expect_children_ended(held, label);
  expect_no_folder(temp, label);
  writeFileSync(errors, text);
}

try {
  for (const way of ['close_application', 'SIGTERM', 'SIGINT', 'SIGHUP']) await devhost_closes(way);
  await devhost_killed();
  if (process.env.DISPLAY) {
    for (const way of ['ventana', 'close_application', 'SIGTERM', 'SIGINT', 'SIGHUP', 'pantalla']) await desktop_closes(way);
  } else {
    fail('sin pantalla: no se probó el programa de escritorio');
  }
} catch (error) {
  fail(String(error?.stack ?? error));
}
if (problems.length === 0) rmSync(work, { recursive: true, force: true });
else console.error(`Quedan los registros en ${work}`);
process.exit(problems.length === 0 ? 0 : 1);
