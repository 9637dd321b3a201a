# Sourced by the scripts that count instructions with vuk_ipb_driver under callgrind: checks for
# valgrind, builds the driver in $build when it is missing, prepares the corpora in $corpora when
# $1 (a corpus name) is missing there, and names the corpus file of each direction's source code
# set (suffix).
command -v valgrind >/dev/null || { echo "needs valgrind (apt-get install valgrind)" >&2; exit 2; }
if [ ! -x "$build/bench/vuk_ipb_driver" ]; then
  cmake --preset release -B "$build" >/dev/null
  cmake --build "$build" -j "${VUK_JOBS:-4}" --target vuk_ipb_driver >/dev/null
fi
[ -f "$corpora/$1.sj" ] || bench/prepare_corpora.py "$corpora"

# The corpus file in the source code set of each direction.
declare -A suffix=([sj-\>uj]=sj [uj-\>sj]=uj [ms-\>uj]=ms [uj-\>ms]=ujms)
