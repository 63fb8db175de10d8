#!/usr/bin/env bash
# Fails when a source file includes a header of a floor above its own, and
# names the line that does it. A folder may include its own floor and those
# below. Every #include is resolved as the compiler resolves it in our tree: a
# quoted name first beside the including file, then through the include
# folders the CMake files give the libraries and programs; a name in angle
# brackets through those folders only. What is found nowhere in the tree
# (the system's and the toolkits' headers, generated files) is no floor of
# ours. The floors of the code, from the ground up (folders on one line share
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
# The floors inside src/touchctl, from the ground up, and why each stands
# where it does.
TOUCHCTL_FLOORS=(
  # The USB layers and the bulk link: the controller's driver talks through
  # them, and they need nothing of the library's other folders.
  "usb"
  # Frame layouts, the schemes and geometry types they are laid out by, the
  # recorded streams and data blocks that carry frames, and the controller's
  # driver and emulator that make them. These four include each other both
  # ways, so they share a floor as the code stands: types include frames
  # (types/qvtypes_scan_ic_scheme_v5.h, types/qvtypes_scan_ic_codec_v5.h) and
  # streams (types/qvtypes_soft_keys.cpp reads through the block reader), and
  # frames include the controller (frames/qvframe_scan_ic_decoded_v5.h takes
  # the driver's command constants). Without those four lines they would
  # stand types, frames, streams, controller from the ground up.
  "types frames streams controller"
  # Signal quality, cone warp and the signal-processing tester read frames
  # from streams and the controller's emulator; nothing below uses them.
  "analysis"
)
# Folders that stand beside the floors: what each may include, and nothing of
# the floors includes them. The simulated device plugs into the platform's USB
# seam and lays out frames with the touch-controller library; the display link
# libraries share nothing with the programs.
declare -A BESIDE=(
  [sim]="base platform touchctl sim"
  [displaylink]="displaylink"
)
# The folders whose sources are checked; they and the top CMakeLists.txt and
# cmake/ hold the CMake files that build them.
SOURCES=(src sim touchtool displaylink)
set -euo pipefail
cd "$(dirname "$0")/.."

declare -A floor_of sub_floor_of
for i in "${!FLOORS[@]}"; do
  for f in ${FLOORS[$i]}; do floor_of[$f]=$i; done
done
for i in "${!TOUCHCTL_FLOORS[@]}"; do
  for f in ${TOUCHCTL_FLOORS[$i]}; do sub_floor_of[$f]=$i; done
done

# A path inside the tree with its "." and ".." taken out, in REPLY (no
# subshell: it runs for every include); empty when it climbs out of the tree.
normalize() {
  case /$1/ in
    */./* | */../* | *//*) ;;
    *) REPLY=$1; return ;;
  esac
  local part parts out=()
  IFS=/ read -r -a parts <<< "$1"
  for part in "${parts[@]}"; do
    case $part in
      '' | .) ;;
      ..)
        if [ ${#out[@]} -eq 0 ]; then REPLY=; return; fi
        unset 'out[-1]' ;;
      *) out+=("$part") ;;
    esac
  done
  local IFS=/
  REPLY="${out[*]}"
}

# The include folders inside the tree, from every include_directories call of
# the CMake files that build the checked folders (a call may span lines), in
# the order the top CMakeLists.txt gives them. Folders outside the tree
# (generated headers in the build folder, HDF5) hold nothing of ours.
INCLUDE_DIRS=()
while IFS= read -r dir; do
  normalize "$dir"
  if [ -n "$REPLY" ] && [ -d "$REPLY" ]; then INCLUDE_DIRS+=("$REPLY"); fi
  if [ -z "$REPLY" ] && [ "$dir" = . ]; then INCLUDE_DIRS+=(.); fi
done < <(find CMakeLists.txt cmake "${SOURCES[@]}" \( -name CMakeLists.txt -o -name '*.cmake' \) -print0 |
           xargs -0 awk '
             /include_directories[[:space:]]*\(/ { on = 1 }
             on {
               here = FILENAME; sub(/\/?[^\/]*$/, "", here); if (here == "") here = "."
               line = $0
               while (match(line, /\$\{CMAKE_(CURRENT_)?SOURCE_DIR\}[^[:space:])"]*/)) {
                 token = substr(line, RSTART, RLENGTH); line = substr(line, RSTART + RLENGTH)
                 base = (token ~ /CURRENT/) ? here : "."
                 sub(/^\$\{[A-Z_]*\}/, "", token)
                 print base token
               }
             }
             on && /\)/ { on = 0 }' | awk '!seen[$0]++')
if [ ${#INCLUDE_DIRS[@]} -eq 0 ]; then
  echo "check_layers: no include folder found in the CMake files" >&2
  exit 2
fi

# The header the compiler finds for an include of <file> (kind " or <), as a
# path in the tree, in REPLY; empty when it is found outside the tree. The
# same system headers come back hundreds of times, so answers are kept.
declare -A resolved
resolve() {
  local key
  [ "$2" = '"' ] && key="${1%/*}|$3" || key="<$3"
  if [ -z "${resolved[$key]+x}" ]; then
    find_header "$@"
    resolved[$key]=$REPLY
  fi
  REPLY=${resolved[$key]}
}
find_header() {
  local file=$1 kind=$2 name=$3 dir
  case $name in
    /*)
      if [[ $name == "$PWD"/* ]] && [ -f "$name" ]; then normalize "${name#"$PWD"/}"; else REPLY=; fi
      return ;;
  esac
  if [ "$kind" = '"' ] && [ -f "${file%/*}/$name" ]; then
    normalize "${file%/*}/$name"
    return
  fi
  for dir in "${INCLUDE_DIRS[@]}"; do
    if [ -f "$dir/$name" ]; then normalize "$dir/$name"; return; fi
  done
  REPLY=
}

# The folder a path stands in, in REPLY: src/<name>, touchctl/<name> for the
# library's own folders (touchctl/ for a file beside them, which stands on
# none of them), or the top folder (the path itself at the top).
folder_of() {
  case $1 in
    src/touchctl/*/*) local rest=${1#src/touchctl/}; REPLY=touchctl/${rest%%/*} ;;
    src/touchctl/*) REPLY=touchctl/ ;;
    src/*/*) local rest=${1#src/}; REPLY=${rest%%/*} ;;
    */*) REPLY=${1%%/*} ;;
    *) REPLY=$1 ;;
  esac
}

known() {  # folder
  case $1 in
    touchctl/) false ;;
    touchctl/*) [ -n "${sub_floor_of[${1#touchctl/}]+x}" ] ;;
    *) [ -n "${floor_of[$1]+x}" ] || [ -n "${BESIDE[$1]+x}" ] ;;
  esac
}

allowed() {  # own target
  local own=$1 target=$2
  if [[ $own == touchctl/* && $target == touchctl/* ]]; then
    [ "${sub_floor_of[${target#touchctl/}]}" -le "${sub_floor_of[${own#touchctl/}]}" ]
    return
  fi
  own=${own%%/*}
  target=${target%%/*}
  if [ -n "${BESIDE[$own]+x}" ]; then
    [[ " ${BESIDE[$own]} " == *" $target "* ]]
    return
  fi
  [ -n "${floor_of[$target]+x}" ] && [ "${floor_of[$target]}" -le "${floor_of[$own]}" ]
}

mapfile -d '' files < <(find "${SOURCES[@]}" -type f \
  \( -name '*.h' -o -name '*.hpp' -o -name '*.inc' -o -name '*.cpp' -o -name '*.c' -o -name '*.S' \) -print0 | sort -z)

status=0
declare -A unplaced
for file in "${files[@]}"; do
  folder_of "$file"
  if ! known "$REPLY" && [ -z "${unplaced[$REPLY]+x}" ]; then
    echo "$file: the folder $REPLY stands on no floor; give it one in scripts/check_layers.sh"
    unplaced[$REPLY]=1
    status=1
  fi
done

include_re='^[[:space:]]*#[[:space:]]*include[[:space:]]*([<"])([^">]+)[">]'
while IFS=: read -r file line text; do
  [[ $text =~ $include_re ]] || continue
  kind=${BASH_REMATCH[1]} inc=${BASH_REMATCH[2]}
  resolve "$file" "$kind" "$inc"
  [ -n "$REPLY" ] || continue
  header=$REPLY
  folder_of "$file"; own=$REPLY
  folder_of "$header"; target=$REPLY
  # A folder without a floor was named above.
  known "$own" || continue
  [ "$kind" = '"' ] && shown="\"$inc\"" || shown="<$inc>"
  if ! known "$target"; then
    echo "$file:$line: $own includes $shown ($header), which stands on no floor of the code"
    status=1
  elif ! allowed "$own" "$target"; then
    echo "$file:$line: $own includes $shown ($header), which it stands below or beside"
    status=1
  fi
done < <(grep -n -H -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]' "${files[@]}" || true)

[ $status -eq 0 ] || echo "check_layers: includes that point up or sideways (floors in scripts/check_layers.sh)" >&2
exit $status
