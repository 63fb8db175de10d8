#!/usr/bin/env bash
# Installs what is missing, builds, and runs the production test station in
# batch mode on the simulated touch device.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/deps.sh
touch_install_deps

BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD_DIR" -j "$(nproc)"

if [ ! -x "$BUILD_DIR/src/apps/teststation" ]; then
  echo "teststation is not built yet: the station application is still to come." >&2
  echo "The libraries and their tests build and run with ./test.sh." >&2
  exit 1
fi
export TOUCH_USB_BACKEND=sim
exec "$BUILD_DIR/src/apps/teststation" --batch-mode --no-gui "$@"
