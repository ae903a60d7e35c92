#!/usr/bin/env bash
# Starts the desktop program. `make devhost` serves the same pages to a browser instead.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
exec "$build/brenza"
