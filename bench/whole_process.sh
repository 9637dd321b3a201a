#!/usr/bin/env bash
# The tool as a whole process: vukconv on a 200 MB file against the in-process figure of the same
# conversion (vuk_bench, same text): the default path against module default, --basic against
# module basic, and SHIFT_JIS to UTF-8, with glibc's iconv program on the same file in the same
# rounds (run after each run of the tool) and the peak memory, to /dev/null and to a file on the
# disk (with dd's copy of the same bytes beside it); then vukconv -j N on a 1 GB file for N of 1,
# 2, 4 and 8, to EUC-JP (to /dev/null, to tmpfs and to the disk) and to UTF-8 (to /dev/null and
# to tmpfs), checking that every N writes the bytes of -j 1. Wall times
# are the median of RUNS runs (/usr/bin/time -v gives the time and the peak RSS). With OLD set
# to another vukconv, each run of the tool is followed by the same run of OLD, and both medians
# are shown: on a shared machine only figures taken in the same minute compare.
#
#   bench/whole_process.sh [BUILD_DIR]  (default build-release; RUNS=3, WORK=/tmp/vuk-whole,
#                                        SHM=/dev/shm/vuk-whole-PID, OLD=)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-release}
runs=${RUNS:-3}
work=${WORK:-/tmp/vuk-whole}
corpora=$build/bench/corpora
vukconv=$build/cli/vukconv

cmake --preset release -B "$build" >/dev/null
cmake --build "$build" -j "${VUK_JOBS:-4}" --target vukconv vuk_bench >/dev/null
[ -f "$corpora/skk.sj" ] || bench/prepare_corpora.py "$corpora"
shm=${SHM:-/dev/shm/vuk-whole-$$}
mkdir -p "$work" "$shm"
trap 'rm -rf "$work" "$shm"' EXIT
trap 'exit 130' INT TERM

# A file of at least $2 bytes: the corpus $1 over and over (each copy is megabytes of text, far
# more than a branch predictor holds).
repeat_to() {
  local source=$1 size=$2 out=$3
  : >"$out"
  while [ "$(stat -c %s "$out")" -lt "$size" ]; do cat "$source" >>"$out"; done
}

old=${OLD:-}

# Wall seconds of one run of the command, its peak RSS (KiB) in $work/rss.
timed() {
  local start end
  start=$(date +%s%N)
  /usr/bin/time -v -o "$work/time" "$@" >/dev/null 2>"$work/stderr" || true
  end=$(date +%s%N)
  awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time" >"$work/rss"
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", (b - a) / 1e9 }'
}

median() { printf '%s\n' "$@" | sort -g | sed -n "$((($# + 1) / 2))p"; }

# Median wall seconds of $runs runs of the tool (its arguments given) and of iconv with the same
# -f, -t and input, each run of the tool followed by iconv's, to /dev/null: "tool iconv".
beside_iconv() {
  local from=$1 to=$2 input=$3 ours=() theirs=()
  for ((i = 0; i < runs; i++)); do
    ours+=("$(timed "$vukconv" -f "$from" -t "$to" "$input" -o /dev/null)")
    theirs+=("$(timed iconv -f "$from" -t "$to" "$input" -o /dev/null)")
  done
  printf '%s %s\n' "$(median "${ours[@]}")" "$(median "${theirs[@]}")"
}

# Median wall seconds and the largest peak RSS (KiB) of $runs runs of the command (vukconv and
# its arguments), then with OLD the median wall seconds of OLD run with the same arguments after
# each (else "-").
measure() {
  local walls=() old_walls=() rss=0 r
  for ((i = 0; i < runs; i++)); do
    walls+=("$(timed "$@")")
    r=$(cat "$work/rss")
    ((r > rss)) && rss=$r
    [ -n "$old" ] && old_walls+=("$(timed "$old" "${@:2}")")
  done
  printf '%s %s %s\n' "$(median "${walls[@]}")" "$rss" "$([ -n "$old" ] && median "${old_walls[@]}" || echo -)"
}

# MB/s of $bytes in $1 seconds, or "-".
rate() { [ "$1" = - ] && echo - || awk -v b="$bytes" -v s="$1" 'BEGIN { printf "%.0f", b / s / 1e6 }'; }

echo "machine: $(lscpu | sed -n 's/^Model name: *//p'), $(nproc) cores; $(date -u '+%Y-%m-%d %H:%M UTC');" \
  "load average $(cut -d' ' -f1-3 /proc/loadavg)"

# --- 200 MB, one thread -----------------------------------------------------------------------
big=$work/skk-200MB.sj
repeat_to "$corpora/skk.sj" 200000000 "$big"
bytes=$(stat -c %s "$big")
"$build/bench/vuk_bench" --texts skk --directions 'sj->uj,sj->u8' --rounds 5 --csv "$work/in.csv" \
  >"$work/bench.txt"
# MB/s in process of contender $1 in direction $2 (default sj->uj).
in_process() { awk -F, -v who="$1" -v d="${2:-sj->uj}" '$1 == d && $4 == who {print $7}' "$work/in.csv"; }
echo
echo "vukconv -f SHIFT_JIS -t EUC-JP on $bytes bytes (SKK dictionary repeated), -o /dev/null:"
# Like with like: the tool's default path against the module's default path, --basic against the
# basic converter.
for mode in default basic; do
  flags=()
  [ "$mode" = basic ] && flags=(--basic)
  read -r wall rss wall_old < <(measure "$vukconv" "${flags[@]}" -f SHIFT_JIS -t EUC-JP "$big" \
    -o /dev/null)
  awk -v w="$mode" -v m="$(in_process "module $mode")" -v b="$bytes" -v s="$wall" -v r="$rss" \
    -v f="${flags[*]}" -v o="$(rate "$wall_old")" 'BEGIN {
    printf "  vukconv %s: whole process %.1f MB/s, in process (vuk_bench, module %s) %.1f MB/s:" \
      " %.2fx; wall %s s, peak RSS %d KiB%s\n", (f == "" ? "(default)" : f), b / s / 1e6, w, m,
      m / (b / s / 1e6), s, r, (o == "-" ? "" : "; OLD " o " MB/s") }'
done
# Beside glibc's iconv program, in the same rounds, and to UTF-8, where the conversion is slower.
for to in EUC-JP UTF-8; do
  read -r ours theirs < <(beside_iconv SHIFT_JIS "$to" "$big")
  direction=$([ "$to" = UTF-8 ] && echo 'sj->u8' || echo 'sj->uj')
  awk -v t="$to" -v m="$(in_process "module default" "$direction")" -v b="$bytes" -v s="$ours" \
    -v i="$theirs" 'BEGIN {
    printf "  -t %s: vukconv whole process %.1f MB/s (%.2fx of in process, %.1f MB/s); iconv" \
      " whole process %.1f MB/s; vukconv / iconv %.2fx\n", t, b / s / 1e6, (b / s / 1e6) / m, m,
      b / i / 1e6, i / s }'
done
read -r wall_plain _ wall_old < <(measure "$vukconv" --buffer-size 65536 -f SHIFT_JIS -t EUC-JP \
  "$big" -o /dev/null)
echo "  --buffer-size 65536 (the plain loop: one thread reading and writing 64 KiB at a time" \
  "instead of reading 1 MiB blocks ahead on one thread and writing on another):" \
  "$(rate "$wall_plain") MB/s$([ -n "$old" ] && echo "; OLD $(rate "$wall_old") MB/s")"
# A file on the disk beside the input, as a user converts one: the tool writes a temporary file,
# syncs it and renames it over the last run's output. dd, copying the same bytes and syncing
# them over its own last copy, is what the kernel's part of that costs alone.
read -r wall_file _ wall_old < <(measure "$vukconv" -f SHIFT_JIS -t EUC-JP "$big" -o "$work/big.uj")
read -r wall_dd _ _ < <(old= measure dd if="$big" of="$work/dd.out" bs=1M conv=fsync)
awk -v m="$(in_process "module default")" -v b="$bytes" -v s="$wall_file" -v d="$wall_dd" \
  -v o="$(rate "$wall_old")" 'BEGIN {
  printf "  -o a file on the disk: whole process %.1f MB/s (%.2fx the in-process default), wall" \
    " %s s%s; dd bs=1M conv=fsync of the input there %.1f MB/s, wall %s s\n", b / s / 1e6,
    m / (b / s / 1e6), s, (o == "-" ? "" : "; OLD " o " MB/s"), b / d / 1e6, d }'
rm -f "$work/big.uj" "$work/dd.out"
read -r _ rss_small _ < <(old= measure "$vukconv" -f SHIFT_JIS -t EUC-JP "$corpora/skk.sj" -o /dev/null)
echo "  peak RSS on the $(stat -c %s "$corpora/skk.sj")-byte corpus itself: ${rss_small} KiB"

# --- 1 GB, 1 to 8 threads ---------------------------------------------------------------------
huge=$work/skk-1GB.sj
repeat_to "$big" 1000000000 "$huge"
bytes=$(stat -c %s "$huge")
echo
echo "vukconv -j N -f SHIFT_JIS -t EUC-JP on $bytes bytes (median of $runs): to /dev/null, to a"
echo "file on tmpfs ($shm) and to a file on the disk under $work (renamed into place after an"
echo "fsync, so the disk's writing may set the pace):"
echo
[ -n "$old" ] && echo "(OLD: the same runs of $old, each right after the tool's)" && echo
echo "| threads | /dev/null: wall s | MB/s | speed-up | OLD MB/s | tmpfs file: wall s | MB/s | OLD MB/s | disk file: wall s | MB/s | peak RSS MiB | output |"
echo "|---|---|---|---|---|---|---|---|---|---|---|---|"
"$vukconv" -f SHIFT_JIS -t EUC-JP "$huge" -o "$work/one.uj"
for n in 1 2 4 8; do
  read -r wall_null rss old_null < <(measure "$vukconv" -j "$n" -f SHIFT_JIS -t EUC-JP "$huge" \
    -o /dev/null)
  read -r wall_shm _ old_shm < <(measure "$vukconv" -j "$n" -f SHIFT_JIS -t EUC-JP "$huge" \
    -o "$shm/n.uj")
  rm -f "$shm/n.uj"
  read -r wall_disk _ _ < <(old='' measure "$vukconv" -j "$n" -f SHIFT_JIS -t EUC-JP "$huge" \
    -o "$work/n.uj")
  [ "$n" = 1 ] && wall_one=$wall_null
  same=$(cmp -s "$work/one.uj" "$work/n.uj" && echo "= -j 1" || echo "DIFFERS FROM -j 1")
  awk -v n="$n" -v w0="$wall_null" -v w1="$wall_one" -v ws="$wall_shm" -v wd="$wall_disk" \
    -v b="$bytes" -v r="$rss" -v s="$same" -v on="$(rate "$old_null")" \
    -v os="$(rate "$old_shm")" 'BEGIN {
    printf "| %d | %.2f | %.0f | %.2fx | %s | %.2f | %.0f | %s | %.2f | %.0f | %.0f | %s |\n", n,
      w0, b / w0 / 1e6, w1 / w0, on, ws, b / ws / 1e6, os, wd, b / wd / 1e6, r / 1024, s }'
done
rm -f "$work/n.uj" "$work/one.uj"

# --- 1 GB to UTF-8, 1 to 8 threads: the conversion sets the pace --------------------------------
echo
echo "vukconv -j N -f SHIFT_JIS -t UTF-8 on $bytes bytes (median of $runs): to /dev/null and to a"
echo "file on tmpfs:"
echo
echo "| threads | /dev/null: wall s | MB/s | speed-up | tmpfs file: wall s | MB/s | speed-up | peak RSS MiB | output |"
echo "|---|---|---|---|---|---|---|---|---|"
"$vukconv" -f SHIFT_JIS -t UTF-8 "$huge" -o "$shm/one.u8"
for n in 1 2 4 8; do
  read -r wall_null rss _ < <(old='' measure "$vukconv" -j "$n" -f SHIFT_JIS -t UTF-8 "$huge" \
    -o /dev/null)
  read -r wall_shm _ _ < <(old='' measure "$vukconv" -j "$n" -f SHIFT_JIS -t UTF-8 "$huge" \
    -o "$shm/n.u8")
  [ "$n" = 1 ] && one_null=$wall_null && one_shm=$wall_shm
  same=$(cmp -s "$shm/one.u8" "$shm/n.u8" && echo "= -j 1" || echo "DIFFERS FROM -j 1")
  rm -f "$shm/n.u8"
  awk -v n="$n" -v w0="$wall_null" -v w1="$one_null" -v ws="$wall_shm" -v s1="$one_shm" \
    -v b="$bytes" -v r="$rss" -v s="$same" 'BEGIN {
    printf "| %d | %.2f | %.0f | %.2fx | %.2f | %.0f | %.2fx | %.0f | %s |\n", n, w0, b / w0 / 1e6,
      w1 / w0, ws, b / ws / 1e6, s1 / ws, r / 1024, s }'
done
rm -f "$shm/one.u8"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
