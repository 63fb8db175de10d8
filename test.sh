#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test (GUI tests under Xvfb).
set -euo pipefail
cd "$(dirname "$0")"
source scripts/deps.sh
touch_install_deps

BUILD_DIR=${BUILD_DIR:-build-test}
JOBS=$(nproc)
# -O1 -g1 keeps the sanitizer build quick on small machines and its reports readable.
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=None -DCMAKE_CXX_FLAGS="-O1 -g1" -DCMAKE_C_FLAGS="-O1 -g1" \
  -DTOUCH_SANITIZE=ON -DTOUCH_BUILD_BENCH=OFF >/dev/null
cmake --build "$BUILD_DIR" -j "$JOBS"

export NO_AT_BRIDGE=1
export LC_ALL=C.UTF-8
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
cd "$BUILD_DIR"
xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure -j "$JOBS" --timeout 300 --repeat until-pass:2 "$@"
