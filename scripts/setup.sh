#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need.
# Idempotent; prints nothing when everything is already there.
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ pkg-config
  # video, audio
  libxvidcore-dev libavcodec-dev libavutil-dev libmpg123-dev
  # export tool: MP4, Matroska and MOV through libavformat; SHA-256 through OpenSSL
  libavformat-dev libssl-dev
  # display and sound backends
  libx11-dev libxext-dev libxv-dev libxrandr-dev libasound2-dev
  # tests: reference codecs, test content, a real X server, screenshots
  libgtest-dev libgmock-dev ffmpeg libspandsp-dev xvfb xauth x11-utils imagemagick
  # an X server with XVideo for the display tests (Xephyr with glamor on Mesa), and a
  # window manager to run them under
  xserver-xephyr libgl1-mesa-dri openbox
  # the Python package's tests and benchmark
  python3-numpy python3-pytest python3-av
  # the tools: qelvano-play's on-screen display (Xft and a font) and PNG snapshots
  libxft-dev fonts-dejavu-core libpng-dev
  # the tools' tests: keys into a window, Python's JSON reader, the man pages' lint
  xdotool python3 mandoc
  # benchmarks, fuzzing, clang-tidy over the library (scripts/tidy.sh)
  libbenchmark-dev clang libclang-rt-14-dev clang-tidy
  # the display conversion benchmark's yardstick
  libswscale-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
