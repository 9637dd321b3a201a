#!/usr/bin/env bash
# Instructions per call of the block path's set-up, counted by callgrind on calls of CALL_BYTES
# (default 4096) over the first 300000 bytes of whole lines of a corpus (default skk): the build
# of the sets at a call's first block (`choose`), the leads decided when a block first stops at
# them (`decide`), and the whole call, each divided by the number of calls.
#
#   bench/block_build_instructions.sh [BUILD_DIR [CALL_BYTES [TEXT]]]   (build-release, 4096, skk)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-release}
call_bytes=${2:-4096}
text=${3:-skk}
corpora=$build/bench/corpora

source bench/ipb_setup.sh "$text"
out=$(mktemp)
trap 'rm -f "$out"' EXIT

# The inclusive count of the functions whose names match $1 in the last run.
inclusive() {
  callgrind_annotate --inclusive=yes "$out" 2>/dev/null | { grep -e "$1" || true; } |
    awk '{ gsub(",", "", $1); s += $1 } END { print s + 0 }'
}

printf 'instructions per call of %s bytes (callgrind, %s, first 300000 bytes)\n\n' \
  "$call_bytes" "$text"
printf '| direction | contender | calls | build (choose) | leads decided (decide) | whole call |\n'
printf '|---|---|---:|---:|---:|---:|\n'
for dir in 'sj->uj' 'uj->sj' 'ms->uj' 'uj->ms'; do
  for who in "module basic" "module default"; do
    calls=$(valgrind --tool=callgrind --callgrind-out-file="$out" --collect-atstart=no \
      --toggle-collect='*measured_conversion*' "$build/bench/vuk_ipb_driver" "$who" "$dir" \
      "$corpora/$text.${suffix[$dir]}" 300000 "$call_bytes" 2>/dev/null | cut -d' ' -f4)
    total=$(sed -n 's/^totals: *//p' "$out")
    choose=$(inclusive '::choose(')
    decide=$(inclusive '::decide<')
    awk -v d="$dir" -v w="$who" -v n="$calls" -v c="$choose" -v r="$decide" -v t="$total" \
      'BEGIN { printf "| %s | %s | %d | %.0f | %.0f | %.0f |\n", d, w, n, c / n, r / n, t / n }'
  done
done
