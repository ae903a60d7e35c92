#!/usr/bin/env bash
# Starts the real desktop program under Xvfb with a fresh data folder: the main window must appear after
# the start-up window, a screenshot is kept, close_application must end it with code 0, local storage
# written by the page must survive a restart, and a start without a display, or with a display named that
# cannot be opened, must fail with code 1 and say which. Last, a
# video and an audio analysis run through the page's command channel and a clip of each kind must play in
# the window's web view (GStreamer) up to `canplay`. The pages' commands travel on the window's script
# message channel: what a page or a frame of it posts there that is not a call is refused with a text, and a
# body of any kind sent to the program's scheme (from the page or from a srcdoc frame, around whatever the
# page changed of its own objects) is refused unread and never ends the program. The folder picker's
# buttons are the program's own words under any locale, a chooser held open for long and then a quiet page
# never end the program, and a refused portable or data folder says how to mend it with no word of WebKitGTK.
# A call left unanswered on another thread is answered with undefined and ends nothing.
# The starts without a display run the program itself; the runs that a script drives run brenza-smoke, its
# build with the test hooks, which the program itself does not have.
# Usage: desktop_smoke.sh <build folder> <output folder>
set -euo pipefail
build=$(realpath "$1")
out=$(realpath -m "$2")
mkdir -p "$out"

if [[ -z "${BRENZA_IN_XVFB:-}" ]]; then
  # Without a display first: the message goes to the error stream and the exit code is 1.
  set +e
  message=$(env -u DISPLAY -u WAYLAND_DISPLAY XDG_DATA_HOME=/nonexistent/data "$build/brenza" 2>&1 >/dev/null)
  code=$?
  set -e
  [[ $code -eq 1 ]] || { echo "no display: exit code $code, expected 1" >&2; exit 1; }
  [[ "$message" == *"No se pudo abrir Tarvik Brenza."*"No hay ninguna pantalla disponible"* ]] ||
    { echo "no display: message was: $message" >&2; exit 1; }
  # The installation hint is about other failures.
  [[ "$message" != *WebKitGTK* ]] || { echo "no display: message carries the WebKitGTK hint: $message" >&2; exit 1; }
  # A display that is named but cannot be opened is named in the message, with the reason.
  absent=":$((4000 + RANDOM % 1000))"
  set +e
  message=$(env -u WAYLAND_DISPLAY DISPLAY="$absent" XDG_DATA_HOME=/nonexistent/data "$build/brenza" 2>&1 >/dev/null)
  code=$?
  set -e
  [[ $code -eq 1 ]] || { echo "absent display: exit code $code, expected 1" >&2; exit 1; }
  [[ "$message" == *"No se pudo abrir la pantalla «$absent» (DISPLAY): no se pudo conectar con el servidor gráfico: "* ]] ||
    { echo "absent display: message was: $message" >&2; exit 1; }
  [[ "$message" != *"No hay ninguna pantalla disponible"* ]] || { echo "absent display: said no display was named" >&2; exit 1; }
  # A refused portable folder names its own mend, with no hint about WebKitGTK (that is for a failure of
  # the windows). Before a display is needed: the portable folder is judged first.
  portable=$(mktemp -d)
  mkdir -p "$portable/flag-folder/portable.flag" "$portable/datos-file" "$portable/datos-link" "$portable/elsewhere"
  : > "$portable/datos-file/portable.flag"
  : > "$portable/datos-file/Datos"
  : > "$portable/datos-link/portable.flag"
  ln -s "$portable/elsewhere" "$portable/datos-link/Datos"
  cases=(flag-folder datos-file)
  # Another user's link as Datos: only root can give a link to another user.
  if [[ $(id -u) -eq 0 ]] && chown -h nobody "$portable/datos-link/Datos" 2>/dev/null; then cases+=(datos-link); fi
  for case in "${cases[@]}"; do
    cp "$build/brenza" "$portable/$case/brenza"
    set +e
    message=$(env -u DISPLAY -u WAYLAND_DISPLAY "$portable/$case/brenza" 2>&1 >/dev/null)
    code=$?
    set -e
    [[ $code -eq 1 ]] || { echo "portable $case: exit code $code, expected 1: $message" >&2; exit 1; }
    [[ "$message" == "No se pudo abrir Tarvik Brenza."* ]] || { echo "portable $case: message was: $message" >&2; exit 1; }
    [[ "$message" != *WebKitGTK* ]] || { echo "portable $case: message carries the WebKitGTK hint: $message" >&2; exit 1; }
  done
  rm -rf "$portable"
  exec env BRENZA_IN_XVFB=1 xvfb-run -a -s "-screen 0 1600x1000x24" "$0" "$@"
fi

work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" HOME="$work/home"
mkdir -p "$HOME"
hook="$work/hook.js"

# What every script of the runs below starts with: a command sent on the window's message channel, its
# answer read as a reply of the loopback host would be (a binary reply's bytes come in base64), and the
# end of the program.
read -r -d '' prelude <<'JS' || true
const brenza_channel = window.webkit.messageHandlers.brenza;
const brenza_fetch = async (command, body = '{}') => {
  const reply = await brenza_channel.postMessage({ command, body });
  const content = reply.type === 'application/octet-stream'
    ? Uint8Array.from(atob(reply.body), (c) => c.charCodeAt(0)) : reply.body;
  return new Response(content, { status: reply.status, headers: { 'Content-Type': reply.type } });
};
const brenza_close = () => setTimeout(() => brenza_fetch('close_application'), 300);
JS

# Runs the program until its main window is shown, then runs $2 in the main page; the page's script closes
# the program (with hook_head set to "// página ajena" and a newline, $2 runs in a page that is not the
# program's, put in the main view by the hooks, and the program ends after it). Leaves the error stream in $work/$1.err and returns the exit code.
run() {
  local name=$1 script=$2
  : > "$hook"
  BRENZA_TEST_HOOKS="$hook" "${program:-$build/brenza-smoke}" 2> "$work/$name.err" &
  local pid=$!
  for i in $(seq 300); do
    # The first run watches the start-up window while it opens: its frame must never be light. A picture
    # is kept only when the main window was not yet shown once it was taken.
    if [[ $name == first ]]; then
      import -window root "$work/early.png" 2>/dev/null || true
      if ! grep -q "ventana main mostrada" "$work/$name.err" && [[ -s "$work/early.png" ]]; then
        mv "$work/early.png" "$work/early-$i.png"
      fi
    fi
    grep -q "ventana main mostrada" "$work/$name.err" && break
    kill -0 $pid 2>/dev/null || break
    sleep 0.1
  done
  if ! grep -q "ventana main mostrada" "$work/$name.err"; then
    echo "$name: the main window was not shown" >&2
    cat "$work/$name.err" >&2
    kill $pid 2>/dev/null
    return 90
  fi
  sleep 1
  [[ $name == first ]] && import -window root "$out/desktop-smoke.png"
  [[ $name == home ]] && import -window root "$out/desktop-home.png"
  printf '%s%s\n%s' "${hook_head:-}" "$prelude" "$script" > "$hook"
  kill -USR2 $pid
  local code=0
  for _ in $(seq "${wait_tenths:-200}"); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
  if kill -0 $pid 2>/dev/null; then
    echo "$name: the program did not end after close_application" >&2
    kill $pid
    return 91
  fi
  wait $pid || code=$?
  return $code
}

close='brenza_close(); return "cerrando";'

code=0
run first "localStorage.setItem('brenza.preferences.v1', JSON.stringify({theme: 'light'})); $close" || code=$?
[[ $code -eq 0 ]] || { echo "first run: exit code $code" >&2; cat "$work/first.err" >&2; exit 1; }
grep -q "evento startup-complete para splash" "$work/first.err" || { echo "no startup-complete" >&2; exit 1; }
# The start-up page was told before the main window appeared.
first_event=$(grep -n "evento startup-complete" "$work/first.err" | head -1 | cut -d: -f1)
first_show=$(grep -n "ventana main mostrada" "$work/first.err" | head -1 | cut -d: -f1)
((first_event < first_show)) || { echo "main shown before startup-complete" >&2; exit 1; }
[[ -s "$out/desktop-smoke.png" ]] || { echo "no screenshot" >&2; exit 1; }
# The start-up window (535 × 250, centred) is dark from its first frame, before its page paints.
early=("$work"/early-*.png)
[[ -e ${early[0]} ]] || { echo "no picture of the start-up window" >&2; exit 1; }
for picture in "${early[@]}"; do
  brightest=$(convert "$picture" -crop 535x250+532+375 -colorspace Gray -format "%[fx:mean]" info:)
  awk -v b="$brightest" 'BEGIN { exit !(b < 0.5) }' ||
    { cp "$picture" "$out/light-start-up-frame.png"; echo "the start-up window showed a light frame" >&2; exit 1; }
done
# A drawn page has dark text on it; a blank web view has none.
darkest=$(convert "$out/desktop-smoke.png" -crop 800x500+200+150 -colorspace Gray -format "%[fx:minima]" info:)
awk -v d="$darkest" 'BEGIN { exit !(d < 0.4) }' || { echo "the screenshot is blank (darkest $darkest)" >&2; exit 1; }

# The second run also checks the command channel from the page, what it refuses, and the folder picker.
read -r -d '' probe <<'JS' || true
const text = (reply) => reply.status + ' ' + reply.body;
const call = async (name, body = '{}') => text(await brenza_channel.postMessage({ command: name, body }));
const message = async (value) => {
  try {
    return text(await brenza_channel.postMessage(value));
  } catch (e) {
    return 'rechazada: ' + e.message;
  }
};
const page = await fetch('/index.html');
const result = {
  kept: localStorage.getItem('brenza.preferences.v1'),
  host: window.__BRENZA_HOST__,
  policy: page.headers.get('content-security-policy'),
  type: page.headers.get('content-type'),
  status: await call('terms_status'),
  painted: await call('splash_painted'),
  gated: await call('list_drives'),
  unknown: await call('no_such_command'),
  garbage: await call('terms_status', '{no json'),
  deep: await call('terms_status', '{"a":'.repeat(20000) + '{"k":1,"k":2}' + '}'.repeat(20000)),
  twice: await call('terms_status', '{"a":{"k":1},"a":2}'),
  nul: await call('terms_status', '{}\u0000{"a":1,"a":2}'),
  large: await call('terms_status', ' '.repeat(16 << 20) + '{}'),
  // A text with an unpaired surrogate cannot be read whole: it is refused, never cut short and run. A
  // surrogate pair is a character like any other.
  unpairedInName: await call('terms\ud800status'),
  unpairedNameEnd: await call('terms_status\ud800xyz'),
  lowSurrogateName: await call('terms_status\udc00'),
  pairedName: await call('terms_status\u{1F600}'),
  unpairedBody: await call('terms_status', '{}\ud800 garbage ]]]'),
  unpairedInBodyText: await call('terms_status', '{"a":"\ud800"}'),
  // A name is capped as a body is; a longer one is refused before it is read, and not repeated.
  longestName: await call('n'.repeat(128)),
  longName: await call('n'.repeat(129)),
  hugeName: await call('terms_status' + 'n'.repeat(4 << 20)),
  // The cap counts the name as read, each unpaired surrogate as U+FFFD, as the loopback host counts it.
  unpairedNameAtCap: await call('n'.repeat(125) + '\ud800'),
  unpairedNamePastCap: await call('n'.repeat(127) + '\ud800'),
  bare: await message('terms_status'),
  nameless: await message({ body: '{}' }),
  objectBody: await message({ command: 'terms_status', body: {} }),
  blobBody: await message({ command: 'terms_status', body: new Blob(['{}'], { type: 'application/json' }) }),
  noBody: await message({ command: 'terms_status' }),
  // The scheme serves pages only: a call posted to it is refused unread.
  scheme: await fetch('/ipc/terms_status', { method: 'POST', body: '{}' }).then(async (r) => r.status + ' ' + (await r.text())),
  picker: await call('shell.open_folders', '{"title":"Elige una carpeta"}'),
  popup: window.open('https://example.com/') === null,
};
brenza_close();
return JSON.stringify(result);
JS
code=0
# Under a locale with no Spanish, the picker's buttons are still the program's own words.
LC_ALL=C.UTF-8 LANGUAGE= run second "$probe" || code=$?
[[ $code -eq 0 ]] || { echo "second run: exit code $code" >&2; cat "$work/second.err" >&2; exit 1; }
node - "$work/second.err" <<'JS'
const fs = require('fs');
const line = fs.readFileSync(process.argv[2], 'utf8').split('\n').find((l) => l.startsWith('brenza: resultado '));
if (!line) { console.error('the page did not answer'); process.exit(1); }
const got = JSON.parse(JSON.parse(line.slice('brenza: resultado '.length)));
const want = {
  kept: '{"theme":"light"}',
  host: 'desktop',
  type: 'text/html; charset=utf-8',
  status: '200 false',
  painted: '403 "La ventana `main` no tiene permiso para usar el comando `splash_painted`."',
  gated: '400 "Acepta los términos de uso antes de continuar."',
  unknown: '403 "La ventana `main` no tiene permiso para usar el comando `no_such_command`."',
  garbage: '400 "invalid args for command `terms_status`: el cuerpo de la llamada no es JSON válido"',
  deep: '400 "invalid args for command `terms_status`: el cuerpo de la llamada tiene más de 64 niveles anidados"',
  twice: '400 "invalid args `a` for command `terms_status`: duplicate field `a`"',
  nul: '400 "invalid args for command `terms_status`: el cuerpo de la llamada no es JSON válido"',
  large: '413 "La llamada es demasiado grande."',
  unpairedInName: '403 "La ventana `main` no tiene permiso para usar el comando `terms\ufffdstatus`."',
  unpairedNameEnd: '403 "La ventana `main` no tiene permiso para usar el comando `terms_status\ufffdxyz`."',
  lowSurrogateName: '403 "La ventana `main` no tiene permiso para usar el comando `terms_status\ufffd`."',
  pairedName: '403 "La ventana `main` no tiene permiso para usar el comando `terms_status\u{1F600}`."',
  unpairedBody: '400 "invalid args for command `terms_status`: el cuerpo de la llamada no es JSON válido"',
  unpairedInBodyText: '400 "invalid args for command `terms_status`: el cuerpo de la llamada no es JSON válido"',
  longestName: `403 "La ventana \`main\` no tiene permiso para usar el comando \`${'n'.repeat(128)}\`."`,
  longName: '413 "La llamada es demasiado grande: el nombre del comando pasa de 128 bytes."',
  hugeName: '413 "La llamada es demasiado grande: el nombre del comando pasa de 128 bytes."',
  unpairedNameAtCap: `403 "La ventana \`main\` no tiene permiso para usar el comando \`${'n'.repeat(125)}\ufffd\`."`,
  unpairedNamePastCap: '413 "La llamada es demasiado grande: el nombre del comando pasa de 128 bytes."',
  bare: '400 "No se leyó la llamada: debe nombrar el comando en texto y llevar sus argumentos como texto JSON."',
  nameless: '400 "No se leyó la llamada: debe nombrar el comando en texto y llevar sus argumentos como texto JSON."',
  objectBody: '400 "No se leyó la llamada `terms_status`: sus argumentos deben llegar como texto JSON."',
  blobBody: '400 "No se leyó la llamada `terms_status`: sus argumentos deben llegar como texto JSON."',
  noBody: '400 "No se leyó la llamada `terms_status`: sus argumentos deben llegar como texto JSON."',
  scheme: '405 "Método no admitido."',
  picker: '200 null',
  popup: true,
};
let failed = false;
for (const [key, value] of Object.entries(want)) {
  // A wrong answer may be long (a name repeated whole): its start is enough to tell.
  const shown = (text) => (text = JSON.stringify(text) ?? String(text)).length > 400 ? text.slice(0, 400) + `… (${text.length} characters)` : text;
  if (got[key] !== value) { console.error(`${key}: got ${shown(got[key])}, want ${shown(value)}`); failed = true; }
}
if (!String(got.policy).startsWith("default-src 'self'; ")) { console.error('policy header: ' + got.policy); failed = true; }
// The pages may reach their own scheme only, no local port.
if (!String(got.policy).includes('; connect-src brenza:; ')) { console.error('connect-src: ' + got.policy); failed = true; }
process.exit(failed ? 1 : 0);
JS
# The picker opened (the hooks cancel it) with the program's own buttons.
grep -qx "brenza: selector: _Seleccionar | _Cancelar" "$work/second.err" ||
  { echo "picker: buttons were: $(grep 'brenza: selector' "$work/second.err")" >&2; exit 1; }
# Bodies sent to the program's scheme. WebKitGTK's reader of a request body ends the program with SIGSEGV
# on a body that holds a Blob, so the scheme reads none: the commands travel on the window's message
# channel. Each way a page or a srcdoc frame of it can send a Blob (around whatever the page has changed of
# its own objects) is refused unread, and after each the program still answers a call. A srcdoc frame shares
# its page's origin and window: it reaches the window's message channel, where what is not a call is refused
# and a call has its window's rights, no more.
read -r -d '' routes_probe <<'JS' || true
const frame = document.createElement('iframe');
frame.srcdoc = '<!doctype html><p>marco</p>';
document.body.appendChild(frame);
for (let i = 0; i < 50 && frame.contentDocument?.body?.textContent !== 'marco'; i += 1) {
  await new Promise((done) => setTimeout(done, 100));
}
const inner = frame.contentWindow;
const target = 'brenza://app/ipc/terms_status';
const typed = (realm) => new realm.Blob(['{}'], { type: 'application/json' });
const attempt = async (go) => {
  try {
    const reply = await go();
    return reply.status + ' ' + (await reply.text());
  } catch (e) {
    return 'rechazada: ' + e.message;
  }
};
const xhr = (realm, body) => new Promise((done) => {
  const request = new realm.XMLHttpRequest();
  request.open('POST', target);
  request.onload = () => done(request.status + ' ' + request.responseText);
  request.onerror = () => done('error de red');
  try { request.send(body); } catch (e) { done('rechazada: ' + e.message); }
});
const routes = {
  frameJson: () => attempt(() => inner.fetch(target, { method: 'POST', body: typed(inner) })),
  frameEmpty: () => attempt(() => inner.fetch(target, { method: 'POST', body: new inner.Blob([], { type: 'text/plain' }) })),
  frameForm: () => attempt(() => {
    const data = new inner.FormData();
    data.append('f', new inner.Blob(['{}']), 'f.json');
    return inner.fetch(target, { method: 'POST', body: data, headers: { 'Content-Type': 'application/json' } });
  }),
  httpsUrl: async () => {
    const real = window.URL;
    window.URL = class { constructor() { this.protocol = 'https:'; } };
    try {
      return await attempt(() => fetch('/ipc/terms_status', { method: 'POST', body: typed(window) }));
    } finally {
      window.URL = real;
    }
  },
  getMethod: async () => {
    const real = Object.getOwnPropertyDescriptor(Request.prototype, 'method');
    Object.defineProperty(Request.prototype, 'method', { get() { return 'GET'; }, configurable: true });
    try {
      return await attempt(() => fetch('/ipc/terms_status', { method: 'POST', body: typed(window) }));
    } finally {
      Object.defineProperty(Request.prototype, 'method', real);
    }
  },
  pageBlob: () => attempt(() => fetch('/ipc/terms_status', { method: 'POST', body: new Blob(['{}']) })),
  pageFile: () => attempt(() => fetch('/ipc/terms_status', { method: 'POST', body: new File(['{}'], 'llamada.json') })),
  xhrBlob: () => xhr(window, typed(window)),
  frameXhrForm: () => {
    const data = new inner.FormData();
    data.append('f', new inner.Blob(['{}']), 'f.json');
    return xhr(inner, data);
  },
  beacon: async () => {
    try {
      return String(navigator.sendBeacon('/ipc/terms_status', typed(window)));
    } catch (e) {
      return 'rechazada: ' + e.message;
    }
  },
};
const result = {};
for (const [name, route] of Object.entries(routes)) {
  result[name] = await route();
  await new Promise((done) => setTimeout(done, 200));
  result[name + ' / después'] = (await brenza_fetch('terms_status').then(async (r) => r.status + ' ' + (await r.text())));
}
// The srcdoc frame on the message channel.
const frame_channel = inner.webkit?.messageHandlers?.brenza;
result.frameChannel = typeof frame_channel;
if (frame_channel) {
  const send = async (value) => {
    try {
      const reply = await frame_channel.postMessage(value);
      return reply.status + ' ' + reply.body;
    } catch (e) {
      return 'rechazada: ' + e.message;
    }
  };
  result.frameBlob = await send(typed(inner));
  result.frameBlobBody = await send({ command: 'terms_status', body: typed(inner) });
  result.frameBuffer = await send({ command: 'terms_status', body: new inner.TextEncoder().encode('{}').buffer });
  result.frameForbidden = await send({ command: 'splash_painted', body: '{}' });
}
result.last = await brenza_fetch('terms_status').then(async (r) => r.status + ' ' + (await r.text()));
brenza_close();
return JSON.stringify(result);
JS
code=0
run routes "$routes_probe" || code=$?
[[ $code -eq 0 ]] || { echo "routes run: exit code $code" >&2; cat "$work/routes.err" >&2; exit 1; }
node - "$work/routes.err" <<'JS'
const fs = require('fs');
const line = fs.readFileSync(process.argv[2], 'utf8').split('\n').find((l) => l.startsWith('brenza: resultado '));
if (!line) { console.error('routes: the page did not answer'); process.exit(1); }
const got = JSON.parse(JSON.parse(line.slice('brenza: resultado '.length)));
const refused = '405 "Método no admitido."';
const unread = '400 "No se leyó la llamada `terms_status`: sus argumentos deben llegar como texto JSON."';
const want = {
  frameJson: refused, frameEmpty: refused, frameForm: refused, httpsUrl: refused, getMethod: refused,
  pageBlob: refused, pageFile: refused, xhrBlob: refused, frameXhrForm: refused,
  // WebKit sends beacons over HTTP(S) only.
  beacon: /^(false|rechazada: .+)$/,
  frameChannel: 'object',
  frameBlob: '400 "No se leyó la llamada: debe nombrar el comando en texto y llevar sus argumentos como texto JSON."',
  frameBlobBody: unread,
  frameBuffer: unread,
  frameForbidden: '403 "La ventana `main` no tiene permiso para usar el comando `splash_painted`."',
  last: '200 false',
};
for (const name of Object.keys(want)) {
  if (name in got && `${name} / después` in got) want[`${name} / después`] = '200 false';
}
let failed = false;
for (const [key, value] of Object.entries(want)) {
  const held = value instanceof RegExp ? value.test(String(got[key])) : got[key] === value;
  if (!held) { console.error(`routes: ${key}: got ${JSON.stringify(got[key])}, want ${value}`); failed = true; }
}
process.exit(failed ? 1 : 0);
JS

# A view that shows a page that is not the program's has no command channel: its calls are refused, whatever
# they ask, and nothing is written. The program keeps its views on its own pages; the hooks lift that rule
# for one load to put another page in the main view.
read -r -d '' foreign_probe <<'JS' || true
const result = { shown: location.href };
for (const name of ['terms_status', 'accept_terms']) {
  try {
    const reply = await brenza_channel.postMessage({ command: name, body: '{}' });
    result[name] = reply.status + ' ' + reply.body;
  } catch (e) {
    result[name] = 'rechazada: ' + e.message;
  }
}
return JSON.stringify(result);
JS
code=0
hook_head=$'// página ajena\n' run foreign "$foreign_probe" || code=$?
[[ $code -eq 0 ]] || { echo "foreign page run: exit code $code" >&2; cat "$work/foreign.err" >&2; exit 1; }
node - "$work/foreign.err" <<'JS'
const fs = require('fs');
const line = fs.readFileSync(process.argv[2], 'utf8').split('\n').find((l) => l.startsWith('brenza: resultado '));
if (!line) { console.error('foreign page: the page did not answer'); process.exit(1); }
const got = JSON.parse(JSON.parse(line.slice('brenza: resultado '.length)));
const refused = '403 "Solicitud rechazada: la llamada no viene de una ventana de Tarvik Brenza."';
const want = { shown: 'http://ajena.invalid/', terms_status: refused, accept_terms: refused };
let failed = false;
for (const [key, value] of Object.entries(want)) {
  if (got[key] !== value) { console.error(`foreign page: ${key}: got ${JSON.stringify(got[key])}, want ${JSON.stringify(value)}`); failed = true; }
}
process.exit(failed ? 1 : 0);
JS
[[ ! -e "$XDG_DATA_HOME/com.brenza.desktop/terminos-aceptados.txt" ]] ||
  { echo "foreign page: a call from it recorded the consent" >&2; exit 1; }

# Portable mode: a copy beside portable.flag keeps the consent record and the pages' site data in Datos.
mkdir -p "$work/app"
cp "$build/brenza-smoke" "$work/app/brenza"
: > "$work/app/portable.flag"
code=0
program="$work/app/brenza" run portable "await brenza_fetch('accept_terms'); localStorage.setItem('brenza.preferences.v1', '{}'); $close" || code=$?
[[ $code -eq 0 ]] || { echo "portable run: exit code $code" >&2; cat "$work/portable.err" >&2; exit 1; }
[[ -f "$work/app/Datos/terminos-aceptados.txt" ]] || { echo "portable: no consent record in Datos" >&2; exit 1; }
[[ -d "$work/app/Datos/webkit" ]] || { echo "portable: no site data in Datos" >&2; ls -R "$work/app" >&2; exit 1; }
[[ ! -e "$XDG_DATA_HOME/com.brenza.desktop/terminos-aceptados.txt" ]] || { echo "portable: wrote to the user's data folder" >&2; exit 1; }

# A data folder that others may write in: the program writes nothing into it, not even the web view's site
# data, and the pages' first command says which folder is refused and how to mend it.
open_data="$work/open-data"
mkdir -p "$open_data/com.brenza.desktop"
chmod 777 "$open_data/com.brenza.desktop"
read -r -d '' open_probe <<'JS' || true
localStorage.setItem('brenza.preferences.v1', '{}');
const reply = await brenza_fetch('terms_status');
const text = reply.status + ' ' + (await reply.text());
brenza_close();
return text;
JS
code=0
(export XDG_DATA_HOME="$open_data"; run open "$open_probe") || code=$?
[[ $code -eq 0 ]] || { echo "open data folder run: exit code $code" >&2; cat "$work/open.err" >&2; exit 1; }
grep -q "^brenza: resultado .*La carpeta no es segura.*$open_data/com.brenza.desktop.*chmod 700" "$work/open.err" ||
  { echo "open data folder run: the refusal does not name the folder" >&2; cat "$work/open.err" >&2; exit 1; }
left=$(ls -A "$open_data/com.brenza.desktop")
[[ -z $left ]] || { echo "open data folder run: wrote into the folder: $left" >&2; exit 1; }

# A data folder of the user's alone whose "webkit" is a link (another user's, when the test can make one), and
# a portable Datos whose "caches" is one: the web view keeps its site data in memory and writes nothing where
# the link points, while the commands work.
linked_site="$work/linked-site"
mkdir -p "$linked_site/data/com.brenza.desktop" "$linked_site/elsewhere" "$linked_site/app/Datos" "$linked_site/caches-elsewhere"
chmod 700 "$linked_site/data/com.brenza.desktop" "$linked_site/app/Datos"
ln -s "$linked_site/elsewhere" "$linked_site/data/com.brenza.desktop/webkit"
ln -s "$linked_site/caches-elsewhere" "$linked_site/app/Datos/caches"
if [[ $(id -u) -eq 0 ]]; then
  chown -h nobody "$linked_site/data/com.brenza.desktop/webkit" "$linked_site/app/Datos/caches"
  chown nobody "$linked_site/elsewhere" "$linked_site/caches-elsewhere"
fi
chmod 777 "$linked_site/elsewhere" "$linked_site/caches-elsewhere"
cp "$build/brenza-smoke" "$linked_site/app/brenza"
: > "$linked_site/app/portable.flag"
read -r -d '' linked_probe <<'JS' || true
localStorage.setItem('brenza.preferences.v1', '{}');
const reply = await brenza_fetch('accept_terms');
const text = reply.status + ' ' + (await reply.text());
brenza_close();
return text;
JS
for where in installed portable; do
  code=0
  if [[ $where == installed ]]; then
    (export XDG_DATA_HOME="$linked_site/data"; run "linked-$where" "$linked_probe") || code=$?
  else
    program="$linked_site/app/brenza" run "linked-$where" "$linked_probe" || code=$?
  fi
  [[ $code -eq 0 ]] || { echo "$where, site data folder a link: exit code $code" >&2; cat "$work/linked-$where.err" >&2; exit 1; }
  grep -q '^brenza: resultado "200 null"' "$work/linked-$where.err" ||
    { echo "$where, site data folder a link: the commands did not work" >&2; cat "$work/linked-$where.err" >&2; exit 1; }
done
for target in elsewhere caches-elsewhere; do
  left=$(ls -A "$linked_site/$target")
  [[ -z $left ]] || { echo "site data written through a link into $target: $left" >&2; exit 1; }
done

# A data folder reached through a link that others may change: the program does not start and names the
# link, with no hint about WebKitGTK (that is for a failure of the windows). The message box is left open.
mkdir -p "$work/open-links/target"
chmod 777 "$work/open-links"
ln -s "$work/open-links/target" "$work/open-links/link"
XDG_DATA_HOME="$work/open-links/link/data" "$build/brenza" 2> "$work/linked.err" &
pid=$!
for _ in $(seq 300); do
  grep -q "No se pudo abrir Tarvik Brenza." "$work/linked.err" && break
  kill -0 $pid 2>/dev/null || break
  sleep 0.1
done
sleep 0.5
kill $pid 2>/dev/null || true
wait $pid || true
message=$(cat "$work/linked.err")
[[ "$message" == *"No se pudo abrir Tarvik Brenza."*"$work/open-links/link"* ]] ||
  { echo "linked data folder: message was: $message" >&2; exit 1; }
[[ "$message" != *WebKitGTK* ]] || { echo "linked data folder: message carries the WebKitGTK hint: $message" >&2; exit 1; }

# With the consent recorded the main window opens on the home page.
read -r -d '' home_probe <<'JS' || true
for (let i = 0; i < 100 && document.querySelector('main h1')?.textContent !== 'Inicio'; i += 1) {
  await new Promise((done) => setTimeout(done, 100));
}
brenza_close();
return document.querySelector('main h1')?.textContent ?? 'sin título';
JS
code=0
program="$work/app/brenza" run home "$home_probe" || code=$?
[[ $code -eq 0 ]] || { echo "home run: exit code $code" >&2; cat "$work/home.err" >&2; exit 1; }
grep -q '^brenza: resultado "Inicio"$' "$work/home.err" || { echo "home run: the home page was not shown" >&2; cat "$work/home.err" >&2; exit 1; }

# A folder chooser kept open as a user browsing for a folder keeps it: opened twice from the page's own
# buttons ("Preparar análisis", then "Añadir carpetas"), each time held 12 s and a folder chosen, then 15 s
# with no call from the page. WebKit drops the context that a message came in after 10 s unused; the
# program keeps none of it, and must still be running, list the chosen folder and answer at the end.
read -r -d '' chooser_probe <<'JS' || true
const pause = (ms) => new Promise((done) => setTimeout(done, ms));
const button = (text) => [...document.querySelectorAll('button')].find((b) => b.textContent.includes(text));
const shown = async (text) => {
  for (let i = 0; i < 100 && !button(text); i += 1) await pause(100);
  return button(text);
};
(await shown('Preparar análisis'))?.click();
const add = await shown('Añadir carpetas');
if (!add) return 'sin el botón «Añadir carpetas»';
for (let round = 0; round < 2; round += 1) {
  add.click();
  await pause(HOLD + 1000 + 15000);
}
const listed = document.querySelector('main').textContent.includes('carpeta-elegida');
const last = await brenza_fetch('terms_status');
brenza_close();
return `${last.status} ${await last.text()}, ${listed ? 'listada' : 'no listada'}`;
JS
hold=12000
mkdir -p "$work/carpeta-elegida"
code=0
BRENZA_TEST_CHOOSER_HOLD_MS=$hold BRENZA_TEST_CHOOSER_FOLDER="$work/carpeta-elegida" program="$work/app/brenza" \
  wait_tenths=800 run chooser "const HOLD = $hold;
$chooser_probe" || code=$?
[[ $code -eq 0 ]] || { echo "chooser run: exit code $code" >&2; cat "$work/chooser.err" >&2; exit 1; }
grep -q '^brenza: resultado "200 true, listada"$' "$work/chooser.err" ||
  { echo "chooser run: the page did not answer after the holds, or did not list the folder" >&2; cat "$work/chooser.err" >&2; exit 1; }
held=$(grep -c "^brenza: selector aceptado tras \(1[2-9]\|[2-9][0-9]\)[0-9]\{3\} ms$" "$work/chooser.err" || true)
[[ $held -eq 2 ]] || { echo "chooser run: $held choosers held 12 s, not 2" >&2; cat "$work/chooser.err" >&2; exit 1; }
# The first chooser opens at the home folder, the second at the folder chosen in the first (not at GTK's
# "Recent", where no folder is shown and a typed path leads nowhere).
opened=$(sed -n 's/^brenza: selector abierto en //p' "$work/chooser.err" | paste -sd '|')
[[ $opened == "$HOME|$work/carpeta-elegida" ]] ||
  { echo "chooser run: the choosers opened at '$opened', not at the home folder then the folder chosen" >&2; exit 1; }

# Clips play in the window: a video pair and an audio pair made here, each analysed through start_scan, then
# a clip of one member of each pair from media_clip put in a <video> or <audio> element as a Blob.
mkdir -p "$work/media/video" "$work/media/audio"
media() {
  local output=$1
  shift
  "$build/multimedia/ffmpeg" -v error -nostdin -y "$@" "$work/media/$output" ||
    { echo "clips: ffmpeg could not make $output" >&2; exit 1; }
}
media video/muestra.mp4 -f lavfi -i "testsrc2=size=192x144:rate=25:duration=5,hue=h=t*20" \
  -c:v libx264 -preset ultrafast -pix_fmt yuv420p
media video/muestra-copia.avi -i "$work/media/video/muestra.mp4" -c:v mpeg4 -q:v 5 -s 160x120
media audio/tema.wav -f lavfi -i "aevalsrc='0.4*sin(2*PI*t*(330+110*mod(floor(t*3),5)))':s=22050:d=4"
media audio/tema.mp3 -i "$work/media/audio/tema.wav" -c:a libmp3lame -b:a 64k
read -r -d '' clip_probe <<'JS' || true
const call = async (name, args = {}) => {
  const reply = await brenza_fetch(name, JSON.stringify(args));
  if (!reply.ok) throw new Error(`${name}: ${reply.status} ${await reply.text()}`);
  return reply;
};
const pause = (ms) => new Promise((done) => setTimeout(done, ms));
// One analysis of `folder` to its end; the id of the scan and the number of its pairs.
const analyse = async (folder, kind) => {
  const options = {
    roots: [folder], excluded: [], recursive: true, mode: 'standard', verifyBytes: false, sampleKib: 64,
    filters: { minCopies: 2 }, mediaKind: kind,
  };
  const id = await (await call('start_scan', { options })).json();
  for (;;) {
    const status = await (await call('scan_status')).json();
    if (status.finishedAt !== null) {
      if (status.stage !== 'completed') throw new Error(`${kind} analysis ended ${status.stage}: ${status.errorSamples}`);
      return { id, groups: status.groups };
    }
    await pause(100);
  }
};
// A clip of the first member of the first pair, played from a Blob until it can play.
const play = async (id, tag, type) => {
  const bytes = await (await call('media_clip', { id, group: 0, file: 0, seconds: 1 })).arrayBuffer();
  const element = document.createElement(tag);
  element.muted = true;
  document.body.appendChild(element);
  const url = URL.createObjectURL(new Blob([bytes], { type }));
  try {
    return await new Promise((done) => {
      element.addEventListener('canplay', () => done(`canplay (${bytes.byteLength} bytes)`), { once: true });
      element.addEventListener('error', () => done(`error ${element.error?.code}: ${element.error?.message} (${bytes.byteLength} bytes)`), { once: true });
      setTimeout(() => done(`no canplay after 30 s (${bytes.byteLength} bytes, readyState ${element.readyState})`), 30000);
      element.src = url;
      element.load();
    });
  } finally {
    element.remove();
    URL.revokeObjectURL(url);
  }
};
const result = {};
try {
  await call('accept_terms');
  const video = await analyse(FOLDER + '/video', 'video');
  result.videoPairs = video.groups;
  result.video = await play(video.id, 'video', 'video/webm');
  const audio = await analyse(FOLDER + '/audio', 'audio');
  result.audioPairs = audio.groups;
  result.audio = await play(audio.id, 'audio', 'audio/wav');
} catch (e) {
  result.failure = String(e);
}
brenza_close();
return JSON.stringify(result);
JS
code=0
wait_tenths=1200 run clips "const FOLDER = $(node -e 'console.log(JSON.stringify(process.argv[1]))' "$work/media");
$clip_probe" || code=$?
[[ $code -eq 0 ]] || { echo "clips run: exit code $code" >&2; cat "$work/clips.err" >&2; exit 1; }
node - "$work/clips.err" <<'JS'
const fs = require('fs');
const line = fs.readFileSync(process.argv[2], 'utf8').split('\n').find((l) => l.startsWith('brenza: resultado '));
if (!line) { console.error('clips: the page did not answer'); process.exit(1); }
const got = JSON.parse(JSON.parse(line.slice('brenza: resultado '.length)));
const problems = [];
if (got.failure) problems.push(got.failure);
if (got.videoPairs !== 1) problems.push(`the video analysis found ${got.videoPairs} pairs, not 1`);
if (got.audioPairs !== 1) problems.push(`the audio analysis found ${got.audioPairs} pairs, not 1`);
for (const kind of ['video', 'audio']) {
  if (!String(got[kind]).startsWith('canplay')) problems.push(`the ${kind} clip did not play in the window: ${got[kind]}`);
}
if (problems.length) { console.error('clips: ' + problems.join('; ')); process.exit(1); }
console.log(`clips: video ${got.video}, audio ${got.audio}`);
JS

# A call that its command never answers, whose last copy of the reply goes on another thread than the main
# one (the hooks' own command lets it go so): the program releases it on its main thread, where the engine
# answers the page with undefined, and the program goes on answering.
read -r -d '' unanswered <<'JS' || true
const answer = await Promise.race([
  brenza_channel.postMessage({ command: 'shell.prueba.sin_respuesta', body: '{}' }).then(
    (value) => 'respondida: ' + String(value), (error) => 'rechazada: ' + error),
  new Promise((done) => setTimeout(() => done('sin respuesta tras 15 s'), 15000)),
]);
const after = await brenza_fetch('terms_status');
brenza_close();
return JSON.stringify({ answer, after: after.status });
JS
code=0
run unanswered "$unanswered" || code=$?
[[ $code -eq 0 ]] || { echo "unanswered run: exit code $code" >&2; cat "$work/unanswered.err" >&2; exit 1; }
node - "$work/unanswered.err" <<'JS'
const fs = require('fs');
const line = fs.readFileSync(process.argv[2], 'utf8').split('\n').find((l) => l.startsWith('brenza: resultado '));
if (!line) { console.error('unanswered: the page did not answer'); process.exit(1); }
const got = JSON.parse(JSON.parse(line.slice('brenza: resultado '.length)));
if (got.answer !== 'respondida: undefined' || got.after !== 200) { console.error('unanswered: ' + JSON.stringify(got)); process.exit(1); }
JS

echo "desktop smoke test passed; screenshots in $out/desktop-smoke.png and $out/desktop-home.png"
