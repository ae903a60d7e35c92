#!/usr/bin/env bash
# Checks that built programs carry the hardening they were built with, from their ELF headers:
#   position-independent executable (ELF type DYN with an interpreter, DT_FLAGS_1 PIE),
#   read-only relocations (a GNU_RELRO segment) bound at start (BIND_NOW),
#   the stack protector (__stack_chk_fail imported),
#   fortified libc calls, unless --no-fortify: some __*_chk imported; or, when every call of a program was
#   proven safe at compile time (so none needed its checked form), the debug line tables name glibc's
#   fortify headers, which are only read under _FORTIFY_SOURCE; a program that calls no libc function
#   with a checked form has nothing to fortify and passes.
# Usage: check-hardening.sh [--no-fortify] PROGRAM...   Prints one line per program; exits 1 when one fails.
set -uo pipefail

fortify=1
if [[ "${1:-}" == "--no-fortify" ]]; then
  fortify=0
  shift
fi
if (($# == 0)); then
  echo "check-hardening: no program given" >&2
  exit 2
fi
command -v readelf >/dev/null || { echo "check-hardening: readelf not found (binutils)" >&2; exit 2; }

# libc functions that _FORTIFY_SOURCE replaces by a checked __<name>_chk where it can.
fortifiable='memcpy|memmove|mempcpy|memset|stpcpy|stpncpy|strcpy|strncpy|strcat|strncat|sprintf|snprintf|vsprintf|vsnprintf|printf|fprintf|vprintf|vfprintf|dprintf|vdprintf|asprintf|vasprintf|read|pread|pread64|readlink|readlinkat|getcwd|realpath|fgets|fread|gets|recv|recvfrom|poll|ppoll|ttyname_r|wcscpy|wmemcpy|wmemset|mbstowcs|wcstombs|confstr|getgroups|gethostname|getlogin_r|explicit_bzero|syslog|longjmp'

# Headers of glibc read only when _FORTIFY_SOURCE is on.
fortify_headers='\b(string_fortified|strings_fortified|stdio2|wchar2|fcntl2|poll2|socket2|mqueue2)\.h\b'

failed=0
for program in "$@"; do
  faults=()
  if ! header=$(readelf -h -W "$program" 2>/dev/null); then
    echo "FAIL $program: not an ELF file"
    failed=1
    continue
  fi
  segments=$(readelf -l -W "$program" 2>/dev/null)
  dynamic=$(readelf -d -W "$program" 2>/dev/null)
  symbols=$(readelf --dyn-syms -W "$program" 2>/dev/null | awk '$7 == "UND" { sub(/@.*/, "", $8); print $8 }')

  if ! grep -qE 'Type:[[:space:]]+DYN' <<<"$header" || ! grep -q 'INTERP' <<<"$segments" ||
     ! grep -qE 'FLAGS_1.*\bPIE\b' <<<"$dynamic"; then
    faults+=("not PIE")
  fi
  grep -q 'GNU_RELRO' <<<"$segments" || faults+=("no RELRO")
  grep -qE '\(BIND_NOW\)|FLAGS[^_].*\bBIND_NOW\b|FLAGS_1.*\bNOW\b' <<<"$dynamic" || faults+=("no BIND_NOW")
  grep -qx '__stack_chk_fail' <<<"$symbols" || faults+=("no stack protector")
  if ((fortify)); then
    if ! grep -qE '^__[a-z0-9_]+_chk$' <<<"$(grep -vx '__stack_chk_fail' <<<"$symbols")" &&
       grep -qxE "($fortifiable)" <<<"$symbols" &&
       ! readelf --debug-dump=rawline "$program" 2>/dev/null | grep -E "$fortify_headers" >/dev/null; then
      faults+=("not fortified")
    fi
  fi

  if ((${#faults[@]})); then
    echo "FAIL $program: $(IFS=,; echo "${faults[*]}" | sed 's/,/, /g')"
    failed=1
  else
    echo "ok   $program"
  fi
done
exit "$failed"
