#!/bin/sh
# Installs the build into a fresh prefix and builds a program outside the
# project against it twice: with find_package(skirmish) and with pkg-config.
# Then the C example, with the C compiler and skirmish_client.pc's flags alone:
# against the shared library (found at run time through an rpath, or
# LD_LIBRARY_PATH) and statically.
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
# A manual page for each program, where the build made them (help2man).
if [ -d "$build/man" ]; then
    for program in skirmish-server skirmish-cli skirmish-bots; do
        page=$prefix/share/man/man1/$program.1.gz
        text=$(gzip -dc "$page" 2>/dev/null) || { echo "no manual page: $page"; exit 1; }
        echo "$text" | grep -q "^\.TH \"*$(echo "$program" | tr a-z A-Z)" || { echo "$page is not $program's manual page"; exit 1; }
        echo "$text" | grep -qF '\-\-help' || { echo "$page does not list the options"; exit 1; }
    done
fi
# The replay tool and the dissector, where the build has libpcap.
if [ -x "$build/skirmish-replay" ]; then
    [ -x "$prefix/bin/skirmish-replay" ] || { echo "not installed: $prefix/bin/skirmish-replay"; exit 1; }
    [ -f "$prefix/lib/wireshark/plugins/skirmish.lua" ] ||
        { echo "not installed: $prefix/lib/wireshark/plugins/skirmish.lua"; exit 1; }
    # Installed as into $HOME/.local, tshark finds it there on its own.
    if command -v tshark >/dev/null 2>&1; then
        home=$work/home
        mkdir -p "$home/.local"
        cmake --install "$build" --prefix "$home/.local" >>"$work/install.log"
        recording=$source/tests/data/match.pcap
        port=$(sed -n 's/^server [^ ]* \([0-9]*\)$/\1/p' "$recording.meta")
        decoded=$(HOME=$home XDG_CONFIG_HOME=$home/.config tshark -n -r "$recording" -d "udp.port==$port,skirmish" \
            -Y skirmish 2>/dev/null | wc -l)
        all=$(tshark -n -r "$recording" -Y "udp.length > 8" 2>/dev/null | wc -l)  # Wireshark hands an empty payload to no dissector
        [ "$decoded" -gt 0 ] && [ "$decoded" -eq "$all" ] ||
            { echo "tshark decoded $decoded of $all datagrams with the dissector installed into $home/.local"; exit 1; }
        echo "dissector: tshark finds it in $home/.local and decodes all $all datagrams of the test recording"
    fi
fi
unit=$prefix/lib/systemd/system/skirmish@.service
[ -f "$unit" ] || { echo "not installed: $unit"; exit 1; }
# The unit starts the server of this prefix, not of the .deb's /usr.
grep -qxF "ExecStart=$prefix/bin/skirmish-server --port %i" "$unit" ||
    { echo "$unit does not start $prefix/bin/skirmish-server:"; grep '^ExecStart' "$unit"; exit 1; }
# Its console is quiet unless the port's .env file, read after, says otherwise.
grep -qxF "Environment=SKIRMISH_QUIET=1" "$unit" || { echo "$unit does not run the console quiet by default"; exit 1; }
copyright=$prefix/share/doc/skirmish/copyright
grep -qxF 'License: MIT' "$copyright" || { echo "no MIT licence in $copyright"; exit 1; }

cmake -S "$source/tests/install/consumer" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$prefix" >"$work/cmake.log"
cmake --build "$work/cmake" >>"$work/cmake.log" || { cat "$work/cmake.log"; exit 1; }
"$work/cmake/consumer"

pc_dir=$(dirname "$(find "$prefix" -name skirmish.pc)")
flags=$(PKG_CONFIG_PATH=$pc_dir pkg-config --cflags --libs skirmish)
echo "pkg-config: $flags"
# shellcheck disable=SC2046,SC2086  # the flags are words
${CXX:-c++} -std=c++20 -o "$work/pc-consumer" "$source/tests/install/consumer/consumer.cpp" $flags
"$work/pc-consumer"

# The C example: `bot` with no arguments prints its usage and exits 2, which
# shows that it linked and that the loader found what it needs.
c_pc="env PKG_CONFIG_PATH=$(dirname "$(find "$prefix" -name skirmish_client.pc)") pkg-config"
libdir=$($c_pc --variable=libdir skirmish_client)
c_flags="-std=c99 -Wall -Wextra -Werror -pedantic"
bot=$source/examples/bot.c
runs_bot() {
    status=0
    "$@" >/dev/null 2>"$work/bot.err" || status=$?
    grep -q '^usage: bot HOST PORT' "$work/bot.err" && [ "$status" = 2 ] && return 0
    echo "$* did not run: exit $status"; cat "$work/bot.err"; exit 1
}
needs() {  # needs BINARY yes|no: whether it loads the shared library
    if readelf -d "$1" | grep -q 'NEEDED.*libskirmish_client'; then got=yes; else got=no; fi
    [ "$got" = "$2" ] || { echo "$1: loads libskirmish_client.so: $got, expected $2"; exit 1; }
}
# shellcheck disable=SC2046,SC2086  # the flags are words
${CC:-cc} $c_flags -o "$work/bot-shared" "$bot" $($c_pc --cflags --libs skirmish_client)
needs "$work/bot-shared" yes
runs_bot env LD_LIBRARY_PATH="$libdir" "$work/bot-shared"
# shellcheck disable=SC2046,SC2086
${CC:-cc} $c_flags -o "$work/bot-rpath" "$bot" $($c_pc --cflags --libs skirmish_client) -Wl,-rpath,"$libdir"
runs_bot "$work/bot-rpath"
# A fully static program: glibc warns that getaddrinfo still wants its shared
# libraries at run time, which a numeric address does not need.
# shellcheck disable=SC2046,SC2086
${CC:-cc} $c_flags -static -o "$work/bot-static" "$bot" $($c_pc --cflags --static --libs skirmish_client) 2>"$work/static.log" \
    || { cat "$work/static.log"; exit 1; }
needs "$work/bot-static" no
runs_bot "$work/bot-static"
echo "C example: linked through skirmish_client.pc, shared and static"
