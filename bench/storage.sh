#!/usr/bin/env bash
# The storage tools' walk against `find` on one tree of small files, with a hot page cache.
#
#   bench/storage.sh BUILD_DIR RESULTS_FILE
#
# Writes the tree under the build folder, runs each command once unmeasured and then BENCH_RUNS times (3)
# under /usr/bin/time -v, and appends a section with the medians and the ratios to RESULTS_FILE.
# Environment: BENCH_STORAGE_FILES (default 200000).
set -uo pipefail
build=$(realpath "$1")
results=$2
files=${BENCH_STORAGE_FILES:-200000}
runs=${BENCH_RUNS:-3}
tool="$build/brenza-storage-bench"
fail() { printf 'bench: %s\n' "$*" >&2; exit 1; }
[[ -x "$tool" ]] || fail "brenza-storage-bench is not built"

work=$(mktemp -d "$build/brenza-storage.XXXXXX") || fail "cannot make a temporary folder"
trap 'rm -rf "$work"' EXIT
echo "== storage: writing $files files"
"$tool" generate "$work/tree" "$files" || fail "the tree could not be written"

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.2f", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
declare -A wall rss
measure() {
  local name=$1
  shift
  echo "== storage: $name: $*"
  "$@" >/dev/null 2>&1  # warms the cache
  local i walls=() rsss=()
  for ((i = 1; i <= runs; i++)); do
    /usr/bin/time -v -o "$work/time" "$@" >"$work/$name.out" 2>/dev/null || fail "$name failed"
    walls+=("$(awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; printf "%.3f", s }' "$work/time")")
    rsss+=("$(awk -F': ' '/Maximum resident set size/ { printf "%.1f", $2 / 1024 }' "$work/time")")
  done
  wall[$name]=$(printf '%s\n' "${walls[@]}" | median)
  rss[$name]=$(printf '%s\n' "${rsss[@]}" | median)
}
measure find find "$work/tree" -printf '%s %p\n'
measure large "$tool" large "$work/tree"
measure empty "$tool" empty "$work/tree"

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b + 0 <= 0) print "n/a"; else printf "%.2f", a / b }'; }
verdict() { awk -v r="$1" 'BEGIN { print (r + 0 <= 1.5) ? "met" : "not met" }'; }
section=$(
  echo
  echo "## Storage tools"
  echo
  echo "The walk behind the largest-files and empty-folders tools against \`find TREE -printf '%s %p\\n'\` on"
  echo "one tree of $files small files ($(cat "$work/large.out")), page cache hot (one unmeasured run"
  echo "each first), median of $runs runs under \`/usr/bin/time -v\`."
  echo
  echo "| command | wall s | peak RSS MiB | wall ÷ find |"
  echo "|---|---:|---:|---:|"
  for n in find large empty; do
    echo "| $n | ${wall[$n]} | ${rss[$n]} | $(ratio "${wall[$n]}" "${wall[find]}") |"
  done
  echo
  echo "- \`large\` within 1.5 × find: $(verdict "$(ratio "${wall[large]}" "${wall[find]}")")"
  echo "- \`empty\` within 1.5 × find: $(verdict "$(ratio "${wall[empty]}" "${wall[find]}")")"
)
printf '%s\n' "$section"
printf '%s\n' "$section" >>"$results"
