#!/usr/bin/env bash
# Runs every test runner (CTest, Vitest, Playwright, the WebKitGTK pass), goes on after a failure, and ends
# with a table of each runner's time in seconds and one line "N passed, N failed" summing them all. Exits non-zero
# when any test failed or a runner could not run.
# Usage: run-tests.sh [BUILD] [--ctest-only]; --ctest-only runs the C++ tests of BUILD and no page tests.
set -uo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
ctest_only=0
[[ "${2:-}" == "--ctest-only" ]] && ctest_only=1
reports=$(mktemp -d)
trap 'rm -rf "$reports"' EXIT

passed=0
failed=0
broken=0

add() { passed=$((passed + $1)); failed=$((failed + $2)); }

# Each runner's wall time, printed as a table at the end: "step seconds" lines.
steps=()
step_began=0
begin() { echo "== $1"; step_name=$1; step_began=$SECONDS; }
end() { steps+=("$step_name $((SECONDS - step_began))"); }

begin CTest
(cd "$build" && ctest --output-on-failure --timeout 300 -j "$(nproc)") | tee "$reports/ctest.txt"
ctest_rc=${PIPESTATUS[0]}
end
summary=$(grep -E '[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$reports/ctest.txt" | tail -1)
if [[ -n "$summary" ]]; then
  f=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$summary")
  total=$(sed -E 's/.* failed out of ([0-9]+).*/\1/' <<<"$summary")
  skipped=$(grep -cE '\(Skipped\)|\(Disabled\)' "$reports/ctest.txt" || true)
  add $((total - f - skipped)) "$f"
elif ((ctest_rc != 0)); then
  broken=1
fi

# Reads the counts out of a runner's JSON report: "<passed> <failed>".
json_counts() {
  node -e '
    const r = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
    if (r.stats) console.log((r.stats.expected + r.stats.flaky) + " " + r.stats.unexpected);
    else console.log(r.numPassedTests + " " + (r.numFailedTests + (r.numRuntimeErrorTestSuites || 0)));
  ' "$1" 2>/dev/null
}

finish() {
  echo
  printf '%-12s %8s\n' step seconds
  local line
  for line in "${steps[@]}"; do printf '%-12s %8s\n' $line; done
  echo
  echo "$passed passed, $failed failed"
  if ((failed > 0 || broken > 0)); then
    ((broken > 0)) && echo "A test runner did not finish; see its output above." >&2
    exit 1
  fi
  exit 0
}
((ctest_only)) && finish

begin Vitest
(cd ui && npx vitest run --reporter=default --reporter=json --outputFile.json="$reports/vitest.json")
vitest_rc=$?
end
if counts=$(json_counts "$reports/vitest.json"); then add $counts; elif ((vitest_rc != 0)); then broken=1; fi
if ((vitest_rc != 0)) && [[ "${counts:-}" == *" 0" ]]; then broken=1; fi

begin Playwright
(cd ui && BRENZA_DEVHOST="$build/brenza-devhost" BRENZA_PW_JSON="$reports/playwright.json" npx playwright test)
playwright_rc=$?
end
if counts=$(json_counts "$reports/playwright.json"); then add $counts; elif ((playwright_rc != 0)); then broken=1; fi
if ((playwright_rc != 0)) && [[ "${counts:-}" == *" 0" ]]; then broken=1; fi

# The same pages in WebKitGTK, the engine of the desktop program (under Xvfb when there is no display).
begin WebKitGTK
(cd ui && BRENZA_DEVHOST="$build/brenza-devhost" BRENZA_WEBKIT_JSON="$reports/webkit.json" node webkit/pass.mjs)
webkit_rc=$?
end
if counts=$(json_counts "$reports/webkit.json"); then add $counts; elif ((webkit_rc != 0)); then broken=1; fi

finish
