#!/usr/bin/env bash
# Fails when a source file includes a header of a floor above its own, and
# names the file, the line and the header. A folder may include its own floor
# and those below.
#
# The includes are the compiler's, not read off the #include lines. The check
# configures a build folder of its own, build-layers (nothing is built in
# it), and runs every compile command of that build, tests and benchmarks
# included, through the preprocessor with its trace of the headers it opens
# (g++ -M -H, on every core). A header of the checked folders is read where a
# compiled file includes it before anything else of ours; one that none does
# is read on its own the same way, with the options of a file beside it. So
# an include the compiler follows counts in whatever form it is written
# (through an include folder any CMake file adds, a macro, a symbolic link: a
# header is the file the link leads to), and one it skips (#if 0, a comment)
# does not. What the compiler finds outside the tree (the system's and the
# toolkits' headers, generated files) is no floor of ours; a header of ours
# reached through one of them counts as included by the file of ours that
# began the chain. A header the build makes and has not made yet is read as
# empty, as g++ -MG takes it. A file is read again only when it, a file it
# read or its command changed since the last run, or a file named like one
# it read came or went.
#
# Usage: scripts/check_layers.sh [file...]
# With files named, only they are read (each as the build compiles it, or
# alone), e.g. the files one has changed. The floors of the code, from the
# ground up (folders on one line share a floor):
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
# libraries share with the programs only the ground floor.
declare -A BESIDE=(
  [sim]="base platform touchctl sim"
  [displaylink]="base displaylink"
)
# The folders whose files are held to the floors. Files elsewhere in the tree
# (tests/, bench/, tools/) may include any floor, but no checked file may
# include them.
SOURCES=(src sim touchtool displaylink)
set -euo pipefail
here=$PWD
cd "$(dirname "$0")/.."
export LC_ALL=C
root=$(pwd -P)
only=()
for f in "$@"; do
  [[ $f == /* ]] || f=$here/$f
  only+=("$(realpath -m -s -- "$f")")
done
build=$root/build-layers
trace=$build/layers
stubs=$build/layers-stubs
cpus=$(nproc)
started=$(date +%s)

# The build folder: configured once, afterwards brought up to date as a build
# does it (configured again only when a CMake file or the list of sources of
# a folder changed). Everything that has a file of its own to compile is
# built in it: the tests, and the benchmarks when Google Benchmark is there
# (./test.sh installs it). The libFuzzer fuzzers need clang to configure;
# their harnesses are the sources the ordinary build's fuzz_replay compiles.
options=(-G "Unix Makefiles" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
  -DTOUCH_BUILD_TESTS=ON -DTOUCH_BUILD_BENCH=ON -DTOUCH_SANITIZE=OFF -DTOUCH_TSAN=OFF -DTOUCH_FUZZ=OFF
  -DCMAKE_C_COMPILER_LAUNCHER= -DCMAKE_CXX_COMPILER_LAUNCHER=)
mkdir -p "$build"
# One run at a time in a tree (./test.sh and one's own may meet).
exec 9> "$build/check_layers.lock"
flock 9
log=$build/check_layers.log
if ! { [ -f "$build/Makefile" ] && [ -f "$build/compile_commands.json" ] &&
       [ "$(cat "$build/check_layers.options" 2> /dev/null)" = "${options[*]}" ] &&
       make -s -C "$build" cmake_check_build_system; } > "$log" 2>&1; then
  rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles" "$build/check_layers.options"
  if ! cmake -S "$root" -B "$build" "${options[@]}" > "$log" 2>&1; then
    cat "$log" >&2
    echo "check_layers: configuring $build failed (above)" >&2
    exit 2
  fi
  echo "${options[*]}" > "$build/check_layers.options"
fi

# The traces of the files the compiler read (layers/, kept for the next run;
# a run on named files keeps its own, layers-named/, apart), and the empty
# headers that stand in for those the build has not made.
if [ ${#only[@]} -gt 0 ]; then
  trace=$build/layers-named
  rm -rf "$trace"
elif [ ! -f "$trace/stat" ]; then
  # The last run stopped before it had taken stock: nothing of it is kept.
  rm -rf "$trace"
fi
mkdir -p "$trace" "$stubs"
rm -f "$trace"/*.failed

mapfile -d '' files < <(find "${SOURCES[@]}" -type f \
  \( -name '*.h' -o -name '*.hpp' -o -name '*.inc' -o -name '*.cpp' -o -name '*.c' -o -name '*.S' \) -print0 | sort -z)

# Every file the compiler is to read, one job a line: number, folder to run
# in, the command (the build's own, writing nothing), the file, and whether
# the build compiles it or it is read alone. The files of the checked
# folders that no command compiles are compiled with the command of a file
# in the same folder or, failing that, in the nearest folder above (the base
# library's when none is), as C++ (as assembler with the preprocessor for
# .S).
printf '%s\n' "${files[@]}" > "$trace/files"
awk -v root="$root" '
  function unjson(s) { gsub(/\\"/, "\"", s); gsub(/\\\\/, "\\", s); return s }
  function value(s) { sub(/^[^:]*: "/, "", s); sub(/",?$/, "", s); return unjson(s) }
  function folder(p) { sub(/\/[^\/]*$/, "", p); return p }
  FILENAME ~ /\/files$/ { standalone[++n_files] = $0; next }
  /^  "directory": "/ { dir = value($0) }
  /^  "command": "/ { cmd = value($0) }
  /^  "file": "/ {
    file = value($0)
    # The precompiled headers CMake makes for a target and forces into each
    # of its files only save time: they hold the toolkits headers, and each
    # file includes what it uses itself. Read without them, a file takes
    # half the time.
    if (cmd ~ / -x c(\+\+)?-header /) next
    gsub(/ -include [^ ]*\/cmake_pch\.hxx/, "", cmd)
    if (!sub(/ -o [^ ]+ /, " -o /dev/null ", cmd)) next
    # A file compiled alike for two targets is read once.
    if ((dir, cmd, file) in seen) next
    seen[dir, cmd, file] = 1
    print ++n "\t" dir "\t" cmd "\t" file "\tbuilt"
    compiled[file] = 1
    if (index(file, root "/") == 1 && substr(cmd, length(cmd) - length(file) - 3) == " -c " file &&
        file ~ /\.(cpp|cc|cxx)$/) {
      f = folder(file)
      if (!(f in like)) { like[f] = substr(cmd, 1, length(cmd) - length(file) - 3); like_dir[f] = dir }
    }
  }
  END {
    fallback = root "/src/base"
    for (i = 1; i <= n_files; i++) {
      file = root "/" standalone[i]
      if (file in compiled) continue
      f = folder(file)
      while (!(f in like) && index(f, root "/") == 1) f = folder(f)
      if (!(f in like)) f = fallback
      if (!(f in like)) { print "check_layers: no compile command to read " file " with" > "/dev/stderr"; exit 2 }
      lang = (file ~ /\.S$/) ? "assembler-with-cpp" : "c++"
      print ++n "\t" like_dir[f] "\t" like[f] " -x " lang " -c " file "\t" file "\talone"
    }
  }' "$trace/files" "$build/compile_commands.json" > "$trace/all_jobs"
if [ ${#only[@]} -gt 0 ]; then
  printf '%s\n' "${only[@]}" | awk -F '\t' 'FILENAME == "-" { only[$0] = 1; next } $4 in only' - "$trace/all_jobs" > "$trace/jobs"
  for f in "${only[@]}"; do
    if ! awk -F '\t' -v f="$f" '$4 == f { found = 1; exit } END { exit !found }' "$trace/jobs"; then
      echo "check_layers: $f is neither compiled nor in a checked folder" >&2
      exit 2
    fi
  done
  cp "$trace/jobs" "$trace/run"
else
  # What the last run read and still holds: the same command, and no file it
  # read changed since, nor while it ran, nor a file of the same name came
  # or went in the tree (it may hide the one found before, or be found where
  # none was). Each trace keeps its number; a file read anew gets a number
  # of its own.
  find "$root" -mindepth 1 \( -path "$root/build*" -o -path "$root/.git" \) -prune -o -printf '%P\t%y\t%l\n' |
    sort > "$trace/tree.now"
  if [ -f "$trace/stat" ] && [ -f "$trace/tree" ]; then
    tr '\n' '\0' < "$trace/paths" | xargs -r -0 stat -L --printf '%n\t%s %.9Y %i\n' -- 2> /dev/null > "$trace/stat.now" || true
    comm -3 "$trace/tree" "$trace/tree.now" | sed 's/^\t//; s/\t.*//; s|.*/||' | sort -u > "$trace/names.now"
    started_last=$(cat "$trace/started")
  else
    rm -f "$trace"/*.txt
    : > "$trace/jobs"
    : > "$trace/stat"
    : > "$trace/stat.now"
    : > "$trace/names.now"
    started_last=0
  fi
  last_traces=()
  while read -r n; do
    if [ -f "$trace/$n.txt" ]; then last_traces+=("$trace/$n.txt"); fi
  done < <(cut -f 1 "$trace/jobs")
  awk -F '\t' -v started="$started_last" -v stubs="$stubs" -v trace="$trace" '
    FILENAME ~ /\/stat\.now$/ { now[$1] = $2; next }
    FILENAME ~ /\/names\.now$/ { came_or_went[$0] = 1; next }
    FILENAME ~ /\/stat$/ {
      split($2, s, " ")
      name = $1; sub(/.*\//, "", name)
      if (!($1 in now) || now[$1] != $2 || (name in came_or_went)) changed[$1] = 1
      if (s[2] + 0 >= started + 0 && index($1, stubs "/") != 1) changed[$1] = 1
      next
    }
    FILENAME ~ /\/jobs$/ {
      was[$2 "\t" $3 "\t" $4] = $1
      f = trace "/" $1 ".txt"
      held[$1] = !($4 in changed) && (getline line < f) >= 0
      close(f)
      if ($1 + 0 > top) top = $1 + 0
      next
    }
    FILENAME ~ /\.txt$/ {
      if (FNR == 1) { n = FILENAME; sub(/.*\//, "", n); sub(/\.txt$/, "", n) }
      if (held[n] && /^\.+ /) { p = $0; sub(/^\.+ /, "", p); if (p in changed) held[n] = 0 }
      next
    }
    {
      key = $2 "\t" $3 "\t" $4
      n = (key in was) ? was[key] : ++top
      kept[n] = 1
      if (!held[n]) print n "\t" key "\t" $5 > (trace "/run")
      print n "\t" key "\t" $5 > (trace "/jobs.now")
    }
    END {
      printf "" > (trace "/run"); printf "" > (trace "/jobs.now")
      for (n in held) if (!(n in kept)) print trace "/" n ".txt" > (trace "/stale")
      printf "" > (trace "/stale")
    }
  ' "$trace/stat.now" "$trace/names.now" "$trace/stat" "$trace/jobs" "${last_traces[@]}" "$trace/all_jobs"
  tr '\n' '\0' < "$trace/stale" | xargs -r -0 rm -f --
  mv "$trace/jobs.now" "$trace/jobs"
  mv "$trace/tree.now" "$trace/tree"
  rm -f "$trace/stat"
fi
echo "$started" > "$trace/started"

# Each job writes the compiler's trace of the headers it opens (one line a
# header, a dot for each level of nesting) into layers/<number>.txt. A
# header that is missing (made by the build) becomes an empty one in a folder
# searched last, and the file is read again.
trace_one() {
  local n dir cmd file kind try missing
  IFS=$'\t' read -r n dir cmd file kind <<< "$1"
  cd "$dir"
  for try in 1 2 3 4 5 6 7 8 9 10; do
    if eval "$cmd -M -MF /dev/null -H -idirafter $(printf %q "$stubs")" 2> "$trace/$n.txt"; then return 0; fi
    missing=$(sed -n 's/^.*: fatal error: \(.*\): No such file or directory$/\1/p' "$trace/$n.txt" | head -n 1)
    case $missing in '' | /* | *..*) break ;; esac
    mkdir -p "$stubs/$(dirname "$missing")"
    : >> "$stubs/$missing"
  done
  mv "$trace/$n.txt" "$trace/$n.failed"
}
export -f trace_one
export trace stubs
awk -F '\t' '$5 == "built"' "$trace/run" | xargs -r -d '\n' -n 1 -P "$cpus" bash -c 'trace_one "$1"' _

# A header that some compiled file includes before anything else of ours
# (and with no header forced in front) is read there as if alone: every
# include it makes is followed, or was followed inside it. Only the other
# headers are read alone.
awk -F '\t' -v trace="$trace" '$5 == "built" && $3 !~ / -include / {
  f = trace "/" $1 ".txt"
  if ((getline line < f) > 0 && line ~ /^\. /) { sub(/^\. /, "", line); print line }
  close(f)
}' "$trace/jobs" | tr '\n' '\0' | xargs -r -0 realpath -m -- | sort -u > "$trace/first"
awk -F '\t' -v OFS='\t' -v trace="$trace" '
  FILENAME ~ /\/first$/ { first[$0] = 1; next }
  FILENAME ~ /\/run$/ { run[$1] = 1; next }
  $5 != "built" && ($4 in first) {
    print trace "/" $1 ".txt" > (trace "/stale")
    $5 = "covered"
  }
  $5 != "built" && !($4 in first) { $5 = "alone"; if ($1 in run) print > (trace "/run.alone") }
  { print > (trace "/jobs.now") }
  END { printf "" > (trace "/stale"); printf "" > (trace "/run.alone") }
' "$trace/first" "$trace/run" "$trace/jobs"
tr '\n' '\0' < "$trace/stale" | xargs -r -0 rm -f --
mv "$trace/jobs.now" "$trace/jobs"
xargs -r -d '\n' -n 1 -P "$cpus" bash -c 'trace_one "$1"' _ < "$trace/run.alone"

# Every path the compiler opened, with the links in it resolved, and what
# it was when read.
traces=("$trace/none.txt")
: > "$trace/none.txt"
while read -r n; do
  if [ -f "$trace/$n.txt" ]; then traces+=("$trace/$n.txt"); fi
done < <(cut -f 1 "$trace/jobs")
awk -F '\t' '
  FILENAME ~ /\/jobs$/ { dir[$1] = $2; print $4; next }
  FNR == 1 { n = FILENAME; sub(/.*\//, "", n); sub(/\.txt$/, "", n) }
  /^\.+ / { p = $0; sub(/^\.+ /, "", p); if (p !~ /^\//) p = dir[n] "/" p; if (!seen[p]++) print p }
' "$trace/jobs" "${traces[@]}" | awk '!seen[$0]++' > "$trace/paths"
tr '\n' '\0' < "$trace/paths" | xargs -r -0 realpath -m -- > "$trace/real"
paste "$trace/paths" "$trace/real" > "$trace/realpaths"
tr '\n' '\0' < "$trace/paths" | xargs -r -0 stat -L --printf '%n\t%s %.9Y %i\n' -- 2> /dev/null > "$trace/stat" || true

failed=("$trace"/*.failed)
if [ -e "${failed[0]}" ]; then
  for f in "${failed[@]}"; do
    n=${f##*/}; n=${n%.failed}
    echo "check_layers: the compiler could not read $(awk -F '\t' -v n="$n" -v root="$root/" '$1 == n {
      f = $4; if (index(f, root) == 1) f = substr(f, length(root) + 1)
      print f ($5 == "alone" ? " on its own (no compiled file includes it before anything else of ours)" : "") }' "$trace/jobs"):" >&2
    grep -v '^\.' "$f" >&2 || true
  done
  exit 2
fi

# The includes that point up or sideways: for every header of ours opened,
# the file of ours that included it (directly, or through headers outside
# the tree), each pair once, as read by the job with the shortest chain.
# One line each: kind (up or nofloor), including file, its folder, header,
# the job, the header's includer as the compiler found it, the including
# file as found, the header as found, the chain from the compiled file.
floors=$(IFS=';'; echo "${FLOORS[*]}")
touchctl_floors=$(IFS=';'; echo "${TOUCHCTL_FLOORS[*]}")
beside=
for f in "${!BESIDE[@]}"; do beside+="$f=${BESIDE[$f]};"; done
awk -F '\t' -v root="$root" -v build="$build" -v sources="${SOURCES[*]}" -v floors="$floors" \
    -v touchctl_floors="$touchctl_floors" -v beside="$beside" '
  BEGIN {
    n = split(floors, fl, ";")
    for (i = 1; i <= n; i++) { m = split(fl[i], names, " "); for (j = 1; j <= m; j++) floor_of[names[j]] = i }
    n = split(touchctl_floors, fl, ";")
    for (i = 1; i <= n; i++) { m = split(fl[i], names, " "); for (j = 1; j <= m; j++) sub_floor_of[names[j]] = i }
    n = split(beside, fl, ";")
    for (i = 1; i <= n; i++) if (fl[i] != "") { split(fl[i], kv, "="); beside_of[kv[1]] = " " kv[2] " " }
    n = split(sources, fl, " ")
    for (i = 1; i <= n; i++) checked[fl[i]] = 1
  }
  # The path inside the tree, or "" for one outside it (the build folder too).
  function ours(p) {
    if (index(p, build "/") == 1 || index(p, root "/") != 1) return ""
    return substr(p, length(root) + 2)
  }
  # src/<name>, touchctl/<name> for the library s own folders (touchctl/ for
  # a file beside them, which stands on none of them), or the top folder.
  function folder_of(p,   rest) {
    if (p ~ /^src\/touchctl\/[^\/]+\//) { rest = substr(p, 14); sub(/\/.*/, "", rest); return "touchctl/" rest }
    if (p ~ /^src\/touchctl\//) return "touchctl/"
    if (p ~ /^src\/[^\/]+\//) { rest = substr(p, 5); sub(/\/.*/, "", rest); return rest }
    sub(/\/.*/, "", p)
    return p
  }
  function top(f) { sub(/\/.*/, "", f); return f }
  function known(f) {
    if (f == "touchctl/") return 0
    if (f ~ /^touchctl\//) return (substr(f, 10) in sub_floor_of)
    return (f in floor_of) || (f in beside_of)
  }
  function allowed(own, target) {
    if (own ~ /^touchctl\// && target ~ /^touchctl\//)
      return sub_floor_of[substr(target, 10)] <= sub_floor_of[substr(own, 10)]
    own = top(own); target = top(target)
    if (own in beside_of) return index(beside_of[own], " " target " ") > 0
    return (target in floor_of) && floor_of[target] <= floor_of[own]
  }
  function shown(p,   o) { o = ours(p); return o != "" ? o : p }
  FILENAME ~ /\/realpaths$/ { real[$1] = $2; next }
  FILENAME ~ /\/jobs$/ { dir[$1] = $2; main[$1] = $4; next }
  FNR == 1 {
    job = FILENAME; sub(/.*\//, "", job); sub(/\.txt$/, "", job)
    found[0] = main[job]; path[0] = ours(real[main[job]])
  }
  /^\.+ / {
    p = $0; sub(/^\.+ /, "", p); if (p !~ /^\//) p = dir[job] "/" p
    d = index($0, " ") - 1
    found[d] = p; path[d] = ours(real[p])
    if (path[d] == "") next
    for (up = d - 1; up >= 0 && path[up] == ""; up--) {}
    if (up < 0) next
    inc = path[up]; hdr = path[d]
    if (!(top(inc) in checked)) next
    own = folder_of(inc); target = folder_of(hdr)
    # A folder without a floor is named on its own.
    if (!known(own)) next
    if (!known(target)) kind = "nofloor"
    else if (!allowed(own, target)) kind = "up"
    else next
    if (((inc, hdr) in depth) && depth[inc, hdr] <= d) next
    depth[inc, hdr] = d
    chain = path[0] != "" ? path[0] : main[job]
    for (i = 1; i <= d; i++) chain = chain " > " (path[i] != "" ? path[i] : found[i])
    report[inc, hdr] = kind "\t" inc "\t" own "\t" hdr "\t" job "\t" found[d - 1] "\t" found[up] "\t" p "\t" chain
  }
  END { for (k in report) print report[k] }' "$trace/realpaths" "$trace/jobs" "${traces[@]}" |
  sort -t $'\t' -k2,2 -k4,4 > "$trace/found"

# The line of each include that points up: the file that showed it read
# once more through the preprocessor, whose line markers tell where each
# header was entered from and at which line its includer went on after it.
lines_of() {  # job
  local n dir cmd file
  IFS=$'\t' read -r n dir cmd file < <(awk -F '\t' -v n="$1" '$1 == n' "$trace/jobs")
  cmd=${cmd/ -o \/dev\/null / }
  (cd "$dir" && eval "$cmd -E -o - -idirafter $(printf %q "$stubs")" 2> /dev/null) | awk -F '\t' -v job="$n" '
    FILENAME != "-" { if ($5 == job) { k[++nw] = FNR; par[nw] = $6; inc[nw] = $7; tgt[nw] = $8 }; next }
    /^# [0-9]+ "/ {
      split($0, word, " "); line = word[2]; name = $0; sub(/^# [0-9]+ "/, "", name); flags = name
      sub(/"[ 0-9]*$/, "", name); sub(/.*"/, "", flags)
      if (flags ~ /(^| )1( |$)/) {
        for (i = 1; i <= nw; i++)
          if (!(i in armed) && name == tgt[i] && sp > 0 && stack[sp] == par[i])
            for (j = sp; j >= 1; j--) if (stack[j] == inc[i]) { armed[i] = j; break }
        stack[++sp] = name
      } else if (flags ~ /(^| )2( |$)/) {
        for (j = sp; j >= 1 && stack[j] != name; j--) {}
        if (j < 1) { sp = 1; stack[1] = name } else sp = j
        for (i = 1; i <= nw; i++)
          if ((i in armed) && armed[i] == sp && !(i in done)) { done[i] = 1; print k[i] "\t" line - 1 }
      } else if (sp == 0 || stack[sp] != name) { sp = 1; stack[1] = name }
    }' "$trace/found" -
}

status=0
declare -A unplaced
for file in "${files[@]}"; do
  case $file in
    src/touchctl/*/*) rest=${file#src/touchctl/}; folder=touchctl/${rest%%/*} ;;
    src/touchctl/*) folder=touchctl/ ;;
    src/*/*) rest=${file#src/}; folder=${rest%%/*} ;;
    *) folder=${file%%/*} ;;
  esac
  case $folder in
    touchctl/) known= ;;
    touchctl/*) [[ " ${TOUCHCTL_FLOORS[*]} " == *" ${folder#touchctl/} "* ]] && known=1 || known= ;;
    *) [[ " ${FLOORS[*]} ${!BESIDE[*]} " == *" $folder "* ]] && known=1 || known= ;;
  esac
  if [ -z "$known" ] && [ -z "${unplaced[$folder]+x}" ]; then
    echo "$file: the folder $folder stands on no floor; give it one in scripts/check_layers.sh"
    unplaced[$folder]=1
    status=1
  fi
done

if [ -s "$trace/found" ]; then
  status=1
  for n in $(cut -f 5 "$trace/found" | sort -u); do lines_of "$n"; done > "$trace/lines"
  awk -F '\t' -v root="$root" '
    FILENAME ~ /\/lines$/ { line[$1] = $2; next }
    {
      where = $2 (FNR in line ? ":" line[FNR] : "")
      as = $8; if (index(as, root "/") == 1) as = substr(as, length(root) + 2)
      what = $3 " includes " $4 (as != $4 ? " (found as " as ")" : "")
      why = $1 == "up" ? "which it stands below or beside" : "which stands on no floor of the code"
      n = split($9, chain, " > ")
      via = (n > 2 || chain[1] != $2) ? " (include chain: " $9 ")" : ""
      print where ": " what ", " why via
    }' "$trace/lines" "$trace/found"
fi

[ $status -eq 0 ] || echo "check_layers: includes that point up or sideways (floors in scripts/check_layers.sh)" >&2
exit $status
