# Installs the Debian packages the project needs. Sourced by test.sh and demo.sh.
# Quiet and quick when everything is already there.
TOUCH_PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  libwxgtk3.2-dev libhdf5-dev libusb-1.0-0-dev zlib1g-dev
  xvfb xauth hdf5-tools python3-h5py unzip
  umockdev libumockdev-dev
  libcrypt-dev
  fonts-dejavu-core
)

touch_install_deps() {
  local missing=()
  local p
  for p in "${TOUCH_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# Only for the libFuzzer fuzzers (cmake -DTOUCH_FUZZ=ON, see the README):
# Debian's clang and its runtime libraries. ./test.sh does not need them.
TOUCH_FUZZ_PACKAGES=(clang libclang-rt-dev)

touch_install_fuzz_deps() {
  local TOUCH_PACKAGES=("${TOUCH_FUZZ_PACKAGES[@]}")
  touch_install_deps
}
