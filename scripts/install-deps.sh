#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Installs the Debian packages that are missing. Idempotent: packages already present are
# left alone. Not root: prints the command instead.
#
#   scripts/install-deps.sh           what building and running need (scripts/run.sh)
#   scripts/install-deps.sh --tests   also what the tests, fuzzing and benchmarks need
#                                     (scripts/test.sh, fuzz.sh, bench.sh)
#   scripts/install-deps.sh --qt6     also Qt 6, for the second build (-DACCOUNT_QT_MAJOR_VERSION=6)
#                                     (both options may be given)
set -euo pipefail

# Building the library, the host services and accountctl with its man page (help2man), and
# running its demo (accountdemo: the loopback service's HTTP server). The store's keys go to
# the desktop keyring through QtKeychain, which loads libsecret at run time.
PACKAGES=(
    build-essential cmake ninja-build pkg-config help2man
    qtbase5-dev qtbase5-dev-tools qttools5-dev qttools5-dev-tools
    libcurl4-openssl-dev libssl-dev ca-certificates libproxy-dev
    liblog4cpp5-dev libqrencode-dev libsqlcipher-dev libcpp-httplib-dev
    qtkeychain-qt5-dev libsecret-1-0
)
# The suites (clang++ for the header check, the openssl tool for reference values, zbarimg to
# scan drawn QR codes, time zones for the clock, the sqlcipher shell, libproxy's GNOME settings
# plugin for the desktop proxy), the fuzzers (clang and its runtimes), formatting and analysis,
# and the benchmarks (Google Benchmark, valgrind for the instruction counts, python3 for the
# summaries), a session bus with a Secret Service of the keyring suite's own (dbus-daemon,
# gnome-keyring-daemon), and the login dialog in a real window (an X server, a Chinese font for
# its Chinese pictures, xdotool to type and click in it).
TEST_PACKAGES=(
    clang libclang-rt-14-dev clang-format clang-tidy openssl
    zbar-tools tzdata sqlcipher libbenchmark-dev valgrind python3
    dbus-daemon gnome-keyring libproxy1-plugin-gsettings
    xvfb xauth fonts-wqy-microhei xdotool
)

# The Qt 6 build: the same sources against Qt 6.4 (its lrelease comes with qt6-l10n-tools).
QT6_PACKAGES=(qt6-base-dev qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools qtkeychain-qt6-dev)

for arg in "$@"; do
    case "$arg" in
    --tests) PACKAGES+=("${TEST_PACKAGES[@]}") ;;
    --qt6) PACKAGES+=("${QT6_PACKAGES[@]}") ;;
    *)
        echo "usage: $0 [--tests] [--qt6]" >&2
        exit 2
        ;;
    esac
done

missing=()
for p in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    echo "install-deps: all ${#PACKAGES[@]} packages present"
    exit 0
fi

cmd="apt-get install -y --no-install-recommends ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
    echo "install-deps: run as root: apt-get update && $cmd"
    exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
$cmd
