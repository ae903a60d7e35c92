#!/usr/bin/env bash
# `make bench`: measures the duplicate engine against jdupes, rmlint and fdupes on one deterministic corpus,
# then the storage tools' walk against find (bench/storage.sh).
#
#   bench/run.sh [BUILD_DIR]
#
# Builds the project, installs the comparison tools when missing, writes the corpus into a temporary
# folder, runs every tool under /usr/bin/time -v, checks each tool's duplicate sets against the corpus's
# ground truth, prints the table and writes it with the machine's description into bench/RESULTS.md.
# Exits non-zero when a tool failed, a tool's sets differ from the ground truth, or brenza-bench is missing.
# Then runs bench/photos.sh (photo fingerprints against libvips's thumbnailer), which adds its own section
# to bench/RESULTS.md; its settings are described there. Last bench/media.sh (similar video and audio through
# the engine and the media tools) adds its own section the same way.
#
# Environment (all optional):
#   BENCH_SEED, BENCH_SMALL, BENCH_LARGE, BENCH_LARGE_MIN_MIB, BENCH_LARGE_MAX_MIB, BENCH_FOLDERS
#                   corpus parameters (see `brenza-corpus generate`); the defaults take a few minutes
#   BENCH_CACHE     auto (default): cold when the page cache can be dropped, otherwise warm;
#                   cold: drop the page cache before every measured run (fails when not allowed);
#                   warm: one unmeasured warm-up run of each tool right before its measured run
#   BENCH_RUNS      measured runs of each tool (default 3); the table shows their medians
#   BENCH_TMP       where the temporary folder goes (default: the build folder; the program never scans
#                   its protected system folders, /var among them)
set -uo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
build_arg=${1:-build}

say() { printf '%s\n' "$*"; }
fail() { printf 'bench: %s\n' "$*" >&2; exit 1; }

# --- set-up ---------------------------------------------------------------------------------------------
tools/setup.sh || fail "tools/setup.sh failed"

bench/install-packages.sh jdupes rmlint fdupes time libvips-tools || fail "the comparison tools are missing"

# --- build ----------------------------------------------------------------------------------------------
if [[ ! -f "$build_arg/CMakeCache.txt" ]]; then
  cmake -S . -B "$build_arg" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || fail "cmake could not configure $build_arg"
fi
build=$(realpath "$build_arg")
brenza_note=""
if ! cmake --build "$build" -j "$(nproc)"; then
  # Measure the other tools anyway; a stale brenza-bench from an earlier build must not be measured.
  cmake --build "$build" -j "$(nproc)" --target brenza-corpus || fail "brenza-corpus does not build"
  brenza_note="the build failed, brenza-bench was not measured"
elif [[ ! -x "$build/brenza-bench" ]]; then
  brenza_note="brenza-bench is not built yet"
fi
corpus_tool="$build/brenza-corpus"

# --- corpus ---------------------------------------------------------------------------------------------
work=$(mktemp -d "${BENCH_TMP:-$build}/brenza-bench.XXXXXX") || fail "cannot make a temporary folder"
trap 'rm -rf "$work"' EXIT
work=$(realpath "$work")

gen_args=()
[[ -n "${BENCH_SEED:-}" ]] && gen_args+=(--seed "$BENCH_SEED")
[[ -n "${BENCH_SMALL:-}" ]] && gen_args+=(--small "$BENCH_SMALL")
[[ -n "${BENCH_LARGE:-}" ]] && gen_args+=(--large "$BENCH_LARGE")
[[ -n "${BENCH_LARGE_MIN_MIB:-}" ]] && gen_args+=(--large-min-mib "$BENCH_LARGE_MIN_MIB")
[[ -n "${BENCH_LARGE_MAX_MIB:-}" ]] && gen_args+=(--large-max-mib "$BENCH_LARGE_MAX_MIB")
[[ -n "${BENCH_FOLDERS:-}" ]] && gen_args+=(--folders "$BENCH_FOLDERS")

avail_kib=$(df -Pk "$work" | awk 'NR == 2 { print $4 }')
large_max=${BENCH_LARGE_MAX_MIB:-64}
need_kib=$(( (${BENCH_LARGE:-40} * large_max + ${BENCH_SMALL:-20000} / 16 + 200) * 1024 ))
((avail_kib > need_kib)) || fail "not enough free space in $work: $((avail_kib / 1024)) MiB free, up to $((need_kib / 1024)) MiB needed"

corpus="$work/corpus"
manifest="$work/manifest.txt"
say "== generating the corpus in $corpus"
gen_start=$(date +%s.%N)
"$corpus_tool" generate "${gen_args[@]}" "$corpus" "$manifest" >"$work/corpus.txt" || fail "the corpus generator failed"
gen_end=$(date +%s.%N)
cat "$work/corpus.txt"
gen_secs=$(awk -v a="$gen_start" -v b="$gen_end" 'BEGIN { printf "%.1f", b - a }')
say "(written in $gen_secs s)"

# --- page cache -----------------------------------------------------------------------------------------
drop_caches() { sync && { echo 3 >/proc/sys/vm/drop_caches; } 2>/dev/null; }
runs=${BENCH_RUNS:-3}
[[ "$runs" =~ ^[1-9][0-9]*$ ]] || fail "BENCH_RUNS must be a positive whole number"
cache=${BENCH_CACHE:-auto}
case "$cache" in
  auto) if drop_caches; then cache=cold; else cache=warm; fi ;;
  cold) drop_caches || fail "BENCH_CACHE=cold, but the page cache cannot be dropped here" ;;
  warm) ;;
  *) fail "BENCH_CACHE must be auto, cold or warm" ;;
esac
if [[ $cache == cold ]]; then
  cache_text="cold: the page cache was dropped (sync; echo 3 > /proc/sys/vm/drop_caches) before every measured run"
elif [[ ${BENCH_CACHE:-auto} == warm ]]; then
  cache_text="warm (chosen with BENCH_CACHE=warm): every tool ran once unmeasured right before its measured runs, which read from the page cache"
else
  cache_text="warm: the page cache could not be dropped here, so every tool ran once unmeasured right before its measured runs, which read from the page cache"
fi
say "== cache mode: $cache"

# --- runs -----------------------------------------------------------------------------------------------
# run_tool NAME FORMAT ANSWER COMMAND...: runs COMMAND $runs times under /usr/bin/time -v; standard output
# goes to $work/NAME.stdout and ANSWER is the file that holds the tool's duplicate sets in FORMAT (its
# standard output, or the file it was told to write). Every run's answer is checked; the figures shown are
# the medians of the runs.
names=()
declare -A cmdline status wall cpu rss verdict detail

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print ""; else if (NR % 2) print v[(NR + 1) / 2]; else printf "%.2f", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

run_tool() {
  local name=$1 fmt=$2 answer=$3
  shift 3
  local out="$work/$name.stdout"
  names+=("$name")
  cmdline[$name]="$*"
  status[$name]=ok
  verdict[$name]=yes
  detail[$name]=""
  local strict=()
  [[ $name == brenza-* ]] && strict=(--strict)
  say "== $name: $*"
  if [[ $cache == warm ]]; then
    (cd "$work" && "$@" >"$out" 2>/dev/null </dev/null)
  fi
  local i walls=() cpus=() rsss=()
  for ((i = 1; i <= runs; i++)); do
    if [[ $cache == cold ]]; then
      drop_caches || fail "the page cache could not be dropped again"
    fi
    local t="$work/$name.$i.time"
    (cd "$work" && /usr/bin/time -v -o "$t" "$@" >"$out" 2>"$work/$name.err" </dev/null)
    local rc=$?
    walls+=("$(awk -F': ' '/Elapsed \(wall clock\)/ {
        n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; printf "%.2f", s }' "$t")")
    cpus+=("$(awk -F': ' '/User time \(seconds\)/ { u = $2 } /System time \(seconds\)/ { s = $2 }
        END { printf "%.2f", u + s }' "$t")")
    rsss+=("$(awk -F': ' '/Maximum resident set size/ { printf "%.1f", $2 / 1024 }' "$t")")
    if ((rc != 0)); then
      status[$name]="failed (exit $rc)"
      verdict[$name]="no (exit $rc)"
      detail[$name]=$(tail -n 5 "$work/$name.err")
      break
    fi
    local result check_rc
    result=$("$corpus_tool" check "${strict[@]}" "$manifest" "$fmt" "$answer" 2>"$work/$name.check")
    check_rc=$?
    if ((check_rc != 0)); then
      [[ ${verdict[$name]} == yes ]] && detail[$name]="run $i: $result"$'\n'"$(cat "$work/$name.check")"
      if ((check_rc == 1)); then verdict[$name]=no; else verdict[$name]="no (unreadable output)"; fi
    fi
  done
  wall[$name]=$(printf '%s\n' "${walls[@]}" | median)
  cpu[$name]=$(printf '%s\n' "${cpus[@]}" | median)
  rss[$name]=$(printf '%s\n' "${rsss[@]}" | median)
}

if [[ -z "$brenza_note" ]]; then
  run_tool brenza-standard blocks "$work/brenza-standard.stdout" "$build/brenza-bench" --mode standard "$corpus"
  run_tool brenza-deep blocks "$work/brenza-deep.stdout" "$build/brenza-bench" --mode deep "$corpus"
fi
run_tool jdupes blocks "$work/jdupes.stdout" jdupes -r -H -q "$corpus"
run_tool rmlint rmlint-json "$work/rmlint.json" rmlint -T df -o "json:$work/rmlint.json" "$corpus"
run_tool fdupes blocks "$work/fdupes.stdout" fdupes -r -H -q "$corpus"

# --- table ----------------------------------------------------------------------------------------------
# A ratio is the other run's figure divided by ours: above 1 means ours took less time or memory.
ratio() {
  local theirs=$1 ours=${2:-}
  [[ -z "$ours" ]] && { echo "n/a"; return; }
  awk -v t="$theirs" -v o="$ours" 'BEGIN { if (o + 0 <= 0) print "n/a"; else printf "%.2f", t / o }'
}

table() {
  echo "| tool | wall s | CPU s | peak RSS MiB | wall ÷ deep | wall ÷ standard | RSS ÷ deep | RSS ÷ standard | same sets as ground truth |"
  echo "|---|---:|---:|---:|---:|---:|---:|---:|---|"
  local n
  for n in "${names[@]}"; do
    local label=$n
    [[ ${status[$n]} != ok ]] && label="$n (${status[$n]})"
    printf '| %s | %s | %s | %s | %s | %s | %s | %s | %s |\n' "$label" "${wall[$n]}" "${cpu[$n]}" "${rss[$n]}" \
      "$(ratio "${wall[$n]}" "${wall[brenza-deep]:-}")" "$(ratio "${wall[$n]}" "${wall[brenza-standard]:-}")" \
      "$(ratio "${rss[$n]}" "${rss[brenza-deep]:-}")" "$(ratio "${rss[$n]}" "${rss[brenza-standard]:-}")" \
      "${verdict[$n]}"
  done
}

# Goal lines: "met" when ours is at least as good as the other tool.
goal() {
  local text=$1 ours=$2 theirs=$3 op=$4
  if [[ -z "${wall[$ours]:-}" || -z "${wall[$theirs]:-}" || ${status[$ours]} != ok || ${status[$theirs]} != ok ]]; then
    echo "- $text: not measured"
    return
  fi
  local a b
  case $op in
    wall-le) a=${wall[$ours]} b=${wall[$theirs]} ;;
    wall-lt) a=${wall[$ours]} b=${wall[$theirs]} ;;
    rss-le) a=${rss[$ours]} b=${rss[$theirs]} ;;
  esac
  local met
  if [[ $op == wall-lt ]]; then
    met=$(awk -v a="$a" -v b="$b" 'BEGIN { print (a < b) ? "met" : "not met" }')
  else
    met=$(awk -v a="$a" -v b="$b" 'BEGIN { print (a <= b) ? "met" : "not met" }')
  fi
  echo "- $text: $met ($a against $b)"
}

goals() {
  goal "\`deep\` at least as fast as \`jdupes -r\` (wall s)" brenza-deep jdupes wall-le
  goal "\`standard\` faster than \`rmlint\` (wall s)" brenza-standard rmlint wall-lt
  goal "\`deep\` peak memory no higher than \`jdupes\`'s (MiB)" brenza-deep jdupes rss-le
  goal "\`deep\` peak memory no higher than \`fdupes\`'s (MiB)" brenza-deep fdupes rss-le
  goal "\`standard\` peak memory no higher than \`rmlint\`'s (MiB)" brenza-standard rmlint rss-le
}

cores=$(nproc)
mem_gib=$(awk '/^MemTotal:/ { printf "%.1f", $2 / 1048576 }' /proc/meminfo)
cpu_model=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)
[[ -z "$cpu_model" ]] && cpu_model=$(uname -m)
fs_type=$(df -PT "$work" | awk 'NR == 2 { print $2 }')
os_name=$(. /etc/os-release 2>/dev/null && echo "${PRETTY_NAME:-}")
version_of() { dpkg-query -W -f='${Version}' "$1" 2>/dev/null || echo unknown; }

say ""
table
say ""
goals
[[ -n "$brenza_note" ]] && say "" && say "$brenza_note"

results="$repo/bench/RESULTS.md"
{
  echo "# Benchmark results"
  echo
  echo "One run of \`make bench\` (bench/run.sh), $(date -u '+%Y-%m-%d %H:%M UTC')."
  echo
  echo "## Machine"
  echo
  echo "- CPU: $cpu_model, $cores cores (\`nproc\`)"
  echo "- RAM: $mem_gib GiB"
  echo "- System: ${os_name:-unknown}, kernel $(uname -r)"
  echo "- Corpus in a temporary folder under ${BENCH_TMP:-the build folder} (file system: $fs_type)"
  echo "- Page cache: $cache_text"
  echo
  echo "## Corpus"
  echo
  echo "Generated by \`brenza-corpus generate${gen_args[*]:+ ${gen_args[*]}}\` in $gen_secs s:"
  echo
  sed 's/^/- /' "$work/corpus.txt"
  echo
  echo "## Commands"
  echo
  for n in "${names[@]}"; do
    echo "- $n: \`${cmdline[$n]//$work/\$TMP}\`"
  done
  echo
  echo "Versions: jdupes $(version_of jdupes), rmlint $(version_of rmlint), fdupes $(version_of fdupes)."
  echo
  echo "## How the sets are compared"
  echo
  echo "Each tool's answer and the corpus's ground truth (written by the generator from what it generated,"
  echo "not by any tool) go through the same normalisation before they are compared as sets of sets:"
  echo
  echo "- Hard links: every listed name is replaced by its file (device, inode), so a set lists each file"
  echo "  once however many of its names a tool prints; jdupes and fdupes run with \`-H\` and rmlint with its"
  echo "  default \`--hardlinked\`, so they read hard-linked names as members of a set. A set left with fewer"
  echo "  than two files (only names of one file) is not a duplicate set and is dropped."
  echo "- Empty files: the corpus has them, but sets of empty files are dropped on both sides: jdupes and"
  echo "  rmlint leave empty files out by default, fdupes and brenza's engine group them."
  echo "- The corpus has no hidden names (brenza and rmlint skip them by default) and no symbolic links."
  echo "- brenza-bench's output is also checked for its exact layout: absolute paths, paths in path order"
  echo "  within a set, sets ordered by their first path, one empty line between sets."
  echo
  echo "## Results"
  echo
  echo "Wall and CPU (user + system) time and peak resident memory from \`/usr/bin/time -v\`: the median of"
  echo "$runs measured runs of each tool, every run's answer checked. A ratio is the tool's figure divided by"
  echo "brenza's \`deep\` or \`standard\` figure: above 1 means brenza took less time or memory."
  echo
  table
  echo
  goals
  if [[ -n "$brenza_note" ]]; then
    echo
    echo "Not measured: $brenza_note."
  fi
  for n in "${names[@]}"; do
    if [[ ${verdict[$n]} != yes ]]; then
      echo
      echo "$n differs from the ground truth:"
      echo
      echo '```'
      printf '%s\n' "${detail[$n]//$work/\$TMP}"
      echo '```'
    fi
  done
} >"$results"
say ""
say "bench: wrote $results"

rc=0
bench/storage.sh "$build" "$results" || rc=1
for n in "${names[@]}"; do
  if [[ ${verdict[$n]} != yes ]]; then
    say "bench: $n does not agree with the ground truth:"
    printf '%s\n' "${detail[$n]}"
    rc=1
  fi
done
if [[ -n "$brenza_note" ]]; then
  say "bench: $brenza_note"
  rc=1
fi

say ""
bench/photos.sh "$build" || rc=1
say ""
bench/media.sh "$build" || rc=1
exit $rc
