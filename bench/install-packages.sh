#!/usr/bin/env bash
# Installs the Debian packages named on the command line that are not installed yet (benchmark tools).
#
#   bench/install-packages.sh PACKAGE...
set -uo pipefail
missing=()
for p in "$@"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
((${#missing[@]})) || exit 0
echo "bench: installing ${missing[*]}"
sudo=""
[[ $(id -u) -eq 0 ]] || sudo="sudo"
$sudo apt-get update -q || { echo "bench: apt-get update failed" >&2; exit 1; }
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}" ||
  { echo "bench: could not install ${missing[*]}" >&2; exit 1; }
