#!/usr/bin/env bash
# The program that is run and installed carries no test hook: nothing in it names the hooks' variable,
# BRENZA_TEST_HOOKS, so no environment can make it run a script in its pages. The smoke tests' build of
# the same sources does name it (so this check still looks for the right text).
# Usage: shipped_program_check.sh <program> <smoke-test build of it>
set -uo pipefail
program=$1
smoke=$2
failed=0
for file in "$program" "$smoke"; do
  [[ -f $file ]] || { echo "FAIL $file: not built" >&2; exit 1; }
done
if grep -qaF BRENZA_TEST_HOOKS "$program"; then
  echo "FAIL $program: carries the test hooks (BRENZA_TEST_HOOKS)" >&2
  failed=1
fi
if ! grep -qaF BRENZA_TEST_HOOKS "$smoke"; then
  echo "FAIL $smoke: the smoke tests' build has no test hooks" >&2
  failed=1
fi
((failed)) || echo "ok   $program has no test hooks; $smoke has them"
exit "$failed"
