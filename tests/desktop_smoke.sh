#!/usr/bin/env bash
# Starts the real desktop program under Xvfb with a fresh data folder: the main window must appear after
# the start-up window, a screenshot is kept, close_application must end it with code 0, local storage
# written by the page must survive a restart, and a start without a display must fail with code 1.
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
  exec env BRENZA_IN_XVFB=1 xvfb-run -a -s "-screen 0 1600x1000x24" "$0" "$@"
fi

work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" HOME="$work/home"
mkdir -p "$HOME"
hook="$work/hook.js"

# Runs the program until its main window is shown, then runs $2 in the main page; the page's script closes
# the program. Leaves the error stream in $work/$1.err and returns the exit code.
run() {
  local name=$1 script=$2
  : > "$hook"
  BRENZA_TEST_HOOKS="$hook" "${program:-$build/brenza}" 2> "$work/$name.err" &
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
  printf '%s' "$script" > "$hook"
  kill -USR1 $pid
  local code=0
  for _ in $(seq 200); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
  if kill -0 $pid 2>/dev/null; then
    echo "$name: the program did not end after close_application" >&2
    kill $pid
    return 91
  fi
  wait $pid || code=$?
  return $code
}

close='await fetch("/ipc/close_application", {method: "POST", body: "{}"}).catch(() => null); return "cerrando";'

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

# The second run also checks the command channel of the real scheme from the page.
read -r -d '' probe <<'JS' || true
const call = async (name, body = '{}') => {
  const reply = await fetch('/ipc/' + name, { method: 'POST', body });
  return reply.status + ' ' + (await reply.text());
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
  popup: window.open('https://example.com/') === null,
};
setTimeout(() => fetch('/ipc/close_application', { method: 'POST', body: '{}' }), 300);
return JSON.stringify(result);
JS
code=0
run second "$probe" || code=$?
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
  popup: true,
};
let failed = false;
for (const [key, value] of Object.entries(want)) {
  if (got[key] !== value) { console.error(`${key}: got ${JSON.stringify(got[key])}, want ${JSON.stringify(value)}`); failed = true; }
}
if (!String(got.policy).startsWith("default-src 'self'; ")) { console.error('policy header: ' + got.policy); failed = true; }
// The pages may reach their own scheme only, no local port.
if (!String(got.policy).includes('; connect-src brenza:; ')) { console.error('connect-src: ' + got.policy); failed = true; }
process.exit(failed ? 1 : 0);
JS
# Portable mode: a copy beside portable.flag keeps the consent record and the pages' site data in Datos.
mkdir -p "$work/app"
cp "$build/brenza" "$work/app/brenza"
: > "$work/app/portable.flag"
code=0
program="$work/app/brenza" run portable "await fetch('/ipc/accept_terms', {method: 'POST', body: '{}'}); localStorage.setItem('brenza.preferences.v1', '{}'); $close" || code=$?
[[ $code -eq 0 ]] || { echo "portable run: exit code $code" >&2; cat "$work/portable.err" >&2; exit 1; }
[[ -f "$work/app/Datos/terminos-aceptados.txt" ]] || { echo "portable: no consent record in Datos" >&2; exit 1; }
[[ -d "$work/app/Datos/webkit" ]] || { echo "portable: no site data in Datos" >&2; ls -R "$work/app" >&2; exit 1; }
[[ ! -e "$XDG_DATA_HOME/com.brenza.desktop/terminos-aceptados.txt" ]] || { echo "portable: wrote to the user's data folder" >&2; exit 1; }

# With the consent recorded the main window opens on the home page.
read -r -d '' home_probe <<'JS' || true
for (let i = 0; i < 100 && document.querySelector('main h1')?.textContent !== 'Inicio'; i += 1) {
  await new Promise((done) => setTimeout(done, 100));
}
setTimeout(() => fetch('/ipc/close_application', { method: 'POST', body: '{}' }), 300);
return document.querySelector('main h1')?.textContent ?? 'sin título';
JS
code=0
program="$work/app/brenza" run home "$home_probe" || code=$?
[[ $code -eq 0 ]] || { echo "home run: exit code $code" >&2; cat "$work/home.err" >&2; exit 1; }
grep -q '^brenza: resultado "Inicio"$' "$work/home.err" || { echo "home run: the home page was not shown" >&2; cat "$work/home.err" >&2; exit 1; }

echo "desktop smoke test passed; screenshots in $out/desktop-smoke.png and $out/desktop-home.png"
