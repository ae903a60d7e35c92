#!/usr/bin/env bash
# Runs every libFuzzer target of a fuzz build (`make fuzz`) for SECONDS each, one after the other, from the
# seeds the build's generator writes and the corpus the earlier runs kept. An input that makes a target fail
# is kept in BUILD/fuzz-crashes/. Ends with "N passed, N failed", counting targets.
# Usage: fuzz.sh BUILD [SECONDS]
set -uo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build-fuzz}")
seconds=${2:-60}

seeds="$build/fuzz-seeds"
"$build/brenza-fuzz-seeds" "$seeds" || exit 1
mkdir -p "$build/fuzz-crashes"

passed=0
failed=0
for target in "$build"/fuzz_*; do
  [[ -x "$target" && -f "$target" ]] || continue
  name=${target##*/fuzz_}
  corpus="$build/fuzz-corpus/$name"
  mkdir -p "$corpus"
  echo "== fuzz_$name ($seconds s)"
  # Each input gets 10 s and 2 GiB; leaks count as faults.
  if "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$build/fuzz-crashes/$name-" "$corpus" "$seeds/$name" 2>"$build/fuzz-$name.log"; then
    grep -E '^(Done|stat::number_of_executed_units|stat::new_units_added)' "$build/fuzz-$name.log" | tr '\n' ' '
    echo
    passed=$((passed + 1))
  else
    tail -n 60 "$build/fuzz-$name.log"
    echo "fuzz_$name failed; its input is in $build/fuzz-crashes/ (log: $build/fuzz-$name.log)"
    failed=$((failed + 1))
  fi
done
if ((passed + failed == 0)); then
  echo "No fuzz target in $build." >&2
  exit 1
fi
echo "$passed passed, $failed failed"
((failed == 0))
