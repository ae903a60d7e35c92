#!/usr/bin/env bash
# Starts the program. Until the desktop windows exist, the loopback host serves the pages: open the
# "main" address it prints in a browser on this machine.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
exec "$build/brenza-devhost"
