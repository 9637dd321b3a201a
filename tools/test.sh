#!/usr/bin/env bash
# The one test command. Installs what the build needs (Debian 12, apt-get), then builds and
# tests the release preset (what the benchmark measures, where GCC's optimiser sees the most; the
# default preset's RelWithDebInfo build is the sanitizer stage's), then builds the module as a
# Windows DLL and checks it (under Wine, at each block level the CPU runs), then builds and tests
# again under AddressSanitizer and UndefinedBehaviorSanitizer, then runs the fuzz stage when there
# is one. Each tree compiles the module once; the tests force each block level on it. Exits
# non-zero at the first failure; when Wine cannot start here, the DLL stage says so, the other
# stages still run, and the command then fails. At the end (or at a failure) it prints each
# stage's wall time and CPU time (user + system, of every process it ran).
#
#   VUK_BUILD_DIR=dir    build in dir-release, dir-dll and dir-asan instead of build-release/,
#                        build-dll/ and build-asan/
#   VUK_JOBS=n           parallel build and test jobs (default 8)
#   VUK_ALLOW_NO_WINE=1  pass even when Wine cannot start (the skip is still reported)
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${VUK_JOBS:-8}
asan_dir=${VUK_BUILD_DIR:+$VUK_BUILD_DIR-asan}
asan_dir=${asan_dir:-build-asan}
release_dir=${VUK_BUILD_DIR:+$VUK_BUILD_DIR-release}
release_dir=${release_dir:-build-release}
dll_dir=${VUK_BUILD_DIR:+$VUK_BUILD_DIR-dll}
dll_dir=${dll_dir:-build-dll}

# Each stage's name, wall seconds and CPU seconds, printed at the end however it ends.
stage_names=() stage_walls=() stage_cpus=()
stage_name="" stage_start=0 stage_cpu=0
times_file=$(mktemp)
# User + system time of this shell's finished children, in hundredths of a second, into cpu
# (`times` run here, not in a subshell, which would count only its own children).
cpu_now() {
  times >"$times_file"
  cpu=$(awk 'NR == 2 { for (i = 1; i <= 2; ++i) { split($i, p, /[ms]/); s += 60 * p[1] + p[2] } }
             END { printf "%d", s * 100 + 0.5 }' "$times_file")
}
end_stage() {
  [ -n "$stage_name" ] || return 0
  cpu_now
  stage_names+=("$stage_name")
  stage_walls+=($((SECONDS - stage_start)))
  stage_cpus+=($((cpu - stage_cpu)))
  stage_name=""
}
say() {
  end_stage
  printf '\n==> %s\n' "$*"
}
stage() { # NAME DESCRIPTION...
  local name=$1
  shift
  say "$*"
  cpu_now
  stage_name=$name stage_start=$SECONDS stage_cpu=$cpu
}
summary() {
  local status=$? i total_wall=0 total_cpu=0
  end_stage
  printf '\n%-10s %8s %10s\n' "stage" "wall" "CPU"
  for i in "${!stage_names[@]}"; do
    printf '%-10s %7ds %7d.%02ds\n' "${stage_names[$i]}" "${stage_walls[$i]}" \
      $((stage_cpus[i] / 100)) $((stage_cpus[i] % 100))
    total_wall=$((total_wall + stage_walls[i]))
    total_cpu=$((total_cpu + stage_cpus[i]))
  done
  printf '%-10s %7ds %7d.%02ds\n' "total" "$total_wall" $((total_cpu / 100)) $((total_cpu % 100))
  rm -f "$times_file"
  exit "$status"
}
trap summary EXIT

stage packages "packages"
# edict and skkdic: dictionary text for the tool's -j tests; nkf: the peer of the CP50220 and
# CP50221 tests; libsimde-dev: the AVX-512 level's
# operations in portable code, so that its steps are tested on CPUs without AVX-512 too;
# python3-pytest, python3-pandas, python3-pip, python3-setuptools, python3-wheel: the Python
# package's tests (pandas reads through its codecs; pip installs it); dpkg-dev: dpkg-shlibdeps,
# for the Debian package's dependencies; parallel: GNU parallel, for the recipe of
# docs/at-scale.md.
packages=(cmake g++ make libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev clang
  libclang-rt-14-dev libicu-dev pkg-config python3 edict skkdic libsimde-dev nkf
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64
  python3-pytest python3-pandas python3-pip python3-setuptools python3-wheel dpkg-dev
  parallel)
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

stage release "release build and tests ($release_dir)"
build_and_test release "$release_dir"

stage dll "the module as a Windows DLL ($dll_dir): export table, and the checks under Wine"
# tools/dll_test.sh exits 3 when the DLL is built and its export table checked but Wine cannot
# start: the DLL load checks did not run. That fails the command once the other stages ran.
wine_skipped=0
VUK_DLL_BUILD_DIR=$dll_dir tools/dll_test.sh "$release_dir" || {
  status=$?
  [ "$status" -eq 3 ] || exit "$status"
  wine_skipped=1
}

stage asan "AddressSanitizer + UndefinedBehaviorSanitizer build and tests ($asan_dir)"
# UBSan already stops at the first error (-fno-sanitize-recover=all); this adds the stack.
UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1} build_and_test asan "$asan_dir"

# ---- fuzz stage --------------------------------------------------------------------------
# fuzz/run.sh builds the fuzz preset and runs each fuzzer for a bounded time.
if [ -x fuzz/run.sh ]; then
  stage fuzz "fuzz"
  fuzz/run.sh
fi
# -------------------------------------------------------------------------------------------

if ((wine_skipped)); then
  if [ "${VUK_ALLOW_NO_WINE:-0}" = 1 ]; then
    say "all other stages passed; SKIPPED: the DLL load checks under Wine (VUK_ALLOW_NO_WINE=1)"
    exit 0
  fi
  say "FAILED: the DLL load checks under Wine did not run (Wine cannot start, see the DLL" \
    "stage); every other stage passed. VUK_ALLOW_NO_WINE=1 accepts this where Wine cannot run."
  exit 1
fi
say "all stages passed"
