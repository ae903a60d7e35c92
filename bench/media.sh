#!/usr/bin/env bash
# Similar video and audio (part of `make bench`, also runs on its own):
#
#   bench/media.sh [BUILD_DIR]
#
# Generates 40 media files with ffmpeg into a temporary folder, 20 videos and 20 recordings of one minute:
#   video: three sources (a slow pan over a still scene of its own, 160 x 120), each encoded with H.264 at two bit rates
#          (MP4), the higher one re-muxed to MKV, re-encoded to WebM (VP8) and trimmed by its first second
#          (MP4); five unrelated sources (MP4, MKV, WebM);
#   audio: three sources (gliding tones of their own), each stored as FLAC, MP3 at two bit rates, Ogg Vorbis,
#          M4A (AAC) and trimmed by its first second (MP3); two unrelated sources (FLAC, Ogg).
# Files made from one source form a group: every two of them are a pair of the ground truth (75 pairs).
# Then brenza-media-bench runs the similar-media scan of each kind through the engine, counts every tool
# run, times the tools' start-up against the analyses and checks the pairs against the ground truth, and this script writes a
# "Similar video and audio" section into bench/RESULTS.md, replacing only that section. Exits non-zero when
# a run failed, a generated file could not be analysed, or a file needed more than eight tool runs.
#
# Environment (all optional):
#   BENCH_MEDIA_RUNS      scans of each kind (default 3); the median one is shown
#   BENCH_TMP             where the temporary folder goes (default: the build folder)
set -uo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
build_arg=${1:-build}

say() { printf '%s\n' "$*"; }
fail() { printf 'bench media: %s\n' "$*" >&2; exit 1; }

build=$(bench/build-target.sh "$build_arg" brenza-media-bench) || exit 1
tool="$build/brenza-media-bench"
ffmpeg="$build/multimedia/ffmpeg"
[[ -x "$ffmpeg" ]] || fail "$ffmpeg is missing (the build copies it)"

runs=${BENCH_MEDIA_RUNS:-3}
[[ "$runs" =~ ^[1-9][0-9]*$ ]] || fail "BENCH_MEDIA_RUNS must be a positive whole number"

work=$(mktemp -d "${BENCH_TMP:-$build}/brenza-media.XXXXXX") || fail "cannot make a temporary folder"
trap 'rm -rf "$work"' EXIT
work=$(realpath "$work")
media="$work/media"
sources="$work/sources"
mkdir -p "$media/video" "$media/audio" "$sources"
truth="$media/truth.txt"
: >"$truth"

# --- generation -----------------------------------------------------------------------------------------
# encode OUTPUT ARGS...: one ffmpeg run in the background, at most four at once; `step` waits for them all.
jobs_failed="$work/failed"
encode() {
  local output=$1
  shift
  while (($(jobs -rp | wc -l) >= 4)); do wait -n; done
  { "$ffmpeg" -v error -nostdin -y "$@" "$output" || echo "$output" >>"$jobs_failed"; } &
}
step() {
  wait
  [[ ! -s "$jobs_failed" ]] || fail "ffmpeg could not make: $(tr '\n' ' ' <"$jobs_failed")"
}
# scanned KIND GROUP NAME: lists a generated file in the ground truth.
scanned() { printf '%s %s %s/%s\n' "$1" "$2" "$1" "$3" >>"$truth"; }

seconds=60
x264=(-c:v libx264 -preset veryfast -pix_fmt yuv420p -threads 1)
# A scene: random colours on a 32 x 24 grid enlarged smoothly to 640 x 480 (a bitmap, quick to decode again
# for every frame); a video pans slowly over it with a window of 160 x 120 at 24 frames per second.
scene() {
  encode "$sources/scene$1.bmp" -f lavfi -i "color=c=gray:s=32x24,noise=alls=100:allf=u:all_seed=$1" \
    -frames:v 1 -vf "scale=640:480:flags=bicubic" -pix_fmt bgr24
}
still=(-framerate 24 -loop 1 -i)
pan="crop=160:120:'10+t*3':'15+t*1.5'"
# A tone gliding slowly around $2 Hz over a period of $3 s, with its octave, as a 44.1 kHz mono recording.
tone() {
  local phase="($2)*(t-0.25*($3)/(2*PI)*cos(2*PI*t/($3)))"
  encode "$sources/tone$1.wav" -f lavfi \
    -i "aevalsrc='0.35*sin(2*PI*$phase)+0.15*sin(4*PI*$phase)+0.08*sin(6*PI*$phase)':s=44100:d=$seconds"
}

say "== generating 40 media files in $media"
gen_start=$(date +%s.%N)
for n in 1 2 3 4 5 6 7 8; do scene $n; done
tone 1 196 37
tone 2 311 23
tone 3 523 29
tone 4 262 41
tone 5 415 31
step

# Video: groups 1 to 3; sources 4 to 8 stand alone.
for g in 1 2 3; do
  encode "$media/video/v$g-high.mp4" "${still[@]}" "$sources/scene$g.bmp" -t $seconds -vf "$pan" "${x264[@]}" -b:v 600k
  encode "$media/video/v$g-low.mp4" "${still[@]}" "$sources/scene$g.bmp" -t $seconds -vf "$pan" "${x264[@]}" -b:v 120k
done
encode "$media/video/other4.mp4" "${still[@]}" "$sources/scene4.bmp" -t $seconds -vf "$pan" "${x264[@]}" -b:v 400k
encode "$media/video/other5.mkv" "${still[@]}" "$sources/scene5.bmp" -t $seconds -vf "$pan" "${x264[@]}" -b:v 400k
encode "$media/video/other6.webm" "${still[@]}" "$sources/scene6.bmp" -t $seconds -vf "$pan" -c:v libvpx \
  -deadline realtime -cpu-used 8 -b:v 300k -threads 1
encode "$media/video/other7.mp4" "${still[@]}" "$sources/scene7.bmp" -t $((seconds - 1)) -vf "$pan" "${x264[@]}" -b:v 300k
encode "$media/video/other8.mkv" "${still[@]}" "$sources/scene8.bmp" -t $((seconds + 1)) -vf "$pan" "${x264[@]}" -b:v 300k
# Audio: groups 1 to 3; tones 4 and 5 stand alone.
for g in 1 2 3; do
  encode "$media/audio/a$g.flac" -i "$sources/tone$g.wav" -c:a flac
  encode "$media/audio/a$g-high.mp3" -i "$sources/tone$g.wav" -c:a libmp3lame -b:a 192k
  encode "$media/audio/a$g-low.mp3" -i "$sources/tone$g.wav" -c:a libmp3lame -b:a 64k
  encode "$media/audio/a$g.ogg" -i "$sources/tone$g.wav" -c:a libvorbis -q:a 3
  encode "$media/audio/a$g.m4a" -i "$sources/tone$g.wav" -c:a aac -b:a 128k
  encode "$media/audio/a$g-trimmed.mp3" -ss 1 -i "$sources/tone$g.wav" -c:a libmp3lame -b:a 128k
done
encode "$media/audio/other4.flac" -i "$sources/tone4.wav" -c:a flac
encode "$media/audio/other5.ogg" -i "$sources/tone5.wav" -c:a libvorbis -q:a 3
step

for g in 1 2 3; do
  encode "$media/video/v$g-remux.mkv" -i "$media/video/v$g-high.mp4" -c copy
  encode "$media/video/v$g.webm" -i "$media/video/v$g-high.mp4" -c:v libvpx -deadline realtime -cpu-used 8 \
    -b:v 300k -threads 1
  encode "$media/video/v$g-trimmed.mp4" -ss 1 -i "$media/video/v$g-high.mp4" "${x264[@]}" -b:v 600k
done
step

for g in 1 2 3; do
  for name in "v$g-high.mp4" "v$g-low.mp4" "v$g-remux.mkv" "v$g.webm" "v$g-trimmed.mp4"; do scanned video "$g" "$name"; done
  for name in "a$g.flac" "a$g-high.mp3" "a$g-low.mp3" "a$g.ogg" "a$g.m4a" "a$g-trimmed.mp3"; do scanned audio "$g" "$name"; done
done
for name in other4.mp4 other5.mkv other6.webm other7.mp4 other8.mkv; do scanned video - "$name"; done
for name in other4.flac other5.ogg; do scanned audio - "$name"; done
gen_secs=$(awk -v a="$gen_start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
count=$(wc -l <"$truth")
((count == 40)) || fail "generated $count files instead of 40"
media_mib=$(du -sm "$media" | cut -f1)
say "($count files, $media_mib MiB, made in $gen_secs s)"

# --- measurement ----------------------------------------------------------------------------------------
say "== brenza-media-bench analyze (runs $runs)"
"$tool" analyze "$media" --runs "$runs" >"$work/figures.md"
rc=$?
cat "$work/figures.md"
[[ -s "$work/figures.md" ]] || fail "brenza-media-bench printed nothing (exit $rc)"

section() {
  echo "<!-- media:begin -->"
  echo "## Similar video and audio: the media stage through the engine"
  echo
  echo "One run of bench/media.sh, $(date -u '+%Y-%m-%d %H:%M UTC'), on the machine above"
  echo "($(nproc) cores, $(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)). Other builds shared the"
  echo "machine while it ran: the absolute times are noisy; the shares and ratios were measured in the same run."
  echo
  echo "- Media: $count files of one minute ($media_mib MiB), made by ffmpeg $("$ffmpeg" -version | awk 'NR == 1 { print $3 }') in $gen_secs s."
  echo "  Video (160 × 120, 24 frames/s, a slow pan over a still scene of smooth colours): three sources, each as H.264 at"
  echo "  600 and 120 kb/s (MP4), the 600 kb/s file re-muxed to MKV, re-encoded to WebM (VP8, 300 kb/s) and"
  echo "  trimmed by its first second (MP4), plus five unrelated sources (MP4, MKV, WebM; 59 to 61 s)."
  echo "  Audio (44.1 kHz mono, tones gliding slowly with their overtones): three sources, each as FLAC,"
  echo "  MP3 at 192 and 64 kb/s, Ogg Vorbis, M4A (AAC 128 kb/s) and trimmed by its first second (MP3 128 kb/s),"
  echo "  plus two unrelated sources (FLAC, Ogg). The files of one source are the ground truth's pairs."
  echo "- Each kind's folder scanned $runs times by \`brenza-media-bench analyze\` through the engine (enumeration,"
  echo "  the media stage with the sealed ffprobe and ffmpeg, pairing), without the CPU limit; the median run"
  echo "  is shown. Tools' CPU s: user + system time of the tool processes (\`getrusage(RUSAGE_CHILDREN)\`)."
  echo "- Tool runs: every start of ffprobe or ffmpeg is counted by the runner; the scans' totals are shown, and"
  echo "  each file was analysed once more on its own to count its runs (mean and max per file; at most 8)."
  echo "- Start-up: after each file of the second pass, \`-version\` run once from each sealed tool with the"
  echo "  children's set-up, timed from before the fork until the child was reaped, its output read to the end"
  echo "  on the same thread (fork, exec from the sealed copy, loading the tool and its libraries, exit; no media"
  echo "  work). The share is that pass's run counts times the median samples over that pass's analysis time,"
  echo "  so both come from the same minutes. Not included: the runner notices a tool's exit at its next 20 ms"
  echo "  poll (10 ms on average per run, by design)."
  echo
  cat "$work/figures.md"
  echo "<!-- media:end -->"
}

results="$repo/bench/RESULTS.md"
section >"$work/section.md"
bench/write-section.sh media "$work/section.md" "$results" || fail "cannot write $results"
say ""
say "bench media: wrote $results"
((rc == 0)) || fail "brenza-media-bench failed (exit $rc); see above"
