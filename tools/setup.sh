#!/usr/bin/env bash
# Installs what the build, the program and its tests need, and nothing twice:
# Debian packages through apt-get, page packages through `npm ci`.
# With --fuzz also clang and its libFuzzer runtime, for the fuzz targets (`make fuzz`, `make sanitize`).
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config git
  libglib2.0-dev libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev
  nlohmann-json3-dev libssl-dev uuid-dev libblkid-dev libbrotli-dev libicu-dev libvips-dev
  libpoppler-glib-dev libcairo2-dev
  libgtest-dev googletest
  librsvg2-common fonts-dejavu-core dbus-daemon
  nodejs npm chromium xvfb xauth imagemagick webkit2gtk-driver
  ffmpeg libglib2.0-bin gvfs gvfs-daemons
  ntfs-3g exfat-fuse exfatprogs fusefat xfsprogs dosfstools
  gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav
)

if [[ "${1:-}" == "--fuzz" ]]; then
  packages+=(clang libclang-rt-14-dev)
fi

missing=()
for p in "${packages[@]}"; do
  # nodejs and npm may come from outside Debian: accept the commands themselves.
  case "$p" in
    nodejs) command -v node >/dev/null 2>&1 && continue ;;
    npm) command -v npm >/dev/null 2>&1 && continue ;;
  esac
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo=""
  [[ $(id -u) -eq 0 ]] || sudo="sudo"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The page build (Vite) needs a recent Node.js; Debian 12's own package is older.
need=$(sed -n 's/.*"node": *">=\([0-9.]*\)".*/\1/p' ui/package.json)
have=$(node --version 2>/dev/null | sed 's/^v//')
if [[ -n "$need" ]] && ! printf '%s\n%s\n' "$need" "${have:-0}" | sort -V -C; then
  echo "setup: Node.js ${have:-(not found)} is too old: the pages need Node.js $need or newer." >&2
  echo "setup: Debian 12's own nodejs is 18; install a newer one from https://nodejs.org/en/download or" >&2
  echo "setup: NodeSource's packages (https://github.com/nodesource/distributions), with its node first on the PATH." >&2
  exit 1
fi

# npm ci only when the lock file changed since the last install.
lock=ui/package-lock.json
stamp=ui/node_modules/.brenza-lock.sha256
if [[ -f "$lock" ]]; then
  want=$(sha256sum "$lock" | cut -d' ' -f1)
  have=$(cat "$stamp" 2>/dev/null || true)
  if [[ "$want" != "$have" || ! -d ui/node_modules ]]; then
    echo "setup: npm ci"
    (cd ui && npm ci --no-audit --no-fund)
    echo "$want" > "$stamp"
  fi
fi
