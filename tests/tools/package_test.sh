#!/usr/bin/env bash
# Installs the build into a scratch prefix and builds the examples against it as a host
# project would: with pkg-config (examples/Makefile) and with CMake's find_package.
#
# usage: package_test.sh BUILD_DIR SOURCE_DIR SCRATCH_DIR
set -euo pipefail
build=$1
src=$2
scratch=$3
rm -rf "$scratch"
mkdir -p "$scratch"
prefix=$scratch/prefix

fail() { echo "package_test: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
version=$(sed -n 's/^project(qelvano VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
for f in include/qelvano/qelvano.h include/qelvano/export.h include/qelvano/hi_voice.h \
         include/qelvano/hi_deinterlace.h lib/libqelvano.so lib/libqelvano.so.${version%%.*} \
         lib/libqelvano.so.$version lib/pkgconfig/qelvano.pc lib/cmake/qelvano/qelvano-config.cmake \
         lib/cmake/qelvano/qelvano-config-version.cmake lib/cmake/qelvano/qelvano-targets.cmake; do
  [ -e "$prefix/$f" ] || fail "not installed: $f"
done

# pkg-config: the installed file names the scratch prefix, wherever it was configured.
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
[ "$(pkg-config --modversion qelvano)" = "$version" ] || fail "pkg-config version is not $version"
incdir=$(pkg-config --variable=includedir qelvano)
[ -f "$incdir/qelvano/qelvano.h" ] || fail "pkg-config includedir $incdir holds no qelvano/qelvano.h"
libdir=$(pkg-config --variable=libdir qelvano)
[ -e "$libdir/libqelvano.so" ] || fail "pkg-config libdir $libdir holds no libqelvano.so"
mkdir -p "$scratch/pkg-config"
make -s -C "$scratch/pkg-config" -f "$src/examples/Makefile" VPATH="$src/examples" \
  CFLAGS="-O2 -Wall -Wextra -Werror -pedantic"

# CMake: find_package(qelvano) and the imported target, from the scratch prefix only.
cmake -S "$src/examples" -B "$scratch/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_FLAGS="-Wall -Wextra -Werror -pedantic" >/dev/null
cmake --build "$scratch/cmake" >/dev/null

for dir in pkg-config cmake; do
  for exe in stream_pictures play_window; do
    [ -x "$scratch/$dir/$exe" ] || fail "$dir: $exe was not built"
    readelf -d "$scratch/$dir/$exe" | grep -q 'NEEDED.*libqelvano\.so\.'"${version%%.*}" ||
      fail "$dir: $exe does not link libqelvano.so.${version%%.*}"
  done
done
echo "package_test: installed into $prefix; examples built with pkg-config and with CMake"
