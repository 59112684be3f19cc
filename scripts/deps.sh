#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the app and the tests need.
# Usage: scripts/deps.sh [run|test|measure]
# (measure: what bench/process/measure_process.py and profiling need)
set -euo pipefail
mode=${1:-test}

PKGS_BUILD="build-essential cmake ninja-build ccache pkg-config git
 qt6-base-dev qt6-base-dev-tools libqt6sql6-sqlite libsqlite3-dev libqt6opengl6-dev
 qt6-positioning-dev qt6-sensors-dev qt6-webengine-dev
 libqt6dbus6 qt6-qpa-plugins libxcb1-dev
 libplist-dev libprotobuf-c-dev protobuf-c-compiler protobuf-compiler zlib1g-dev
 fonts-dseg fonts-dejavu-core fonts-liberation2
 gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-pulseaudio libgstreamer1.0-dev
 libxss1"
PKGS_TEST="libgtest-dev libgmock-dev googletest libbenchmark-dev libcpp-httplib-dev sqlite3
 clang libclang-rt-14-dev dbus
 pulseaudio pulseaudio-utils
 xvfb openbox xdotool x11-utils
 strace"
PKGS_MEASURE="x11-apps libxcb1-dev python3 linux-perf heaptrack"

pkgs="$PKGS_BUILD"
[ "$mode" = test ] && pkgs="$pkgs $PKGS_TEST"
[ "$mode" = measure ] && pkgs="$pkgs $PKGS_TEST $PKGS_MEASURE"

missing=()
for p in $pkgs; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then SUDO=""
elif command -v sudo >/dev/null 2>&1; then SUDO="sudo"
else
  echo "error: these Debian packages are missing and neither root nor sudo is available:" >&2
  echo "  ${missing[*]}" >&2
  echo "Install them as root (apt-get install ${missing[*]}) and run this command again." >&2
  exit 1
fi
echo "Installing: ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
