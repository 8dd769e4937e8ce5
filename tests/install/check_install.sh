#!/bin/sh
# Installs the build into a fresh prefix and builds a program outside the
# project against it twice: with find_package(skirmish) and with pkg-config.
# usage: check_install.sh BUILD_DIR SOURCE_DIR WORK_DIR
set -eu
build=$1 source=$2 work=$3
rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >"$work/install.log"
for program in skirmish-server skirmish-cli skirmish-bots; do
    [ -x "$prefix/bin/$program" ] || { echo "not installed: $prefix/bin/$program"; exit 1; }
done
"$prefix/bin/skirmish-server" --version
unit=$prefix/lib/systemd/system/skirmish@.service
[ -f "$unit" ] || { echo "not installed: $unit"; exit 1; }
# The unit starts the server of this prefix, not of the .deb's /usr.
grep -qxF "ExecStart=$prefix/bin/skirmish-server --port %i" "$unit" ||
    { echo "$unit does not start $prefix/bin/skirmish-server:"; grep '^ExecStart' "$unit"; exit 1; }
copyright=$prefix/share/doc/skirmish/copyright
grep -qxF 'License: MIT' "$copyright" || { echo "no MIT licence in $copyright"; exit 1; }

cmake -S "$source/tests/install/consumer" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$prefix" >"$work/cmake.log"
cmake --build "$work/cmake" >>"$work/cmake.log" || { cat "$work/cmake.log"; exit 1; }
"$work/cmake/consumer"

pc_dir=$(dirname "$(find "$prefix" -name skirmish.pc)")
flags=$(PKG_CONFIG_PATH=$pc_dir pkg-config --cflags --libs skirmish)
echo "pkg-config: $flags"
# shellcheck disable=SC2086  # the flags are words
${CXX:-c++} -std=c++20 -o "$work/pc-consumer" "$source/tests/install/consumer/consumer.cpp" $flags
"$work/pc-consumer"
