#!/usr/bin/env bash
# Instructions per call of each case of vuk_call_cost, counted by callgrind over CALLS calls
# (default 1000) of the case; only the calls are counted, not opening the conversion.
#
#   bench/call_cost_instructions.sh [BUILD_DIR [CALLS [PATTERN]]]   (build-release, 1000, all)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-release}
calls=${2:-1000}
pattern=${3:-}
command -v valgrind >/dev/null || { echo "needs valgrind (apt-get install valgrind)" >&2; exit 2; }
if [ ! -x "$build/bench/vuk_call_cost" ]; then
  cmake --preset release -B "$build" >/dev/null
  cmake --build "$build" -j "${VUK_JOBS:-4}" --target vuk_call_cost >/dev/null
fi
out=$(mktemp)
trap 'rm -f "$out"' EXIT

printf 'instructions per call (callgrind, %s calls)\n\n| case | instructions |\n|---|---|\n' "$calls"
"$build/bench/vuk_call_cost" --list | grep -e "$pattern" | while read -r name; do
  valgrind --tool=callgrind --callgrind-out-file="$out" --collect-atstart=no \
    --toggle-collect='*measured_calls*' "$build/bench/vuk_call_cost" --instructions "$name" \
    "$calls" >/dev/null 2>&1
  total=$(sed -n 's/^totals: *//p' "$out")
  awk -v n="$name" -v t="$total" -v c="$calls" 'BEGIN { printf "| %s | %.1f |\n", n, t / c }'
done
