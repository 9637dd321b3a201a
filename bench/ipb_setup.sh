# Sourced by the scripts that count instructions under callgrind with a driver of bench/
# ($ipb_driver, default vuk_ipb_driver): checks for valgrind, builds the driver in $build when it
# is missing, prepares the corpora in $corpora when $1 (a corpus name) is missing there, names the
# corpus file of each direction's source code set (suffix), and counts (ipb_cell).
command -v valgrind >/dev/null || { echo "needs valgrind (apt-get install valgrind)" >&2; exit 2; }
ipb_driver=${ipb_driver:-vuk_ipb_driver}
if [ ! -x "$build/bench/$ipb_driver" ]; then
  cmake --preset release -B "$build" >/dev/null
  cmake --build "$build" -j "${VUK_JOBS:-4}" --target "$ipb_driver" >/dev/null
fi
[ -f "$corpora/$1.sj" ] || bench/prepare_corpora.py "$corpora"

# The corpus file in the source code set of each direction.
declare -A suffix=([sj-\>uj]=sj [uj-\>sj]=uj [ms-\>uj]=ms [uj-\>ms]=ujms)

# One table cell: the instructions per input byte of the driver's measured conversion, run with
# the arguments given (it prints the bytes it converted first); $out is the callgrind file.
ipb_cell() {
  local bytes total
  bytes=$(valgrind --tool=callgrind --callgrind-out-file="$out" --collect-atstart=no \
    --toggle-collect='*measured_conversion*' "$build/bench/$ipb_driver" "$@" 2>/dev/null |
    cut -d' ' -f1)
  total=$(sed -n 's/^totals: *//p' "$out")
  awk -v t="$total" -v b="$bytes" 'BEGIN { printf " %.1f |", t / b }'
}
