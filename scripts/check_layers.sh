#!/usr/bin/env bash
# Fails when a source file includes a header of a floor above its own, and
# names the line that does it. A folder may include its own floor and those
# below. The floors of the code, from the ground up (folders on one line share
# a floor):
FLOORS=(
  "base"
  "platform"
  "touchctl"
  "usb"
  "comm"
  "pds testengine"
  "rundata"
  "views"
  "station"
  "apps touchtool"
)
# Folders that stand beside the floors: what each may include, and nothing of
# the floors includes them. The simulated device plugs into the platform's USB
# seam and lays out frames with the touch-controller library; the display link
# libraries share nothing with the programs.
declare -A BESIDE=(
  [sim]="base platform touchctl sim"
  [displaylink]="displaylink"
)
set -euo pipefail
cd "$(dirname "$0")/.."

declare -A floor_of
for i in "${!FLOORS[@]}"; do
  for f in ${FLOORS[$i]}; do floor_of[$f]=$i; done
done

# The folder of a source file or of an included header: src/<name>/... or a
# top folder.
folder_of() {
  case "$1" in
    src/*) local rest=${1#src/}; echo "${rest%%/*}" ;;
    *) echo "${1%%/*}" ;;
  esac
}

allowed() {  # own target
  local own=$1 target=$2
  if [ -n "${BESIDE[$own]+x}" ]; then
    [[ " ${BESIDE[$own]} " == *" $target "* ]]
    return
  fi
  [ -n "${floor_of[$target]+x}" ] && [ "${floor_of[$target]}" -le "${floor_of[$own]}" ]
}

status=0
while IFS= read -r -d '' file; do
  own=$(folder_of "$file")
  while IFS=: read -r line inc; do
    target=${inc%%/*}
    # Headers of other projects (wx/..., H5Cpp/...) are no floor of ours.
    [ -n "${floor_of[$target]+x}" ] || [ -n "${BESIDE[$target]+x}" ] || [ "$target" = tests ] || continue
    if ! allowed "$own" "$target"; then
      echo "$file:$line: $own includes \"$inc\", which it stands below or beside"
      status=1
    fi
  done < <(grep -n -o -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"]+/[^"]+"' "$file" |
             sed -E 's/^([0-9]+):.*"([^"]+)"/\1:\2/' || true)
done < <(find src sim touchtool displaylink -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.c' \) -print0 | sort -z)

[ $status -eq 0 ] || echo "check_layers: includes that point up or sideways (floors in scripts/check_layers.sh)" >&2
exit $status
