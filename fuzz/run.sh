#!/usr/bin/env bash
# Builds the fuzz preset (clang, libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer) and runs
# every fuzzer for a bounded time, all at once, from its committed seed corpus. Fails on any
# finding; the input that shows it is kept under fuzz/artifacts/ (ignored by git) and its path
# printed. docs/fuzzing.md tells how to run a long session and what to do with a finding.
#
#   VUK_FUZZ_SECONDS=n   seconds per fuzzer (default 30)
#   VUK_FUZZ_DIR=dir     build directory (default build-fuzz, the preset's)
#   VUK_JOBS=n           parallel build jobs (default 8)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${VUK_FUZZ_SECONDS:-30}
dir=${VUK_FUZZ_DIR:-build-fuzz}
jobs=${VUK_JOBS:-8}
targets=(fuzz_converters fuzz_user_table_text fuzz_stream fuzz_cli_loop fuzz_utf8 fuzz_utf16
  fuzz_iso2022 fuzz_guess)
# fuzz_stream takes inputs long enough for the converters' fast paths.
declare -A max_len=([fuzz_stream]=65536)

cmake --preset fuzz -B "$dir" >/dev/null
cmake --build "$dir" -j "$jobs" --target "${targets[@]}"

work=$(mktemp -d "${TMPDIR:-/tmp}/vuk-fuzz.XXXXXX")
# Findings of this run, in a directory of its own so that an earlier run's are neither listed
# nor overwritten; removed again when it stays empty.
artifacts=$PWD/fuzz/artifacts/$(date -u +%Y%m%dT%H%M%SZ)-$$
mkdir -p "$artifacts"
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
pids=()
for t in "${targets[@]}"; do
  mkdir -p "$work/$t"
  # New inputs go to the scratch directory; the committed seeds are only read.
  "$dir/fuzz/$t" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    ${max_len[$t]:+-max_len=${max_len[$t]}} \
    -artifact_prefix="$artifacts/$t-" "$work/$t" "fuzz/corpus/$t" >"$work/$t.log" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$t.log")
    echo "$t: ${runs:-?} runs in ${seconds}s, no finding"
  else
    failed=1
    echo "$t: FINDING (log $work/$t.log)"
    grep -E '^(fuzz_|==[0-9]+==ERROR|SUMMARY)|runtime error' "$work/$t.log" | head -n 5 || true
    for a in "$artifacts/$t"-*; do
      [ -e "$a" ] && echo "  reproduce: $dir/fuzz/$t $a"
    done
  fi
done
rmdir "$artifacts" 2>/dev/null || true
if [ "$failed" -eq 0 ]; then
  rm -rf "$work"
fi
exit "$failed"
