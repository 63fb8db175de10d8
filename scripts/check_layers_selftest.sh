#!/usr/bin/env bash
# Shows that scripts/check_layers.sh sees every form of include the compiler
# would follow: in a scratch copy of what the check reads, it plants one
# include that points up or sideways at a time and expects the check to fail
# naming the planted file and line; the untouched copy must pass.
set -euo pipefail
cd "$(dirname "$0")/.."

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
tree=$scratch/tree
mkdir -p "$tree/scripts"
cp scripts/check_layers.sh "$tree/scripts/"
cp -r CMakeLists.txt cmake src sim touchtool displaylink "$tree/"

failures=0
fail() {
  echo "check_layers_selftest: $*" >&2
  failures=$((failures + 1))
}

if ! out=$("$tree/scripts/check_layers.sh" 2>&1); then
  fail "the untouched copy fails:"$'\n'"$out"
fi

# Headers the planted lines point at, one on each floor the cases need; they
# are new files, so the cases hold whatever the real headers are called.
for f in src/station/planted_top.h src/touchctl/analysis/planted_analysis.h \
         src/touchctl/controller/planted_controller.h tests/support/planted_support.h \
         sim/planted_sim.h; do
  mkdir -p "$tree/${f%/*}"
  echo '#pragma once' > "$tree/$f"
done
if ! out=$("$tree/scripts/check_layers.sh" 2>&1); then
  fail "the copy with the headers to point at fails:"$'\n'"$out"
fi

# Every case: where the include is planted, the include line, and a CMake
# file with the include folder call added to it (or nothing). Each is planted
# in a file of its own (planted<case>.<ext>, the include on line 4); those that
# need no include folder run together, each of the others alone.
cases=(
  "src/base/.h|#include \"station/planted_top.h\"||"
  "src/base/.h|#include \"../station/planted_top.h\"||"
  "src/base/.h|#include <station/planted_top.h>||"
  "src/base/.h|  #  include   <../src/station/planted_top.h>||"
  "src/touchctl/usb/.h|#include \"touchctl/analysis/planted_analysis.h\"||"
  "src/touchctl/usb/.h|#include \"../controller/planted_controller.h\"||"
  "src/touchctl/streams/.cpp|#include <touchctl/analysis/planted_analysis.h>||"
  "src/station/.cpp|#include \"tests/support/planted_support.h\"||"
  "src/comm/.cpp|#include \"sim/planted_sim.h\"||"
  "displaylink/common/.cpp|#include \"../../src/touchctl/controller/planted_controller.h\"||"
  "src/base/.h|#include \"planted_top.h\"|CMakeLists.txt|include_directories(\${CMAKE_SOURCE_DIR}/src/station)"
  "src/base/.h|#include <planted_top.h>|CMakeLists.txt|include_directories(\n  \${CMAKE_SOURCE_DIR}/src/station\n)"
  "src/comm/.cpp|#include \"planted_top.h\"|src/station/CMakeLists.txt|target_include_directories(station PUBLIC \${CMAKE_CURRENT_SOURCE_DIR})"
  "src/touchctl/types/.h|#include \"planted_analysis.h\"|CMakeLists.txt|include_directories(\${CMAKE_SOURCE_DIR}/src/touchctl/analysis)"
)

# Plants the cases given by number, runs the check, expects it to fail naming
# each planted line, and takes the plants out again.
run_cases() {
  local i file include cmake_file dirs out planted=() what=()
  for i in "$@"; do
    IFS='|' read -r file include cmake_file dirs <<< "${cases[$i]}"
    file=${file%/*}/planted$i${file##*/}
    printf '// planted by the self-test\n#pragma once\n\n%s\n' "$include" > "$tree/$file"
    if [ -n "$cmake_file" ]; then
      cp "$tree/$cmake_file" "$scratch/cmake_file"
      printf '%b\n' "$dirs" >> "$tree/$cmake_file"
    fi
    planted+=("$file")
    what+=("$file:4: $include${cmake_file:+ (with $dirs in $cmake_file)}")
  done
  if out=$("$tree/scripts/check_layers.sh" 2>&1); then
    out=
  fi
  for i in "${!planted[@]}"; do
    grep -q -F "${planted[$i]}:4: " <<< "$out" || fail "does not name ${what[$i]}; it says:"$'\n'"$out"
    rm "$tree/${planted[$i]}"
  done
  [ -z "$cmake_file" ] || cp "$scratch/cmake_file" "$tree/$cmake_file"
}

together=()
for i in "${!cases[@]}"; do
  IFS='|' read -r _ _ cmake_file _ <<< "${cases[$i]}"
  if [ -z "$cmake_file" ]; then together+=("$i"); else run_cases "$i"; fi
done
run_cases "${together[@]}"

# A folder the floors do not name is reported, whatever it includes.
unplaced=(src/planted_floor/planted.h src/touchctl/planted_part/planted.h src/touchctl/planted.h)
for file in "${unplaced[@]}"; do
  mkdir -p "$tree/${file%/*}"
  echo '#pragma once' > "$tree/$file"
done
if out=$("$tree/scripts/check_layers.sh" 2>&1); then
  out=
fi
for file in "${unplaced[@]}"; do
  grep -q -F "$file: " <<< "$out" || fail "does not name $file, in a folder of no floor; it says:"$'\n'"$out"
done

[ $failures -eq 0 ] || { echo "check_layers_selftest: $failures case(s) went wrong" >&2; exit 1; }
