#!/usr/bin/env bash
# Shows that scripts/check_layers.sh sees every include the compiler follows
# and none it skips: in a scratch copy of the tree it plants files that
# include up or sideways in every form (spelled out, through an include
# folder a CMake file adds, through a macro, through a symbolic link, through
# a header outside the tree) and files whose upward include the compiler
# never reads (#if 0, a comment), runs the check on the planted files, and
# expects it to name the line of each of the first and none of the second.
# Also that a folder the floors do not name is named.
set -euo pipefail
cd "$(dirname "$0")/.."

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
scratch=$(cd "$scratch" && pwd -P)
tree=$scratch/tree
mkdir "$tree"
tar -c --exclude='./build*' --exclude=./.git . | tar -x -C "$tree"

failures=0
fail() {
  echo "check_layers_selftest: $*" >&2
  failures=$((failures + 1))
}

# Headers the planted lines point at, one on each floor the cases need; they
# are new files, so the cases hold whatever the real headers are called. The
# planted_cm<n>.h stand in a folder of their own each, which only the include
# folder of one CMake case adds.
for f in src/station/planted_top.h src/touchctl/analysis/planted_analysis.h \
         src/touchctl/controller/planted_controller.h tests/support/planted_support.h \
         sim/planted_sim.h src/station/planted_cm1.h src/views/planted_cm2.h \
         src/rundata/planted_cm3.h src/pds/planted_cm4.h; do
  mkdir -p "$tree/${f%/*}"
  echo '#pragma once' > "$tree/$f"
done

# The include folders the CMake cases add, in the ordinary ways: near the top
# for every library, and for one target after it is made.
sed -i '/^project(/a\
include_directories(src/station)\
include_directories(\
  ${PROJECT_SOURCE_DIR}/src/views\
)\
add_compile_options(-I${CMAKE_SOURCE_DIR}/src/rundata)\
include_directories(${CMAKE_SOURCE_DIR}/src/touchctl/analysis)' "$tree/CMakeLists.txt"
echo 'target_include_directories(comm PRIVATE ${CMAKE_SOURCE_DIR}/src/pds)' >> "$tree/CMakeLists.txt"

# Every case: the file to plant (planted<case> is put before its
# extension), its lines after a comment, #pragma once and an empty line, the
# line the check is to name (none: the check must not name the file), and
# maybe a second file to plant and its lines (planted<case>_by before the
# extension; @F stands for the first file, as included from src/). Sources
# (.cpp) are compiled by the build's own command, headers alone unless a
# source includes them first.
cases=(
  'src/base/.h|#include "station/planted_top.h"|4'
  'src/base/.cpp|#include "../station/planted_top.h"|4'
  'src/base/.h|#include <station/planted_top.h>|4'
  'src/base/.h|  #  include   <../src/station/planted_top.h>|4'
  'src/touchctl/usb/.h|#include "touchctl/analysis/planted_analysis.h"|4'
  'src/touchctl/usb/.h|#include "../controller/planted_controller.h"|4'
  'src/touchctl/streams/.cpp|#include <touchctl/analysis/planted_analysis.h>|4'
  'src/station/.cpp|#include "tests/support/planted_support.h"|4'
  'src/comm/.cpp|#include "sim/planted_sim.h"|4'
  'displaylink/common/.cpp|#include "../../src/touchctl/controller/planted_controller.h"|4'
  # Through the include folders the CMake files add.
  'src/base/.cpp|#include "planted_cm1.h"|4'
  'src/base/.h|#include <planted_cm2.h>|4'
  'src/platform/.cpp|#include "planted_cm3.h"|4'
  'src/comm/.cpp|#include "planted_cm4.h"|4'
  'src/touchctl/types/.h|#include "planted_analysis.h"|4'
  # Through a macro.
  'src/base/.h|#define PLANTED_HEADER "station/planted_top.h"\n#include PLANTED_HEADER|5'
  'src/touchctl/usb/.cpp|#define PLANTED_HEADER(name) <touchctl/analysis/name>\n#include PLANTED_HEADER(planted_analysis.h)|5'
  # Through a header of base that is a link to a station header
  # (planted<case>_link.h).
  'src/base/.h|#include "planted@_link.h"|4'
  # Through a header outside the tree.
  'src/base/.cpp|#include <planted_outside.h>|4'
  # Skipped by the compiler.
  'src/base/.h|#if 0\n#include "station/planted_top.h"\n#endif|'
  'src/base/.cpp|/*\n#include "station/planted_top.h"\n*/|'
  'src/base/.h|// #include "station/planted_top.h"|'
  'src/base/.h|#ifdef PLANTED_NEVER_DEFINED\n#include "station/planted_top.h"\n#endif|'
  # A header read where a source includes it first, and one whose include
  # the only source that reads it skips (the header was read before).
  'src/base/.h|#include "station/planted_top.h"|4|src/base/.cpp|#include "@F"'
  'src/base/.h|#include "station/planted_top.h"|4|src/station/.cpp|#include "station/planted_top.h"\n#include "@F"'
)
# The header outside the tree, found as the system's headers are (through
# CPATH), includes one of ours.
echo '#include "station/planted_top.h"' > "$scratch/planted_outside.h"

planted=()
named=()
for i in "${!cases[@]}"; do
  IFS='|' read -r file lines line by by_lines <<< "${cases[$i]}"
  file=${file%/*}/planted$i${file##*/}
  printf '// planted by the self-test\n#pragma once\n\n%b\n' "${lines//@/$i}" > "$tree/$file"
  case $lines in *@_link.h*) ln -s ../station/planted_top.h "$tree/${file%/*}/planted${i}_link.h" ;; esac
  planted+=("$file")
  named+=("$tree/$file")
  if [ -n "$by" ]; then
    by=${by%/*}/planted${i}_by${by##*/}
    printf '// planted by the self-test\n%b\n' "${by_lines//@F/${file#src/}}" > "$tree/$by"
    named+=("$tree/$by")
  fi
done

# A folder the floors do not name is reported, whatever it includes.
unplaced=(src/planted_floor/planted.h src/touchctl/planted_part/planted.h src/touchctl/planted.h)
for file in "${unplaced[@]}"; do
  mkdir -p "$tree/${file%/*}"
  echo '#pragma once' > "$tree/$file"
done

if out=$(CPATH=$scratch "$tree/scripts/check_layers.sh" "${named[@]}" 2>&1); then
  fail "the check passes with the planted files"
fi
for i in "${!cases[@]}"; do
  IFS='|' read -r _ lines line _ <<< "${cases[$i]}"
  file=${planted[$i]}
  lines=${lines//@/$i}
  what="$file (${lines//\\n/ })"
  if [ -n "$line" ]; then
    grep -q -F "$file:$line: " <<< "$out" || fail "does not name line $line of $what"
  elif grep -q -F "$file" <<< "$out"; then
    fail "names $what, which the compiler skips"
  fi
done
for file in "${unplaced[@]}"; do
  grep -q -F "$file: " <<< "$out" || fail "does not name $file, in a folder of no floor"
done

if [ $failures -ne 0 ]; then
  echo "check_layers_selftest: $failures case(s) went wrong; the check says:"$'\n'"$out" >&2
  exit 1
fi
