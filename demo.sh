#!/usr/bin/env bash
# Installs what is missing, builds the production test station and runs one
# unit through it unattended (batch mode, no window) on the simulated touch
# device: the whole integration test with the cone-warp test and the
# display-offset test, then the unit's result file.
#
#   BUILD_DIR      build folder (default build)
#   DEMO_SCENARIO  scenario of the simulated unit (default
#                  tests/data/scenarios/station_run.scenario)
#
# The run happens in $BUILD_DIR/demo-run with the shipped setup files of
# etc/teststation/; result files go to $BUILD_DIR/demo-run/results. The exit
# code is the station's: 0 when the unit passed, 1 otherwise.
set -euo pipefail
cd "$(dirname "$0")"
SOURCE_DIR=$(pwd)
source scripts/deps.sh
touch_install_deps

BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD_DIR" -j "$(nproc)" --target teststation
BUILD_DIR=$(cd "$BUILD_DIR" && pwd)

scenario=${DEMO_SCENARIO:-tests/data/scenarios/station_run.scenario}
if [ ! -f "$scenario" ]; then
  echo "demo.sh: no scenario file $scenario" >&2
  exit 2
fi
scenario=$(cd "$(dirname "$scenario")" && pwd)/$(basename "$scenario")

run_dir="$BUILD_DIR/demo-run"
mkdir -p "$run_dir/results"
cp "$SOURCE_DIR/etc/teststation/integration-test-config.txt" "$SOURCE_DIR/etc/teststation/test-setup.txt" "$run_dir/"
stamp="$run_dir/.run-start"
: >"$stamp"

station=("$BUILD_DIR/src/apps/teststation" --batch-mode --no-gui -s DEMO0001)
# The station builds its window even when it does not show it, and the jig
# dialog of the cone-warp test is modal: it needs an X display. Without one
# it runs on a virtual one.
if [ -z "${DISPLAY:-}" ]; then
  station=(xvfb-run -a -s "-screen 0 1280x1024x24" "${station[@]}")
fi

echo "Running teststation in $run_dir on the simulated device ($scenario)"
set +e
(cd "$run_dir" && TOUCH_USB_BACKEND=sim TOUCH_SIM_SCENARIO="$scenario" NO_AT_BRIDGE=1 "${station[@]}")
rc=$?
set -e

result_file=$(find "$run_dir/results" -maxdepth 1 -name '*.h5' -newer "$stamp" -print | sort | tail -n 1)
rm -f "$stamp"
echo
if [ -n "$result_file" ]; then
  echo "Result file: $result_file"
else
  echo "No result file was written."
fi
exit "$rc"
