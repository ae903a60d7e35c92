#!/usr/bin/env bash
# Photo fingerprints against libvips's own thumbnailer (part of `make bench`, also runs on its own):
#
#   bench/photos.sh [BUILD_DIR]
#
# Generates JPEG photos (originals, EXIF-rotated, re-encoded and resized variants) into a temporary
# folder, fingerprints them all with brenza-photos-bench and thumbnails them all to 16 × 16 with
# `vipsthumbnail` (the decode floor), each under /usr/bin/time -v, prints the pairs found at each level
# against the generator's ground truth, and writes a "Similar photos" section into bench/RESULTS.md,
# replacing only that section. Exits non-zero when a run failed or the time goal was not met.
#
# Environment (all optional):
#   BENCH_PHOTOS         photos to generate (default 300)
#   BENCH_PHOTO_WIDTH    their width and height (default 4000 x 3000)
#   BENCH_PHOTO_HEIGHT
#   BENCH_PHOTO_RUNS     measured runs of each side (default 3); the medians are shown
#   BENCH_TMP            where the temporary folder goes (default: the build folder)
set -uo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
build_arg=${1:-build}

say() { printf '%s\n' "$*"; }
fail() { printf 'bench photos: %s\n' "$*" >&2; exit 1; }

packages=(libvips-tools time)
missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
if ((${#missing[@]})); then
  say "bench photos: installing ${missing[*]}"
  sudo=""
  [[ $(id -u) -eq 0 ]] || sudo="sudo"
  $sudo apt-get update -q || fail "apt-get update failed"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}" ||
    fail "could not install ${missing[*]}"
fi

if [[ ! -f "$build_arg/CMakeCache.txt" ]]; then
  tools/setup.sh || fail "tools/setup.sh failed"
  cmake -S . -B "$build_arg" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || fail "cmake could not configure $build_arg"
fi
build=$(realpath "$build_arg")
cmake --build "$build" -j "$(nproc)" --target brenza-photos-bench >/dev/null || fail "brenza-photos-bench does not build"
tool="$build/brenza-photos-bench"

count=${BENCH_PHOTOS:-300}
width=${BENCH_PHOTO_WIDTH:-4000}
height=${BENCH_PHOTO_HEIGHT:-3000}
runs=${BENCH_PHOTO_RUNS:-3}
[[ "$runs" =~ ^[1-9][0-9]*$ ]] || fail "BENCH_PHOTO_RUNS must be a positive whole number"

work=$(mktemp -d "${BENCH_TMP:-$build}/brenza-photos.XXXXXX") || fail "cannot make a temporary folder"
trap 'rm -rf "$work"' EXIT
work=$(realpath "$work")
photos="$work/photos"

say "== generating $count photos of $width x $height in $photos"
gen_start=$(date +%s.%N)
"$tool" generate "$photos" --photos "$count" --width "$width" --height "$height" >"$work/corpus.txt" ||
  fail "the photo generator failed"
gen_secs=$(awk -v a="$gen_start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
cat "$work/corpus.txt"
corpus_mib=$(du -sm "$photos" | cut -f1)
say "($corpus_mib MiB, written in $gen_secs s)"

mapfile -t files < <(awk -v d="$photos" '{ print d "/" $1 }' "$photos/truth.txt")
mkdir -p "$work/thumbs"

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.2f", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
wall_of() { awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; printf "%.2f", s }' "$1"; }
cpu_of() { awk -F': ' '/User time \(seconds\)/ { u = $2 } /System time \(seconds\)/ { s = $2 } END { printf "%.2f", u + s }' "$1"; }
rss_of() { awk -F': ' '/Maximum resident set size/ { printf "%.1f", $2 / 1024 }' "$1"; }

# measure NAME COMMAND...: one unmeasured warm-up run (the photos then come from the page cache for
# both sides alike), then $runs measured runs; sets wall_NAME, cpu_NAME, rss_NAME to the medians.
declare -A wall cpu rss
measure() {
  local name=$1
  shift
  say "== $name: ${*:1:2} …"
  "$@" >"$work/$name.out" 2>"$work/$name.err" || fail "$name failed: $(tail -n 5 "$work/$name.err")"
  local i walls=() cpus=() rsss=()
  for ((i = 1; i <= runs; i++)); do
    /usr/bin/time -v -o "$work/$name.$i.time" "$@" >"$work/$name.out" 2>"$work/$name.err" ||
      fail "$name failed: $(tail -n 5 "$work/$name.err")"
    walls+=("$(wall_of "$work/$name.$i.time")")
    cpus+=("$(cpu_of "$work/$name.$i.time")")
    rsss+=("$(rss_of "$work/$name.$i.time")")
  done
  wall[$name]=$(printf '%s\n' "${walls[@]}" | median)
  cpu[$name]=$(printf '%s\n' "${cpus[@]}" | median)
  rss[$name]=$(printf '%s\n' "${rsss[@]}" | median)
}

measure brenza "$tool" fingerprint "$photos"
measure vipsthumbnail vipsthumbnail --size 16x16 -o "$work/thumbs/%s.png" "${files[@]}"

ratio=$(awk -v a="${wall[brenza]}" -v b="${wall[vipsthumbnail]}" 'BEGIN { if (b <= 0) print "n/a"; else printf "%.2f", a / b }')
goal=$(awk -v r="$ratio" 'BEGIN { print (r != "n/a" && r <= 1.3) ? "met" : "not met" }')
pairs=$(grep '^|' "$work/brenza.out")
inner=$(awk '/^fingerprint-seconds/ { print $2 }' "$work/brenza.out")

section() {
  echo "<!-- photos:begin -->"
  echo "## Similar photos: fingerprints against \`vipsthumbnail\`"
  echo
  echo "One run of bench/photos.sh, $(date -u '+%Y-%m-%d %H:%M UTC'), on the machine above"
  echo "($(nproc) cores, $(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo))."
  echo
  echo "- Photos: $(cat "$work/corpus.txt"), $corpus_mib MiB, generated by"
  echo "  \`brenza-photos-bench generate --photos $count --width $width --height $height\` in $gen_secs s."
  echo "- brenza: \`brenza-photos-bench fingerprint\`: every photo opened with the checked opener, read whole,"
  echo "  decoded with shrink-on-load to no less than 256 pixels a side, area-averaged to 16 × 16 and"
  echo "  fingerprinted; then paired at each level through the bucket index and the comparison."
  echo "- Decode floor: \`vipsthumbnail --size 16x16\` on the same files in one process (shrink-on-load, then"
  echo "  libvips's own reduction to 16 × 16, written as PNG)."
  echo "- Page cache warm: each side ran once unmeasured first. Wall, CPU and peak memory from"
  echo "  \`/usr/bin/time -v\`, median of $runs runs."
  echo
  echo "| run | wall s | CPU s | peak RSS MiB |"
  echo "|---|---:|---:|---:|"
  echo "| brenza-photos-bench fingerprint | ${wall[brenza]} | ${cpu[brenza]} | ${rss[brenza]} |"
  echo "| vipsthumbnail --size 16x16 | ${wall[vipsthumbnail]} | ${cpu[vipsthumbnail]} | ${rss[vipsthumbnail]} |"
  echo
  echo "- Goal: fingerprints within 1.3 × the time of \`vipsthumbnail\`: $goal ($ratio; fingerprinting alone,"
  echo "  last run: ${inner:-?} s)."
  echo
  echo "Pairs found at each level against the generator's ground truth (all pairs within a group of four):"
  echo
  echo "$pairs"
  echo "<!-- photos:end -->"
}

say ""
section | tee "$work/section.md"

results="$repo/bench/RESULTS.md"
touch "$results"
# Keep everything but an earlier photos section.
awk '/^<!-- photos:begin -->$/ { skip = 1 } !skip { print } /^<!-- photos:end -->$/ { skip = 0 }' "$results" |
  sed -e :a -e '/^\n*$/{$d;N;ba' -e '}' >"$work/rest.md"  # without its trailing empty lines
{
  cat "$work/rest.md"
  [[ -s "$work/rest.md" ]] && echo
  cat "$work/section.md"
} >"$results"
say ""
say "bench photos: wrote $results"
[[ $goal == met ]] || { say "bench photos: the time goal was not met ($ratio)"; exit 1; }
