#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test (GUI tests under Xvfb).
set -euo pipefail
cd "$(dirname "$0")"
source scripts/deps.sh
touch_install_deps

# Every include points down the floors of the code (see the script; its
# first run in a tree configures a build folder of its own, build-layers, and
# reads every file, half a minute on 8 cores; later runs read what changed).
scripts/check_layers.sh
# The check sees every form of include that points up (about 10 s).
scripts/check_layers_selftest.sh

BUILD_DIR=${BUILD_DIR:-build-test}
JOBS=$(nproc)
# ccache, when installed, makes a rebuild of unchanged sources nearly free.
LAUNCHER=()
if command -v ccache >/dev/null; then
  LAUNCHER=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
# A new build folder is built by Ninja, which starts compiling a program's
# files while the libraries it links are still linking and so keeps every
# core busy to the end (a tenth off a fresh build on 8 cores); a folder made
# before keeps the generator it was made with.
generator_of() {
  GENERATOR=(-G Ninja)
  [ ! -f "$1/CMakeCache.txt" ] || GENERATOR=()
}
generator_of "$BUILD_DIR"
# -O1 -g1 keeps the sanitizer build quick on small machines and its reports readable.
cmake "${GENERATOR[@]}" -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=None -DCMAKE_CXX_FLAGS="-O1 -g1" \
  -DCMAKE_C_FLAGS="-O1 -g1" -DTOUCH_SANITIZE=ON -DTOUCH_BUILD_BENCH=OFF -DTOUCH_TEST_COMPILE_OPTIONS=-O0 \
  "${LAUNCHER[@]}" >/dev/null
cmake --build "$BUILD_DIR" -j "$JOBS"

# Nothing else builds the libFuzzer fuzzers (README, "Fuzzing"): configure
# their build as the README does and link the quickest one, so that a change
# that breaks them shows here. Left out where clang or its libFuzzer is
# missing.
if command -v clang++ >/dev/null &&
  echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char *, unsigned long) { return 0; }' |
  clang++ -x c++ -fsanitize=fuzzer - -o /dev/null 2>/dev/null; then
  generator_of "$BUILD_DIR-fuzz"
  CC=clang CXX=clang++ cmake "${GENERATOR[@]}" -S . -B "$BUILD_DIR-fuzz" -DCMAKE_BUILD_TYPE=None \
    -DCMAKE_CXX_FLAGS="-O1 -g" -DCMAKE_C_FLAGS="-O1 -g" -DTOUCH_SANITIZE=ON -DTOUCH_FUZZ=ON "${LAUNCHER[@]}" >/dev/null
  cmake --build "$BUILD_DIR-fuzz" -j "$JOBS" --target fuzzer_display_replies
else
  echo "test.sh: no clang with libFuzzer here; the fuzzers' build is not checked" >&2
fi

export NO_AT_BRIDGE=1
export LC_ALL=C.UTF-8
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
# The end-to-end station runs (label e2e) are among them; TOUCH_SKIP_E2E=1
# leaves them out.
SKIP=()
if [ "${TOUCH_SKIP_E2E:-0}" = 1 ]; then
  SKIP=(-LE e2e)
fi
# The GUI tests share one X server of the script's own (see the script: it
# picks its number itself and does not reset between clients).
ON_SCREEN=$PWD/tests/support/on_screen.sh
(cd "$BUILD_DIR" &&
  "$ON_SCREEN" 1280x1024 ctest --output-on-failure -j "$JOBS" --timeout 300 "${SKIP[@]}" "$@")

# The result views' gallery: one PNG per view in $BUILD_DIR/gallery, for
# people to page through (the views' own tests check what they show). Left
# out when only some tests were asked for.
if [ $# -eq 0 ]; then
  "$ON_SCREEN" 1280x1024 "$BUILD_DIR/tests/src/views/views_gallery" "$BUILD_DIR/gallery" >/dev/null
fi
