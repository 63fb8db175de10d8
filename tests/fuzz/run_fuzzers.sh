#!/usr/bin/env bash
# Runs the libFuzzer fuzzers of a TOUCH_FUZZ build, a few at a time, at the
# lowest priority, each for the given number of seconds, with the limits of
# the harnesses (10 s per input, 2 GB of memory, 1 GB per allocation).
#
# Give each fuzzer a core of its own: a fuzzer starved by other work for ten
# seconds takes that for a slow input. An input kept as a timeout is
# therefore run once more on its own and reported only if it is slow there too.
#
# New inputs go to <build>/fuzz-work/<name>; findings to
# <build>/fuzz-findings/<name>/; the log of each run to
# <build>/fuzz-logs/<name>.log. One summary line per fuzzer: executions and
# coverage (edges "cov", features "ft") at the end of its run.
#
# Usage: tests/fuzz/run_fuzzers.sh <build folder> <seconds> [parallel runs] [names...]
set -uo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$1
seconds=$2
parallel=${3:-4}
shift 3 2>/dev/null || shift $#
names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for f in "$build"/tests/fuzz/fuzzer_*; do names+=("$(basename "$f" | sed 's/^fuzzer_//')"); done
fi
export ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=suppressions=$top/tests/lsan.supp
limits=(-timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=1024)
run() {
  local name=$1 fuzzer="$build/tests/fuzz/fuzzer_$1"
  mkdir -p "$build/fuzz-work/$name" "$build/fuzz-findings/$name" "$build/fuzz-logs"
  nice -n 19 "$fuzzer" -max_total_time="$seconds" -print_final_stats=1 "${limits[@]}" \
    -artifact_prefix="$build/fuzz-findings/$name/" "$build/fuzz-work/$name" "$top/tests/fuzz/corpus/$name" \
    >"$build/fuzz-logs/$name.log" 2>&1
  local rc=$? slow=0 t
  for t in "$build/fuzz-findings/$name"/timeout-*; do
    [ -e "$t" ] || continue
    nice -n 19 "$fuzzer" "${limits[@]}" "$t" >/dev/null 2>&1 || slow=$((slow + 1))
  done
  local log="$build/fuzz-logs/$name.log" last
  last=$(grep -E '^#[0-9]+[[:space:]].*cov: ' "$log" | tail -1)
  echo "$name: exit $rc;" \
    "executions $(grep -oE 'stat::number_of_executed_units: [0-9]+' "$log" | grep -oE '[0-9]+$');" \
    "$(echo "$last" | grep -oE 'cov: [0-9]+ ft: [0-9]+');" \
    "crashes $(ls "$build/fuzz-findings/$name" | grep -c '^crash-');" \
    "timeouts $(ls "$build/fuzz-findings/$name" | grep -c '^timeout-'), slow on their own $slow"
}
i=0
for name in "${names[@]}"; do
  run "$name" &
  i=$((i + 1))
  if [ $((i % parallel)) -eq 0 ]; then wait; fi
done
wait
