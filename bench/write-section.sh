#!/usr/bin/env bash
# Puts one benchmark's section into a results file, replacing only an earlier section of that name (the
# lines from "<!-- NAME:begin -->" to "<!-- NAME:end -->") and keeping everything else; the section goes
# last, one empty line after the rest. The file is replaced whole once the new text is ready.
#
#   bench/write-section.sh NAME SECTION_FILE RESULTS_FILE
set -euo pipefail
name=$1 section=$2 results=$3
[[ $name =~ ^[a-z]+$ ]] || { echo "write-section: bad section name: $name" >&2; exit 2; }
touch "$results"
next=$(mktemp "$results.XXXXXX")
trap 'rm -f "$next"' EXIT
{
  awk -v begin="<!-- $name:begin -->" -v end="<!-- $name:end -->" \
    '$0 == begin { skip = 1 } !skip { print } $0 == end { skip = 0 }' "$results" |
    sed -e :a -e '/^\n*$/{$d;N;ba' -e '}' >"$next.rest"  # without its trailing empty lines
  cat "$next.rest"
  [[ -s "$next.rest" ]] && echo
  cat "$section"
} >"$next"
rm -f "$next.rest"
mv "$next" "$results"
trap - EXIT
