#!/usr/bin/env bash
# `make bench`: measures the duplicate engine against jdupes, rmlint and fdupes on two corpora (one generated,
# deterministic; one copy of real files: /usr/lib, /usr/share and /usr/include), with a warm and a cold page
# cache, then the storage tools' walk against find (bench/storage.sh).
#
#   bench/run.sh [BUILD_DIR]
#
# Builds the project, installs the comparison tools when missing, writes the corpora into a temporary
# folder, runs every tool under /usr/bin/time -v (the tools in turn, run after run, so that a slower moment
# of the machine falls on all of them), checks each tool's duplicate sets against the corpus's ground
# truth, prints the table and writes it with the machine's description into the engine section of
# bench/RESULTS.md (the other sections of that file are kept).
# Exits non-zero when a tool failed, a tool's sets differ from the ground truth, or brenza-bench is missing.
# Then runs bench/photos.sh (photo fingerprints against libvips's thumbnailer), which adds its own section
# to bench/RESULTS.md; its settings are described there. Last bench/media.sh (similar video and audio through
# the engine and the media tools) adds its own section the same way.
#
# Environment (all optional):
#   BENCH_SEED, BENCH_SMALL, BENCH_LARGE, BENCH_LARGE_MIN_MIB, BENCH_LARGE_MAX_MIB, BENCH_FOLDERS
#                   corpus parameters (see `brenza-corpus generate`); the defaults take a few minutes
#   BENCH_CACHE     auto (default): warm, then cold when the page cache can be dropped;
#                   warm: only warm (one unmeasured run of each tool first, then runs from the page cache);
#                   cold: only cold (the page cache dropped before every measured run; fails when not allowed)
#   BENCH_REAL      the folders copied into the real-files corpus (default "/usr/lib /usr/share /usr/include";
#                   hidden names are left out, as the program skips them); empty: no real-files corpus
#   BENCH_REAL_AGAIN a folder copied a second time into the real-files corpus, as real/again (default
#                   /usr/share: its files are then duplicates across the two copies, and the tree reaches
#                   about 200,000 files); empty: none
#   BENCH_SIZES     the three trees of the real-files corpus, relative to it, on which the engine's cost per
#                   file is measured against jdupes's as the tree grows (default "usr/share/man usr/share .":
#                   about 20,000, 60,000 and 200,000 files)
#   BENCH_RUNS      measured runs of each tool (default 3); the table shows their medians
#   BENCH_JOBS      build jobs (default: the number of processors)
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
jobs=${BENCH_JOBS:-$(nproc)}
if ! cmake --build "$build" -j "$jobs" --target brenza-corpus brenza-bench brenza-bench-cheap-digest brenza-storage-bench; then
  # Measure the other tools anyway; a stale brenza-bench from an earlier build must not be measured.
  cmake --build "$build" -j "$jobs" --target brenza-corpus || fail "brenza-corpus does not build"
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

# --- real-files corpus ----------------------------------------------------------------------------------
real_sources=${BENCH_REAL-/usr/lib /usr/share /usr/include}
corpora=(generated)
real="$work/real"
real_manifest="$work/real-manifest.txt"
if [[ -n "$real_sources" ]]; then
  read -r -a real_list <<<"$real_sources"
  need_kib=$(du -sk "${real_list[@]}" ${BENCH_REAL_AGAIN-/usr/share} 2>/dev/null | awk '{ s += $1 } END { print s + 0 }')
  avail_kib=$(df -Pk "$work" | awk 'NR == 2 { print $4 }')
  ((avail_kib > need_kib + 1048576)) || fail "not enough free space in $work for the real-files corpus: $((need_kib / 1024)) MiB needed"
  say "== copying $real_sources into $real"
  mkdir -p "$real"
  rel=()
  for d in "${real_list[@]}"; do rel+=("${d#/}"); done
  # Hidden names are left out: the program skips them by default, the other tools do not.
  tar -C / -cf - --exclude='.*' "${rel[@]}" 2>/dev/null | tar -C "$real" -xf - || fail "the real files could not be copied"
  real_again=${BENCH_REAL_AGAIN-/usr/share}
  if [[ -n "$real_again" ]]; then
    say "== copying $real_again again into $real/again"
    mkdir -p "$real/again"
    tar -C "$(dirname "$real_again")" -cf - --exclude='.*' "$(basename "$real_again")" 2>/dev/null |
      tar -C "$real/again" -xf - || fail "the real files could not be copied again"
    real_sources="$real_sources, and $real_again again"
  fi
  real_files=$(find "$real" -type f | wc -l)
  real_links=$(find "$real" -type l | wc -l)
  real_mib=$(du -sm "$real" | awk '{ print $1 }')
  # Ground truth: every regular file's SHA-256 (sha256sum, not a duplicate finder); names that share one
  # are one set. sha256sum escapes a name with a backslash or a line break and marks its line with "\".
  (cd "$real" && find . -type f -print0 | xargs -0 -r sha256sum) | awk -v root="$real" '
    {
      line = $0
      escaped = substr(line, 1, 1) == "\\"
      if (escaped) line = substr(line, 2)
      h = substr(line, 1, 64); p = substr(line, 67)
      if (escaped) { gsub(/\\n/, "\n", p); gsub(/\\\\/, "\\", p) }
      sub(/^\.\//, "", p)
      n[h]++; g[h] = g[h] root "/" p "\n"
    }
    END { first = 1; for (h in n) if (n[h] > 1) { if (!first) printf "\n"; printf "%s", g[h]; first = 0 } }' \
    >"$real_manifest" || fail "the real files could not be hashed"
  real_note="$real_files regular files ($real_links symbolic links, which every tool passes over), $real_mib MiB"
  ((real_files >= 150000)) || real_note="$real_note; fewer than 150,000: this machine has no more files in $real_sources"
  say "$real_note"
  corpora+=(real)
fi

# --- page cache -----------------------------------------------------------------------------------------
drop_caches() { sync && { echo 3 >/proc/sys/vm/drop_caches; } 2>/dev/null; }
runs=${BENCH_RUNS:-3}
[[ "$runs" =~ ^[1-9][0-9]*$ ]] || fail "BENCH_RUNS must be a positive whole number"
cache=${BENCH_CACHE:-auto}
case "$cache" in
  auto) if drop_caches; then caches=(warm cold); else caches=(warm); fi ;;
  cold) drop_caches || fail "BENCH_CACHE=cold, but the page cache cannot be dropped here"; caches=(cold) ;;
  warm) caches=(warm) ;;
  *) fail "BENCH_CACHE must be auto, cold or warm" ;;
esac
cache_text="warm: every tool ran once unmeasured before the measured runs, which read from the page cache"
if [[ " ${caches[*]} " == *" cold "* ]]; then
  cache_text="$cache_text; cold: the page cache was dropped (sync; echo 3 > /proc/sys/vm/drop_caches) before every measured run"
else
  cache_text="$cache_text; cold: not measured (the page cache cannot be dropped here)"
fi
say "== page cache: ${caches[*]}"

# --- runs -----------------------------------------------------------------------------------------------
# Each tool: NAME FORMAT ANSWER COMMAND... (with CORPUS and WORK standing for the corpus and the temporary
# folder). Its standard output goes to $work/NAME.stdout and ANSWER is the file that holds its duplicate
# sets in FORMAT. Every run's answer is checked; the table shows the medians of the runs.
tools=()
declare -A fmt_of answer_of cmd_of
add_tool() {
  local name=$1
  tools+=("$name")
  fmt_of[$name]=$2
  answer_of[$name]=$3
  shift 3
  cmd_of[$name]="$*"
}
if [[ -z "$brenza_note" ]]; then
  add_tool brenza-standard blocks WORK/brenza-standard.stdout "$build/brenza-bench" --mode standard CORPUS
  add_tool brenza-deep blocks WORK/brenza-deep.stdout "$build/brenza-bench" --mode deep CORPUS
fi
add_tool jdupes blocks WORK/jdupes.stdout jdupes -r -H -q CORPUS
add_tool rmlint rmlint-json WORK/rmlint.json rmlint -T df -o json:WORK/rmlint.json CORPUS
add_tool fdupes blocks WORK/fdupes.stdout fdupes -r -H -q CORPUS

declare -A status wall cpu rss verdict detail samples_wall samples_cpu samples_rss

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print ""; else if (NR % 2) print v[(NR + 1) / 2]; else printf "%.2f", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# The command of a tool on one corpus, as words.
command_of() {
  local name=$1 dir=$2
  local text=${cmd_of[$name]//CORPUS/$dir}
  echo "${text//WORK/$work}"
}

# run_once CORPUS CACHE TOOL MEASURED: one run; a measured one is timed and its answer checked.
run_once() {
  local corpus=$1 mode=$2 name=$3 measured=$4
  local key="$corpus/$mode/$name" dir manifest_file
  if [[ $corpus == real ]]; then dir=$real manifest_file=$real_manifest; else dir=$corpus_dir manifest_file=$manifest; fi
  [[ ${status[$key]:-ok} == ok ]] || return 0
  local words
  read -r -a words <<<"$(command_of "$name" "$dir")"
  local out="$work/$name.stdout" answer=${answer_of[$name]//WORK/$work}
  if [[ $measured == no ]]; then
    (cd "$work" && "${words[@]}" >"$out" 2>/dev/null </dev/null)
    return 0
  fi
  if [[ $mode == cold ]]; then
    drop_caches || fail "the page cache could not be dropped again"
  fi
  local t="$work/$name.time"
  (cd "$work" && /usr/bin/time -v -o "$t" "${words[@]}" >"$out" 2>"$work/$name.err" </dev/null)
  local rc=$?
  samples_wall[$key]+=" $(awk -F': ' '/Elapsed \(wall clock\)/ {
      n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; printf "%.2f", s }' "$t")"
  samples_cpu[$key]+=" $(awk -F': ' '/User time \(seconds\)/ { u = $2 } /System time \(seconds\)/ { s = $2 }
      END { printf "%.2f", u + s }' "$t")"
  samples_rss[$key]+=" $(awk -F': ' '/Maximum resident set size/ { printf "%.1f", $2 / 1024 }' "$t")"
  if ((rc != 0)); then
    status[$key]="failed (exit $rc)"
    verdict[$key]="no (exit $rc)"
    detail[$key]=$(tail -n 5 "$work/$name.err")
    return 0
  fi
  local strict=() result check_rc
  [[ $name == brenza-* ]] && strict=(--strict)
  result=$("$corpus_tool" check "${strict[@]}" "$manifest_file" "${fmt_of[$name]}" "$answer" 2>"$work/$name.check")
  check_rc=$?
  if ((check_rc != 0)); then
    [[ ${verdict[$key]:-yes} == yes ]] && detail[$key]="$result"$'\n'"$(cat "$work/$name.check")"
    if ((check_rc == 1)); then verdict[$key]=no; else verdict[$key]="no (unreadable output)"; fi
  fi
}

corpus_dir=$corpus
for c in "${corpora[@]}"; do
  for mode in "${caches[@]}"; do
    say "== $c corpus, $mode page cache"
    for n in "${tools[@]}"; do
      status[$c/$mode/$n]=ok
      verdict[$c/$mode/$n]=yes
      detail[$c/$mode/$n]=""
      [[ $mode == warm ]] && run_once "$c" "$mode" "$n" no
    done
    for ((i = 1; i <= runs; i++)); do
      for n in "${tools[@]}"; do
        say "   run $i: $n"
        run_once "$c" "$mode" "$n" yes
      done
    done
    for n in "${tools[@]}"; do
      key="$c/$mode/$n"
      wall[$key]=$(printf '%s\n' ${samples_wall[$key]:-} | median)
      cpu[$key]=$(printf '%s\n' ${samples_cpu[$key]:-} | median)
      rss[$key]=$(printf '%s\n' ${samples_rss[$key]:-} | median)
    done
  done
done

# --- sizes ----------------------------------------------------------------------------------------------
# The engine's cost per file as the tree grows: `standard` and jdupes on three trees of the real-files
# corpus, page cache warm, taking turns run after run. brenza-bench-cheap-digest is the same engine built
# with a cheap stand-in for SHA-256 (bench/CMakeLists.txt): its time is the engine's work outside the digest,
# and the difference to `standard` is the digest's share. Every run's answer is checked against the
# ground truth of its tree (the real corpus's sets, kept to the names inside the tree).
size_rows=()
size_goals=()
size_note=""
if [[ " ${corpora[*]} " == *" real "* && -z "$brenza_note" && -x "$build/brenza-bench-cheap-digest" ]]; then
  read -r -a size_trees <<<"${BENCH_SIZES-usr/share/man usr/share .}"
  size_tools=(brenza-standard brenza-cheap-digest jdupes)
  declare -A size_cmd=(
    [brenza-standard]="$build/brenza-bench --mode standard"
    [brenza-cheap-digest]="$build/brenza-bench-cheap-digest --mode standard"
    [jdupes]="jdupes -r -H -q"
  )
  declare -A size_fmt=([brenza-standard]=blocks [brenza-cheap-digest]=blocks [jdupes]=blocks)
  first_files="" first_std="" first_jd=""
  for tree in "${size_trees[@]}"; do
    dir=$(realpath -m "$real/$tree")
    [[ -d "$dir" ]] || { size_note="$size_note $tree (not in the corpus)"; continue; }
    files=$(find "$dir" -type f | wc -l)
    tree_manifest="$work/size-manifest.txt"
    awk -v root="$dir/" 'BEGIN { RS = ""; FS = "\n"; first = 1 }
      { n = 0; out = ""
        for (i = 1; i <= NF; i++) if (substr($i, 1, length(root)) == root) { n++; out = out $i "\n" }
        if (n > 1) { if (!first) printf "\n"; printf "%s", out; first = 0 } }' "$real_manifest" >"$tree_manifest"
    say "== sizes: $tree ($files files)"
    declare -A s_cpu=() s_rss=() s_ok=()
    for n in "${size_tools[@]}"; do
      read -r -a words <<<"${size_cmd[$n]} $dir"
      "${words[@]}" >/dev/null 2>&1 </dev/null
      s_ok[$n]=yes
    done
    for ((i = 1; i <= runs; i++)); do
      for n in "${size_tools[@]}"; do
        say "   run $i: $n"
        read -r -a words <<<"${size_cmd[$n]} $dir"
        t="$work/size.time"
        /usr/bin/time -v -o "$t" "${words[@]}" >"$work/size.stdout" 2>/dev/null </dev/null || s_ok[$n]="no (exit $?)"
        s_cpu[$n]+=" $(awk -F': ' '/User time \(seconds\)/ { u = $2 } /System time \(seconds\)/ { s = $2 }
            END { printf "%.2f", u + s }' "$t")"
        s_rss[$n]+=" $(awk -F': ' '/Maximum resident set size/ { printf "%.1f", $2 / 1024 }' "$t")"
        strict=()
        [[ $n == brenza-* ]] && strict=(--strict)
        "$corpus_tool" check "${strict[@]}" "$tree_manifest" "${size_fmt[$n]}" "$work/size.stdout" >/dev/null 2>&1 ||
          s_ok[$n]=no
      done
    done
    std_cpu=$(printf '%s\n' ${s_cpu[brenza-standard]} | median)
    cheap_cpu=$(printf '%s\n' ${s_cpu[brenza-cheap-digest]} | median)
    jd_cpu=$(printf '%s\n' ${s_cpu[jdupes]} | median)
    std_rss=$(printf '%s\n' ${s_rss[brenza-standard]} | median)
    jd_rss=$(printf '%s\n' ${s_rss[jdupes]} | median)
    row=$(awk -v f="$files" -v s="$std_cpu" -v c="$cheap_cpu" -v j="$jd_cpu" -v sr="$std_rss" -v jr="$jd_rss" 'BEGIN {
      share = s > 0 ? 100 * (s - c) / s : 0; if (share < 0) share = 0
      printf "%.1f | %.1f | %.0f %% | %.1f | %.1f | %.2f | %.2f | %.1f | %.1f | %.2f",
        1e6 * s / f, 1e6 * c / f, share, 1e6 * j / f, s, c, j, sr, jr, (jr > 0 ? sr / jr : 0) }')
    size_rows+=("| $tree | $files | $row | ${s_ok[brenza-standard]}, ${s_ok[brenza-cheap-digest]}, ${s_ok[jdupes]} |")
    [[ ${s_ok[brenza-standard]} == yes && ${s_ok[brenza-cheap-digest]} == yes ]] || rc_sizes=1
    size_goals+=("- $tree: outside SHA-256 within 1.2 × jdupes's CPU: $(awk -v c="$cheap_cpu" -v j="$jd_cpu" \
      'BEGIN { printf "%s (%.2f s against %.2f s, %.2f ×)", (c <= 1.2 * j ? "met" : "not met"), c, j, (j > 0 ? c / j : 0) }');" \
      "peak memory within jdupes's + 10 %: $(awk -v a="$std_rss" -v b="$jd_rss" \
      'BEGIN { printf "%s (%.1f MiB against %.1f MiB)", (a <= 1.1 * b ? "met" : "not met"), a, b }')")
    if [[ -z "$first_files" ]]; then
      first_files=$files first_std=$cheap_cpu first_jd=$jd_cpu first_tree=$tree
    else
      size_goals+=("- from $first_tree to $tree: the cost per file outside SHA-256 grew $(awk -v f0="$first_files" \
        -v c0="$first_std" -v j0="$first_jd" -v f="$files" -v c="$cheap_cpu" -v j="$jd_cpu" 'BEGIN {
          g = (c / f) / (c0 / f0); h = (j / f) / (j0 / f0)
          printf "%.2f ×, jdupes'"'"'s %.2f ×: %s", g, h, (g <= h * 1.05 ? "no faster than jdupes'"'"'s" : "faster than jdupes'"'"'s") }')")
    fi
  done
else
  size_note=" not measured (no real-files corpus, or brenza-bench or brenza-bench-cheap-digest missing)"
fi

size_table() {
  echo "| tree | files | standard µs/file | outside SHA-256 µs/file | SHA-256 share | jdupes µs/file | standard CPU s | outside SHA-256 CPU s | jdupes CPU s | standard peak MiB | jdupes peak MiB | peak ÷ jdupes | same sets (standard, cheap digest, jdupes) |"
  echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|"
  printf '%s\n' "${size_rows[@]}"
}

# --- table ----------------------------------------------------------------------------------------------
# A ratio is the other run's figure divided by ours: above 1 means ours took less time or memory.
ratio() {
  local theirs=$1 ours=${2:-}
  [[ -z "$ours" || -z "$theirs" ]] && { echo "n/a"; return; }
  awk -v t="$theirs" -v o="$ours" 'BEGIN { if (o + 0 <= 0) print "n/a"; else printf "%.2f", t / o }'
}

table() {
  echo "| corpus | page cache | tool | wall s | CPU s | peak RSS MiB | wall ÷ standard | CPU ÷ standard | RSS ÷ standard | same sets as ground truth |"
  echo "|---|---|---|---:|---:|---:|---:|---:|---:|---|"
  local c m n
  for c in "${corpora[@]}"; do
    for m in "${caches[@]}"; do
      for n in "${tools[@]}"; do
        local key="$c/$m/$n" std="$c/$m/brenza-standard" label=$n
        [[ ${status[$key]} != ok ]] && label="$n (${status[$key]})"
        printf '| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n' "$c" "$m" "$label" "${wall[$key]}" \
          "${cpu[$key]}" "${rss[$key]}" "$(ratio "${wall[$key]}" "${wall[$std]:-}")" \
          "$(ratio "${cpu[$key]}" "${cpu[$std]:-}")" "$(ratio "${rss[$key]}" "${rss[$std]:-}")" "${verdict[$key]}"
      done
    done
  done
}

# goal TEXT CORPUS CACHE OURS THEIRS FIGURE FACTOR: "met" when ours ≤ FACTOR × theirs.
goal() {
  local text=$1 c=$2 m=$3 ours="$2/$3/$4" theirs="$2/$3/$5" figure=$6 factor=$7
  if [[ " ${caches[*]} " != *" $m "* || -z "${wall[$ours]:-}" || -z "${wall[$theirs]:-}" ||
        ${status[$ours]} != ok || ${status[$theirs]} != ok ]]; then
    echo "- $c, $m: $text: not measured"
    return
  fi
  local a b
  if [[ $figure == wall ]]; then a=${wall[$ours]} b=${wall[$theirs]}; else a=${rss[$ours]} b=${rss[$theirs]}; fi
  local met
  met=$(awk -v a="$a" -v b="$b" -v f="$factor" 'BEGIN { print (a <= f * b) ? "met" : "not met" }')
  echo "- $c, $m: $text: $met ($a against $b$([[ $factor != 1 ]] && echo " × $factor"))"
}

goals() {
  local c
  for c in "${corpora[@]}"; do
    goal "\`standard\` no slower than \`jdupes -r -H\` (wall s)" "$c" warm brenza-standard jdupes wall 1
    goal "\`deep\` within 1.3 × \`jdupes -r -H\` (wall s)" "$c" warm brenza-deep jdupes wall 1.3
    goal "\`standard\` peak memory no larger than \`jdupes\`'s (MiB)" "$c" warm brenza-standard jdupes rss 1
    goal "\`standard\` no slower than \`jdupes -r -H\` (wall s)" "$c" cold brenza-standard jdupes wall 1
    goal "\`standard\` faster than \`rmlint\` (wall s)" "$c" warm brenza-standard rmlint wall 1
  done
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
say ""
say "Cost per file as the tree grows:${size_note}"
((${#size_rows[@]})) && size_table && printf '%s\n' "${size_goals[@]}"

# The storage tools' section goes into the engine section too.
rc=0
bench/storage.sh "$build" "$work/storage.md" || rc=1

section() {
  echo "<!-- engine:begin -->"
  echo "One run of \`make bench\` (bench/run.sh), $(date -u '+%Y-%m-%d %H:%M UTC')."
  echo
  echo "## Machine"
  echo
  echo "- CPU: $cpu_model, $cores cores (\`nproc\`)"
  echo "- RAM: $mem_gib GiB"
  echo "- System: ${os_name:-unknown}, kernel $(uname -r)"
  echo "- Corpora in a temporary folder under ${BENCH_TMP:-the build folder} (file system: $fs_type)"
  echo "- Page cache: $cache_text"
  echo
  echo "## Corpora"
  echo
  echo "\`generated\`: written by \`brenza-corpus generate${gen_args[*]:+ ${gen_args[*]}}\` in $gen_secs s:"
  echo
  sed 's/^/- /' "$work/corpus.txt"
  if [[ " ${corpora[*]} " == *" real "* ]]; then
    echo
    echo "\`real\`: a copy of this machine's $real_sources (hidden names left out), made by the benchmark:"
    echo "$real_note. Its ground truth is every regular file's SHA-256 as \`sha256sum\` computes it: the"
    echo "names that share one form a set."
  fi
  echo
  echo "## Commands"
  echo
  for n in "${tools[@]}"; do
    echo "- $n: \`$(command_of "$n" '$CORPUS' | sed "s|$work|\$TMP|g")\`"
  done
  echo
  echo "Versions: jdupes $(version_of jdupes), rmlint $(version_of rmlint), fdupes $(version_of fdupes)."
  echo
  echo "## How the sets are compared"
  echo
  echo "Each tool's answer and the corpus's ground truth (for \`generated\`, written by the generator from what"
  echo "it generated; for \`real\`, from \`sha256sum\`; never by a duplicate finder) go through the same"
  echo "normalisation before they are compared as sets of sets:"
  echo
  echo "- Hard links: every listed name is replaced by its file (device, inode), so a set lists each file"
  echo "  once however many of its names a tool prints; jdupes and fdupes run with \`-H\` and rmlint with its"
  echo "  default \`--hardlinked\`, so they read hard-linked names as members of a set. A set left with fewer"
  echo "  than two files (only names of one file) is not a duplicate set and is dropped."
  echo "- Empty files: sets of empty files are dropped on both sides: jdupes and rmlint leave empty files"
  echo "  out by default, fdupes and brenza's engine group them."
  echo "- The corpora have no hidden names (brenza and rmlint skip them by default); symbolic links are"
  echo "  passed over by every tool."
  echo "- brenza-bench's output is also checked for its exact layout: absolute paths, paths in path order"
  echo "  within a set, sets ordered by their first path, one empty line between sets."
  echo
  echo "## Results"
  echo
  echo "Wall and CPU (user + system) time and peak resident memory from \`/usr/bin/time -v\`: the median of"
  echo "$runs measured runs of each tool, the tools taking turns run after run, every run's answer checked."
  echo "A ratio is the tool's figure divided by brenza's \`standard\` figure on the same corpus and page cache:"
  echo "above 1 means brenza's \`standard\` took less."
  echo
  table
  echo
  goals
  if [[ -n "$brenza_note" ]]; then
    echo
    echo "Not measured: $brenza_note."
  fi
  echo
  echo "## Cost per file as the tree grows"
  echo
  echo "\`standard\` and \`jdupes -r -H -q\` on three trees of the \`real\` corpus, page cache warm (one unmeasured"
  echo "run of each first), the tools taking turns run after run; CPU (user + system) and peak memory from"
  echo "\`/usr/bin/time -v\`, medians of $runs runs. \"Outside SHA-256\" is brenza-bench-cheap-digest: the same engine"
  echo "built with a cheap stand-in for SHA-256 (a benchmark-only build, never the program); the SHA-256 share"
  echo "is the difference to \`standard\`. Every run's sets are checked against the tree's ground truth.${size_note}"
  echo
  if ((${#size_rows[@]})); then
    size_table
    echo
    printf '%s\n' "${size_goals[@]}"
  fi
  local c m n
  for c in "${corpora[@]}"; do
    for m in "${caches[@]}"; do
      for n in "${tools[@]}"; do
        local key="$c/$m/$n"
        if [[ ${verdict[$key]} != yes ]]; then
          echo
          echo "$n ($c, $m) differs from the ground truth:"
          echo
          echo '```'
          printf '%s\n' "${detail[$key]//$work/\$TMP}"
          echo '```'
        fi
      done
    done
  done
  [[ -s "$work/storage.md" ]] && cat "$work/storage.md"
  echo "<!-- engine:end -->"
}

results="$repo/bench/RESULTS.md"
touch "$results"
# The other marked sections of the file are kept as they are; the engine's own is replaced.
awk '/^<!-- [a-z-]+:begin -->$/ && $0 != "<!-- engine:begin -->" { keep = 1 } keep { print }
     /^<!-- [a-z-]+:end -->$/ { if (keep) print ""; keep = 0 }' "$results" >"$work/others.md"
{
  echo "# Benchmark results"
  echo
  section
  if [[ -s "$work/others.md" ]]; then
    echo
    sed -e :a -e '/^\n*$/{$d;N;ba' -e '}' "$work/others.md"
  fi
} >"$results"
say ""
say "bench: wrote $results"

for key in "${!verdict[@]}"; do
  if [[ ${verdict[$key]} != yes ]]; then
    say "bench: $key does not agree with the ground truth:"
    printf '%s\n' "${detail[$key]}"
    rc=1
  fi
done
if [[ -n "$brenza_note" ]]; then
  say "bench: $brenza_note"
  rc=1
fi
if [[ -n "${rc_sizes:-}" ]]; then
  say "bench: brenza's sets on a tree of the sizes table differ from the ground truth"
  rc=1
fi

say ""
bench/photos.sh "$build" || rc=1
say ""
bench/media.sh "$build" || rc=1
exit $rc
