#!/usr/bin/env bash
# The module as a Windows DLL: builds vukmod.dll and the C test host with mingw-w64 (the dll
# preset), checks the DLL's export table and imports, then runs the host natively against the
# ELF library and under Wine against the DLL at each block level this CPU runs (VUK_BLOCK_LEVEL,
# drivers/block_steps.h), and compares what each DLL run converted with the ELF run, byte for
# byte.
#
#   tools/dll_test.sh [NATIVE_BUILD_DIR]    a native build of the tests (default build/, the default
#                                           preset's; tools/test.sh gives build-release/), built
#
#   VUK_DLL_BUILD_DIR=dir   build in dir instead of build-dll/
#   VUK_JOBS=n              parallel build jobs (default 8)
#
# Exit status: 0 passed; 1 failed; 3 the DLL was built and its export table checked, but Wine is
# missing or cannot start here, so the load checks did not run (said loudly: SKIPPED).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

failed() {
  echo "dll: FAILED: $*" >&2
  exit 1
}

skipped() {
  printf '\n*** SKIPPED: %s; the DLL load checks did not run ***\n\n' "$*" >&2
  exit 3
}

native_dir=${1:-build}
[ -d "$native_dir" ] || failed "no native build in $native_dir: build the default preset first"
native_dir=$(cd "$native_dir" && pwd)
dll_dir=${VUK_DLL_BUILD_DIR:-build-dll}
jobs=${VUK_JOBS:-8}

# ---- build ----------------------------------------------------------------------------------
command -v x86_64-w64-mingw32-g++-posix >/dev/null ||
  failed "no mingw-w64 compiler (tools/test.sh installs g++-mingw-w64-x86-64-posix)"
cmake --preset dll -B "$dll_dir"
cmake --build "$dll_dir" -j "$jobs"
dll=$root/$dll_dir/vukmod.dll
host_exe=$root/$dll_dir/tests/dll/vuk_dll_host.exe
native_host=$native_dir/tests/dll/vuk_dll_host
native_module=$native_dir/libvukmod.so
for f in "$dll" "$host_exe" "$native_host" "$native_module"; do
  [ -f "$f" ] || failed "$f was not built"
done

# ---- export table and imports ---------------------------------------------------------------
objdump_out=$(x86_64-w64-mingw32-objdump -p "$dll")
# "name ordinal" of every named export: the name table gives each name's index in the address
# table, and the ordinal is the index plus the ordinal base.
exported=$(awk '
  /^Ordinal Base/ { base = $3 }
  /^Export Address Table --/ { in_addresses = 1; next }
  /^\[Ordinal\/Name Pointer\] Table/ { in_addresses = 0; in_names = 1; next }
  in_addresses && /^\t\[ *[0-9]+\]/ { ++addresses }
  in_names && /^\t\[ *[0-9]+\] / { gsub(/[][]/, " "); print $2, $1 + base; next }
  in_names { in_names = 0 }
  END { print "address-table-entries", addresses + 0 }' <<<"$objdump_out" | sort)
listed=$( (cat "$dll_dir/generated/exports.txt"; echo "address-table-entries 32") | sort)
if [ "$exported" != "$listed" ]; then
  diff <(echo "$listed") <(echo "$exported") | sed 's/^/  /' >&2 || true
  failed "the export table of $dll differs from converters/exports.def (< listed, > exported)"
fi
library_name=$(awk '/^Name[ \t]/ { print $3; exit }' <<<"$objdump_out")
[ "$library_name" = vukmod.dll ] || failed "the export table names the library '$library_name'"
# Only Windows' own DLLs: nothing of the compiler's runtime (libgcc, libstdc++, winpthread).
imports=$(awk '/DLL Name:/ { printf "%s%s", sep, $3; sep = " " }' <<<"$objdump_out")
for d in $imports; do
  case ${d,,} in
  kernel32.dll | msvcrt.dll) ;;
  *) failed "$dll imports $d, which Windows does not have" ;;
  esac
done
echo "dll: export table: the 32 names at their ordinals, library vukmod.dll; imports: $imports"

# ---- under Wine -----------------------------------------------------------------------------
command -v wine >/dev/null || skipped "wine is not installed (Debian: apt-get install wine wine64)"

# A throwaway prefix in the build directory; no display, no Mono or Gecko installers.
export WINEPREFIX=$root/$dll_dir/wine-prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
rm -rf "$WINEPREFIX"
windows_path() { printf 'Z:%s' "${1//\//\\}"; }

# Wine starts when it runs the host without arguments: the usage line and status 2.
probe_log=$root/$dll_dir/wine-probe.log
probe_status=0
timeout 300 wine "$host_exe" >"$probe_log" 2>&1 || probe_status=$?
if [ "$probe_status" -ne 2 ] || ! grep -q '^usage:' "$probe_log"; then
  reason=$(grep -v '^usage:' "$probe_log" | head -n 3 | tr '\n' ' ')
  skipped "wine cannot start: status $probe_status: ${reason:-no output} (log: $probe_log)"
fi

# The block levels this CPU runs, asked as drivers/block_machine.h asks.
flags=" $(grep -m1 '^flags' /proc/cpuinfo | cut -d: -f2) "
has() { for f in "$@"; do [[ $flags == *" $f "* ]] || return 1; done; }
levels=(none sse2)
has avx2 bmi1 popcnt && levels+=(avx2)
has avx512f avx512bw bmi1 popcnt && levels+=(avx512)

elf_out=$root/$dll_dir/elf-out
rm -rf "$elf_out" "$root/$dll_dir"/dll-out*
mkdir -p "$elf_out"
"$native_host" "$native_module" "$root/data/samples" "$elf_out" || failed "the ELF library's checks"
for level in "${levels[@]}"; do
  dll_out=$root/$dll_dir/dll-out-$level
  mkdir -p "$dll_out"
  VUK_BLOCK_LEVEL=$level timeout 300 wine "$host_exe" "$(windows_path "$dll")" \
    "$(windows_path "$root/data/samples")" "$(windows_path "$dll_out")" ||
    failed "the DLL's checks under Wine at block level $level"
  wineserver -w
  if ! diff -rq "$elf_out" "$dll_out" >&2; then
    diff "$elf_out/summary.txt" "$dll_out/summary.txt" | head -n 20 >&2 || true
    failed "the DLL at block level $level converted differently from the ELF library" \
      "($dll_out, $elf_out)"
  fi
done
echo "dll: under Wine: the DLL's $(find "$elf_out" -type f | wc -l) outputs at block levels" \
  "${levels[*]} are the ELF library's, byte for byte"
