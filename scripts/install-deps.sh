#!/bin/bash
# Installs the Debian packages the project builds, tests and demos with.
# Idempotent: does nothing when every package is already there.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config
  libgrpc++-dev protobuf-compiler-grpc libprotobuf-dev protobuf-compiler libssl-dev
  libsdl2-dev libsdl2-ttf-dev libsdl2-mixer-dev libsdl2-image-dev
  libjson-c-dev libudev-dev libgles-dev libegl-dev libegl-mesa0 libgl1-mesa-dri
  xvfb xauth xdotool imagemagick fonts-dejavu-core
  libgtest-dev libgmock-dev iproute2 socat procps util-linux mount
  stress-ng umockdev libumockdev-dev fonts-wqy-microhei
  clang libclang-rt-14-dev libbenchmark-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
# Through env, since sudo does not pass the caller's environment on.
APT=($SUDO env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600)
"${APT[@]}" update -q
"${APT[@]}" install -y -q --no-install-recommends "${missing[@]}"
