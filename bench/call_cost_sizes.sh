#!/usr/bin/env bash
# Instructions per call and per input byte of the module, basic and default, by call size:
# calls of 4 KiB and 64 KiB (each cut after a newline) and one call over the first MAX_BYTES
# (default 1048576) of whole lines of a corpus (default skk), counted by callgrind. The one-byte
# call is vuk_call_cost's (bench/call_cost_instructions.sh). Runs up to VUK_JOBS (default 4)
# callgrinds at once.
#
#   bench/call_cost_sizes.sh [BUILD_DIR [MAX_BYTES [TEXT]]]   (build-release, 1048576, skk)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-release}
max_bytes=${2:-1048576}
text=${3:-skk}
corpora=$build/bench/corpora
jobs=${VUK_JOBS:-4}

source bench/ipb_setup.sh "$text"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One count: writes "bytes calls instructions" to $work/<n>.
count() {
  local n=$1 who=$2 dir=$3 size=$4
  local printed
  printed=$(valgrind --tool=callgrind --callgrind-out-file="$work/$n.cg" --collect-atstart=no \
    --toggle-collect='*measured_conversion*' "$build/bench/vuk_ipb_driver" "$who" "$dir" \
    "$corpora/$text.${suffix[$dir]}" "$max_bytes" $size 2>/dev/null)
  echo "$(echo "$printed" | cut -d' ' -f1) $(echo "$printed" | cut -d' ' -f4)" \
    "$(sed -n 's/^totals: *//p' "$work/$n.cg")" >"$work/$n"
}

sizes=(4096 65536 "")
n=0
for dir in 'sj->uj' 'uj->sj' 'ms->uj' 'uj->ms'; do
  for who in "module basic" "module default"; do
    for size in "${sizes[@]}"; do
      count $n "$who" "$dir" "$size" &
      n=$((n + 1))
      while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n; done
    done
  done
done
wait

printf 'instructions per call and per byte (callgrind, %s, first %s bytes)\n\n' "$text" "$max_bytes"
printf '| direction | contender | 4 KiB: per call | per byte | 64 KiB: per call | per byte | one call: per byte |\n'
printf '|---|---|---:|---:|---:|---:|---:|\n'
n=0
for dir in 'sj->uj' 'uj->sj' 'ms->uj' 'uj->ms'; do
  for who in "module basic" "module default"; do
    printf '| %s | %s |' "$dir" "$who"
    for size in "${sizes[@]}"; do
      read -r bytes calls total <"$work/$n"
      if [ -n "$size" ]; then
        awk -v b="$bytes" -v c="$calls" -v t="$total" \
          'BEGIN { printf " %.0f | %.2f |", t / c, t / b }'
      else
        awk -v b="$bytes" -v t="$total" 'BEGIN { printf " %.2f |", t / b }'
      fi
      n=$((n + 1))
    done
    printf '\n'
  done
done
