#!/usr/bin/env bash
# Instructions per input byte of the host's UTF-8 directions, counted by callgrind on the first
# MAX_BYTES (default 300000) of whole lines of each corpus; only the conversion call is counted.
#
#   bench/callgrind_utf8_ipb.sh [BUILD_DIR [MAX_BYTES [TEXTS]]]   (default build-release, 300000,
#                                                                  "skk ipadic edict")
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-release}
max_bytes=${2:-300000}
texts=${3:-skk ipadic edict}
corpora=$build/bench/corpora
ipb_driver=vuk_utf8_ipb_driver
source bench/ipb_setup.sh skk
out=$(mktemp)
trap 'rm -f "$out"' EXIT

# Each code set, its corpus suffix, and the corpus in UTF-8 made from it by glibc iconv.
declare -A suffix=([SHIFT_JIS]=sj [CP932]=ms [EUC-JP]=uj [EUC-JP-MS]=ujms)
printf 'instructions per input byte (callgrind, first %s bytes of whole lines)\n\n' "$max_bytes"
printf '| text | code set | to UTF-8 | from UTF-8 |\n|---|---|---:|---:|\n'
for text in $texts; do
  for cs in SHIFT_JIS CP932 EUC-JP EUC-JP-MS; do
    legacy=$corpora/$text.${suffix[$cs]}
    utf8=$corpora/$text.${suffix[$cs]}.utf8
    [ -f "$utf8" ] || iconv -f "$cs" -t UTF-8 "$legacy" >"$utf8"
    printf '| %s | %s |' "$text" "$cs"
    for pair in "UTF-8 $cs $legacy" "$cs UTF-8 $utf8"; do
      read -r to from file <<<"$pair"
      ipb_cell "$to" "$from" "$file" "$max_bytes"
    done
    printf '\n'
  done
done
