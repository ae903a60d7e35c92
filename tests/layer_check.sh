#!/usr/bin/env bash
# The layers of src/ (see src/README.md), checked in the sources:
#  - nothing outside src/platform/ calls the system for files, folders or processes (a call written `::open(`,
#    `std::getenv(` or bare `open(`; a file's own function or parameter of that name is no system call);
#  - src/platform/ includes no header of the layers above it;
#  - the core includes no header of the hosts, nor GTK, WebKit or libsoup.
# Prints each breach as file:line and exits non-zero when there is one.
set -uo pipefail
src=${1:?usage: layer_check.sh SRC_FOLDER}
cd "$src" || exit 2

calls='open|openat|openat2|read|pread|lseek|stat|lstat|fstat|statx|mkdir|mkdirat|rename|renameat|renameat2|unlink|opendir|readdir|getdents64|fork|execve|posix_spawn|access|getenv|getpwuid'

# Files that still call the system outside the platform layer, each with its reason. Keep this list short.
exceptions=(
  # The PDF renderer is a program of its own, run as a child: it reads the document from the descriptor it
  # is given and writes the page to its standard output.
  scan/preview/pdf_renderer_main.cpp
)

breaches=0
breach() {
  echo "$1"
  breaches=$((breaches + 1))
}

# The text of a file without its comments, lines kept in place.
code_of() { sed -e 's#//.*$##' -e 's#/\*.*\*/##g' "$1"; }

is_exception() {
  local f
  for f in "${exceptions[@]}"; do [[ "$1" == "$f" ]] && return 0; done
  return 1
}

# Only the files where such a name is followed by a parenthesis need a closer look.
while IFS= read -r -d '' file; do
  file=${file#./}
  [[ "$file" == platform/* ]] && continue
  is_exception "$file" && continue
  code=$(code_of "$file")
  # Calls at global scope (`::open(`) or through std (`std::getenv(`): always the system's.
  while IFS= read -r hit; do
    [[ -n "$hit" ]] && breach "$file:${hit%%:*}: system call outside src/platform/: ${hit#*:}"
  done < <(grep -nP "(?<![\w.>:])(::|std::)($calls)\s*\(" <<<"$code")
  # Bare calls, unless the file names a function or parameter of its own so (a declaration such as
  # `bool open(`, `Result<T> open(` or `T (*read)(`).
  while IFS= read -r hit; do
    [[ -z "$hit" ]] && continue
    line=${hit#*:}
    name=$(grep -oP "(?<![\w.>:~])($calls)(?=\s*\()" <<<"$line" | head -1)
    if grep -qP "([\w>&*]\s+$name\s*\(|\(\s*\*\s*$name\s*\))" <<<"$(grep -vP '^\s*return\b' <<<"$code")"; then
      continue
    fi
    breach "$file:${hit%%:*}: system call outside src/platform/: $line"
  done < <(grep -nP "(?<![\w.>:~])($calls)\s*\(" <<<"$code")
done < <(grep -rlZP --include='*.cpp' --include='*.h' --exclude-dir=platform "\b($calls)\s*\(" .)

# The platform layer includes only its own headers of the program's.
while IFS= read -r hit; do
  breach "platform/$hit: the platform layer includes a header of a layer above it"
done < <(cd platform && grep -nP '^\s*#\s*include\s*"(?!platform/)' -- *.cpp *.h)

# The core includes neither the hosts nor the window toolkit.
while IFS= read -r hit; do
  breach "${hit#./}: the core includes a header of the hosts"
done < <(find . \( -path ./shell -o -path ./platform \) -prune -o \( -name '*.cpp' -o -name '*.h' \) -print0 |
           xargs -0 grep -nP '^\s*#\s*include\s*(<(gtk|gdk|webkit2|webkit|libsoup|JavaScriptCore)/|"shell/)')

if ((breaches > 0)); then
  echo "$breaches breach(es) of the layers; see src/README.md" >&2
  exit 1
fi
echo "layers kept"
