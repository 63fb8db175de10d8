#!/usr/bin/env bash
# Regenerates the seed inputs of tests/fuzz/corpus with the project's own
# writers and builders (files named seed-*; kept crash inputs stay).
# Usage: tests/fuzz/make_corpus.sh [build folder, default build]
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$top/build}
cmake --build "$build" --target fuzz_make_seeds alignrunner
find "$top/tests/fuzz/corpus" -name 'seed-*' -delete 2>/dev/null || true
"$build/tests/fuzz/fuzz_make_seeds" "$top/tests/fuzz/corpus"

# The calibration program's result files, written by its stand-in: passing
# offsets for a few serial numbers, the arguments it was given, and the
# values lines of the station's own tests.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$build/src/apps/alignrunner/alignrunner" "$work/"
calib() {  # calib <seed name> <plan> [serial number]
  ALIGNRUNNER_PLAN=$2 "$work/alignrunner" -- --display_size 309.4 174.0 --serial_number "${3:-0000000001}" \
    --current_offset 0.1 -0.2 --result_folder results/ >/dev/null 2>&1
  mv "$work/temp.calib" "$top/tests/fuzz/corpus/offset_result/seed-$1"
}
mkdir -p "$top/tests/fuzz/corpus/offset_result"
for serial in 0000000001 1234567890 9876543210 "S/N 42"; do
  name=$(printf '%s' "$serial" | tr -c 'A-Za-z0-9' _)
  calib "pass-$name" pass "$serial"
  calib "args-$name" args "$serial"
done
calib pass-no-serial pass ""
while IFS='|' read -r name line; do
  calib "values-$name" "values:$line"
done <<'LINES'
version-line-only|
blanks-around-commas| 0.1 ,-0.2,  0.3,0.4 ,0 , 0,-0.5,0.5,0.1,0.1, 0.02 , -0.04 
comma-at-end|1,2,3,4,5,6,7,8,9,10,0.1,0.2,
at-the-limits|0.1,-0.1,0.1,0.1,0.1,0.1,0.1,0.1,0.1,0.1,0.05,-0.05
eleven-fields|1,2,3,4,5,6,7,8,9,10,11
thirteen-fields|1,2,3,4,5,6,7,8,9,10,11,12,13
empty-field|0.1,0.2,,0.3,0.4,0.5,0.6,0.7,0.8,0.9,0.1,0.1
not-a-number|0,0,0,nan,0,0,0,0,0,0,0,0
infinite|0,0,0,0,0,0,0,0,0,0,inf,0
decimal-comma|0,0,0,0,0,0,0,0,0,0,0,0 5
point-over|0,0,0,-1.5,0,0,0,0,0,0,0,0
both-over|0,0,0,0,0,0,0,0,2,-2,0,0
float-range|1e-45,-1e-45,3.4e38,-3.4e38,3.5e38,0,0,0,0,0,0,0
number-forms|+0.5,-.5,5.,0x10,1e3,1E-3,-0,+0,00.10,0,0,0
only-commas|,,,,,,,,,,,
LINES
# The same results in the other encodings a text file may come in.
for enc in UTF-16LE UTF-16BE UTF-32LE; do
  { printf '\xef\xbb\xbf'; cat "$top/tests/fuzz/corpus/offset_result/seed-pass-1234567890"; } |
    iconv -f UTF-8 -t "$enc" > "$top/tests/fuzz/corpus/offset_result/seed-pass-$enc"
done
{ printf '\xef\xbb\xbf'; cat "$top/tests/fuzz/corpus/offset_result/seed-pass-0000000001"; } \
  > "$top/tests/fuzz/corpus/offset_result/seed-pass-UTF-8-BOM"
printf 'Pr\xfcfplatz 3\r\n0.1,0.1,0.1,0.1,0.1,0.1,0.1,0.1,0.1,0.1,0.1,0.1\r\n' \
  > "$top/tests/fuzz/corpus/offset_result/seed-latin1-crlf"
