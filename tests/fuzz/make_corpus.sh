#!/usr/bin/env bash
# Regenerates the seed inputs of tests/fuzz/corpus with the project's own
# writers and builders (files named seed-*; kept crash inputs stay).
# Usage: tests/fuzz/make_corpus.sh [build folder, default build]
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$top/build}
cmake --build "$build" --target fuzz_make_seeds
find "$top/tests/fuzz/corpus" -name 'seed-*' -delete 2>/dev/null || true
"$build/tests/fuzz/fuzz_make_seeds" "$top/tests/fuzz/corpus"
