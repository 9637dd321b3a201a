#!/usr/bin/env bash
# The one test command. Installs what the build needs (Debian 12, apt-get), then builds and
# tests the default preset, then the release preset (what the benchmark measures, where GCC's
# optimiser sees the most), then builds the module as a Windows DLL and checks it (under Wine),
# then builds and tests again under AddressSanitizer and UndefinedBehaviorSanitizer, then runs
# the fuzz stage when there is one. Exits non-zero at the first failure; when Wine cannot start
# here, the DLL stage says so, the other stages still run, and the command then fails.
#
#   VUK_BUILD_DIR=dir    build in dir, dir-release, dir-dll and dir-asan instead of build/,
#                        build-release/, build-dll/ and build-asan/
#   VUK_JOBS=n           parallel build and test jobs (default 8)
#   VUK_ALLOW_NO_WINE=1  pass even when Wine cannot start (the skip is still reported)
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${VUK_JOBS:-8}
build_dir=${VUK_BUILD_DIR:-build}
asan_dir=${VUK_BUILD_DIR:+$VUK_BUILD_DIR-asan}
asan_dir=${asan_dir:-build-asan}
release_dir=${VUK_BUILD_DIR:+$VUK_BUILD_DIR-release}
release_dir=${release_dir:-build-release}
dll_dir=${VUK_BUILD_DIR:+$VUK_BUILD_DIR-dll}
dll_dir=${dll_dir:-build-dll}

stage() { printf '\n==> %s\n' "$*"; }

stage "packages"
# edict and skkdic: dictionary text for the tool's -j tests; libsimde-dev: the AVX-512 level's
# operations in portable code, so that its steps are tested on CPUs without AVX-512 too;
# python3-pytest, python3-pandas, python3-pip, python3-setuptools, python3-wheel: the Python
# package's tests (pandas reads through its codecs; pip installs it); dpkg-dev: dpkg-shlibdeps,
# for the Debian package's dependencies.
packages=(cmake g++ make libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev clang
  libclang-rt-14-dev libicu-dev pkg-config python3 edict skkdic libsimde-dev
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64
  python3-pytest python3-pandas python3-pip python3-setuptools python3-wheel dpkg-dev)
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

# Configure a preset into a directory, build everything, run every test. The default build also
# runs the Python package's tests and builds and checks the Debian package (python.*, package.deb;
# VUK_PYTHON_TESTS is on there only).
build_and_test() {
  local preset=$1 dir=$2
  cmake --preset "$preset" -B "$dir"
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

stage "default build and tests ($build_dir)"
build_and_test default "$build_dir"

stage "release build and tests ($release_dir)"
build_and_test release "$release_dir"

stage "the module as a Windows DLL ($dll_dir): export table, and the checks under Wine"
# tools/dll_test.sh exits 3 when the DLL is built and its export table checked but Wine cannot
# start: the DLL load checks did not run. That fails the command once the other stages ran.
wine_skipped=0
VUK_DLL_BUILD_DIR=$dll_dir tools/dll_test.sh "$build_dir" || {
  status=$?
  [ "$status" -eq 3 ] || exit "$status"
  wine_skipped=1
}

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

if ((wine_skipped)); then
  if [ "${VUK_ALLOW_NO_WINE:-0}" = 1 ]; then
    stage "all other stages passed; SKIPPED: the DLL load checks under Wine (VUK_ALLOW_NO_WINE=1)"
    exit 0
  fi
  stage "FAILED: the DLL load checks under Wine did not run (Wine cannot start, see the DLL" \
    "stage); every other stage passed. VUK_ALLOW_NO_WINE=1 accepts this where Wine cannot run."
  exit 1
fi
stage "all stages passed"
