#!/usr/bin/env bash
# Instructions per input byte of each contender in each direction, counted by callgrind on a
# fixed input: the first MAX_BYTES (default 300000) of whole lines of each corpus. Only the
# conversion call is counted, not loading the file or opening the conversion.
#
#   bench/callgrind_ipb.sh [BUILD_DIR [MAX_BYTES [TEXTS]]]   (default build-release, 300000,
#                                                             "skk ipadic edict")
# TEXTS may name generated mixes too (gen-udc, ...: vuk_bench's, MAX_BYTES long).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-release}
max_bytes=${2:-300000}
texts=${3:-skk ipadic edict}
corpora=$build/bench/corpora

source bench/ipb_setup.sh skk
contenders=("module basic" "module default" "glibc iconv" "ICU" "table loop")
out=$(mktemp)
trap 'rm -f "$out"' EXIT

printf 'instructions per input byte (callgrind, first %s bytes of whole lines)\n\n' "$max_bytes"
printf '| text | direction |'
printf ' %s |' "${contenders[@]}"
printf '\n|---|---|'
printf -- '---|%.0s' "${contenders[@]}"
printf '\n'
for text in $texts; do
  for dir in 'sj->uj' 'uj->sj' 'ms->uj' 'uj->ms'; do
    printf '| %s | %s |' "$text" "$dir"
    for who in "${contenders[@]}"; do
      file=$corpora/$text.${suffix[$dir]}
      [[ $text == gen-* ]] && file=$corpora/$text
      ipb_cell "$who" "$dir" "$file" "$max_bytes"
    done
    printf '\n'
  done
done
