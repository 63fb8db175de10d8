#!/usr/bin/env bash
# Builds the test programs that hold the threaded tests with ThreadSanitizer
# and runs those tests, each in a process of its own as ctest runs them.
#   scripts/tsan_threaded.sh [build folder, default build-tsan] [ctest options]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${1:-build-tsan}
shift || true

# The threaded tests: frame source and tester, simulated bus, station workers,
# recording read-ahead, check run, twist and capture runs, cone-warp operator run, display link
# locks, the parameter store on the device.
FILES=(
  tests/src/touchctl/analysis/test_qvsigproc_tester.cpp
  tests/src/touchctl/analysis/test_qvsigproc_tester_cone.cpp
  tests/src/touchctl/analysis/test_qvsigproc_tester_live.cpp
  tests/src/touchctl/controller/test_qvasic_emulator.cpp
  tests/src/touchctl/controller/test_qvasic_emulator_dumps.cpp
  tests/src/touchctl/controller/test_qvasic_emulator_live.cpp
  tests/src/touchctl/streams/test_qvstreams.cpp
  tests/src/touchctl/streams/test_qvdata_read_ahead.cpp
  tests/src/touchctl/streams/test_qvdata_scan_ic_read_ahead.cpp
  tests/src/touchctl/usb/test_qvusb.cpp
  tests/src/base/test_stream_endpoints.cpp
  tests/src/platform/test_clock.cpp
  tests/src/usb/test_debuglog.cpp
  tests/src/comm/test_bridge_sim.cpp
  tests/src/comm/test_bridge_commander.cpp
  tests/src/testengine/test_ConeWarpTester.cpp
  tests/src/testengine/test_ConeWarp_sim.cpp
  tests/src/testengine/test_QVIntegrationTestWrapper.cpp
  tests/src/testengine/test_QVIntegrationTestWrapper_sim.cpp
  tests/src/testengine/test_StepsOnTheBridge.cpp
  tests/src/apps/test_integration_test_sequence.cpp
  tests/src/station/test_commtest_workers.cpp
  tests/src/station/test_station_shell.cpp
  tests/src/station/test_batch_mode.cpp
  tests/touchtool/test_check_run.cpp
  tests/touchtool/test_twist_device.cpp
  tests/touchtool/test_twist_dialog.cpp
  tests/touchtool/test_capture_frames.cpp
  tests/touchtool/test_save_results.cpp
  tests/touchtool/test_app_shell.cpp
  tests/displaylink/common/test_lock.cpp
  tests/displaylink/wirepilot/test_link.cpp
  tests/displaylink/wirepilot/test_open_log.cpp
  tests/src/pds/test_pds_config_device.cpp
)
# The programs that hold them (one a test folder; a file with a main of its
# own is a program of its own).
PROGRAMS=(touchctl_analysis_tests touchctl_controller_tests touchctl_streams_tests touchctl_usb_tests
  base_tests platform_tests usb_tests comm_tests testengine_tests testengine_test_ConeWarpTester
  apps_tests station_tests station_test_station_shell touchtool_tests dlcommon_tests wirepilot_tests
  pds_tests)

# Their test suites, as ctest names them (parameterised ones behind a prefix).
suites=$(grep -hoE '^(TEST|TEST_F|TEST_P)\(\s*[A-Za-z0-9_]+' "${FILES[@]}" | sed -E 's/.*\(\s*//' | sort -u |
  paste -sd'|')

cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=None -DCMAKE_CXX_FLAGS="-O1 -g" -DCMAKE_C_FLAGS="-O1 -g" \
  -DTOUCH_TSAN=ON -DTOUCH_BUILD_BENCH=OFF >/dev/null
cmake --build "$BUILD_DIR" -j "$(nproc)" --target "${PROGRAMS[@]}"
# The GUI tests among them share one X server of the script's own.
ON_SCREEN=$PWD/tests/support/on_screen.sh
cd "$BUILD_DIR"
NO_AT_BRIDGE=1 LC_ALL=C.UTF-8 "$ON_SCREEN" 1280x1024 \
  ctest -j "$(nproc)" --output-on-failure -R "^([A-Za-z0-9_]+/)?($suites)\\." "$@"
