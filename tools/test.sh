#!/usr/bin/env bash
# The one test command. Installs what the build needs (Debian 12, apt-get), then builds and
# tests the default preset, then builds and tests again under AddressSanitizer and
# UndefinedBehaviorSanitizer, then runs the fuzz stage when there is one. Exits non-zero at the
# first failure.
#
#   VUK_BUILD_DIR=dir   build in dir and dir-asan instead of build/ and build-asan/
#   VUK_JOBS=n          parallel build and test jobs (default 8)
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${VUK_JOBS:-8}
build_dir=${VUK_BUILD_DIR:-build}
asan_dir=${VUK_BUILD_DIR:+$VUK_BUILD_DIR-asan}
asan_dir=${asan_dir:-build-asan}

stage() { printf '\n==> %s\n' "$*"; }

stage "packages"
# edict and skkdic: dictionary text for the tool's -j tests.
packages=(cmake g++ make libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev clang
  libclang-rt-14-dev libicu-dev pkg-config python3 edict skkdic)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]} > 0)); then
  sudo=()
  if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
  echo "installing: ${missing[*]}"
  "${sudo[@]}" apt-get update -q
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
    "${missing[@]}"
else
  echo "all present"
fi

# Configure a preset into a directory, build everything, run every test.
build_and_test() {
  local preset=$1 dir=$2
  cmake --preset "$preset" -B "$dir"
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

stage "default build and tests ($build_dir)"
build_and_test default "$build_dir"

stage "AddressSanitizer + UndefinedBehaviorSanitizer build and tests ($asan_dir)"
# UBSan already stops at the first error (-fno-sanitize-recover=all); this adds the stack.
UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1} build_and_test asan "$asan_dir"

# ---- fuzz stage --------------------------------------------------------------------------
# fuzz/run.sh builds the fuzz preset and runs each fuzzer for a bounded time.
if [ -x fuzz/run.sh ]; then
  stage "fuzz"
  fuzz/run.sh
fi
# -------------------------------------------------------------------------------------------

stage "all stages passed"
