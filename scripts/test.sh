#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Builds and runs every test suite: the normal build (warnings as errors), its suites again as
# an unprivileged desktop user made for the run (when run as root), the same suites
# under AddressSanitizer+UndefinedBehaviorSanitizer, the concurrency suites under
# ThreadSanitizer, a bounded fuzzing pass, then the release build against Qt 6 and its suites
# (with the store handed between the two builds). Installs missing Debian packages first.
#
#   scripts/test.sh            everything
#   scripts/test.sh --quick    the normal build only
#   scripts/test.sh --qt6      the Qt 6 build only (with the Qt 5 release build it reads stores of)
#   FUZZ_SECONDS=N             seconds per fuzz target (default 30 here; 0 skips fuzzing)
set -euo pipefail
cd "$(dirname "$0")/.."

quick=0
qt6only=0
[ "${1:-}" = "--quick" ] && quick=1
[ "${1:-}" = "--qt6" ] && qt6only=1

if [ $quick -eq 1 ]; then
    ./scripts/install-deps.sh --tests
else
    ./scripts/install-deps.sh --tests --qt6
fi

jobs=$(nproc)
configure() { # dir, cmake options...
    local dir=$1
    shift
    cmake -S . -B "$dir" -G Ninja -DACCOUNT_WERROR=ON -DBUILD_TESTING=ON "$@" >/dev/null
}
run_ctest() { # dir, ctest options...
    local dir=$1
    shift
    ctest --test-dir "$dir" --output-on-failure -j "$jobs" "$@"
}

# SQLCipher and the plain libsqlite3 export the same symbols: one process must never load both.
no_plain_sqlite() { # libraries...
    for so in "$@"; do
        if ldd "$so" | grep -q 'libsqlite3\.so'; then
            echo "error: $so pulls in libsqlite3 besides SQLCipher" >&2
            exit 1
        fi
    done
}

# The Qt 6 build of the same sources; its cross-version store suite reads and writes stores
# with the Qt 5 release build's probe.
qt6_build() {
    echo "== Qt 6 release build"
    configure build/qt6 -DCMAKE_BUILD_TYPE=RelWithDebInfo -DACCOUNT_QT_MAJOR_VERSION=6 \
        -DACCOUNT_COMPAT_BUILD_DIR="$PWD/build/release"
    cmake --build build/qt6 -j "$jobs"
    no_plain_sqlite build/qt6/account/libaccount-qt6.so build/qt6/account/libaccount-core-qt6.so \
        build/qt6/host/libaccounthost-qt6.so
    run_ctest build/qt6
}

# The release suite again as a desktop user runs it: an account made for the run with a group
# of its own (useradd --user-group), umask 002 and its own home, removed afterwards. Rows that
# need root skip with their message. Only root can make the account; others skip the stage.
desktop_user=""
remove_desktop_user() {
    if [ -n "$desktop_user" ]; then
        chown -R "$(id -u):$(id -g)" build/release/Testing build/release/install_manifest.txt \
            2>/dev/null || true
        userdel -r "$desktop_user" >/dev/null 2>&1 || true
        desktop_user=""
    fi
}
trap remove_desktop_user EXIT
as_desktop_user() {
    if [ "$(id -u)" -ne 0 ] || ! command -v useradd >/dev/null || ! command -v su >/dev/null; then
        echo "== release suite as a desktop user: skipped (needs root, useradd and su)"
        return 0
    fi
    echo "== release suite as a desktop user (a group of its own, umask 002)"
    desktop_user="acctest$$"
    useradd --user-group --create-home --shell /bin/sh "$desktop_user"
    # It reads the build and the sources; it writes only ctest's records in Testing/ and the
    # package suite's install manifest.
    mkdir -p build/release/Testing
    touch build/release/install_manifest.txt
    chown -R "$desktop_user:" build/release/Testing build/release/install_manifest.txt
    if ! su -s /bin/sh "$desktop_user" -c "test -r '$PWD/build/release/CTestTestfile.cmake'"; then
        echo "error: $desktop_user cannot read $PWD/build/release (a directory above it is private)" >&2
        exit 1
    fi
    su -s /bin/sh "$desktop_user" -c "umask 002 && cd '$PWD' && \
        ctest --test-dir build/release --output-on-failure -j $jobs"
    remove_desktop_user
}

# One style for every C++ file of the tree: clang-format's layout, and braced statement bodies
# (clang-tidy reads the release build's compile_commands.json); a file that differs fails the run.
check_style() {
    echo "== style"
    ./scripts/check-style.sh build/release
}

echo "== release build"
# Linked as a packager may link: every shared object resolves its symbols (-z defs).
configure build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_SHARED_LINKER_FLAGS=-Wl,-z,defs
cmake --build build/release -j "$jobs"
no_plain_sqlite build/release/account/libaccount.so build/release/account/libaccount-core.so \
    build/release/host/libaccounthost.so
# The command-line host runs without a display: it never loads the login dialog's library.
if ldd build/release/tools/accountctl | grep -q 'libaccountwidgets'; then
    echo "error: accountctl links libaccountwidgets" >&2
    exit 1
fi
check_style

if [ $qt6only -eq 1 ]; then
    qt6_build
    exit 0
fi
run_ctest build/release
[ $quick -eq 1 ] && exit 0
as_desktop_user

echo "== ASan+UBSan build"
configure build/asan -DCMAKE_BUILD_TYPE=Debug -DACCOUNT_SANITIZE=ON
cmake --build build/asan -j "$jobs"
run_ctest build/asan

echo "== TSan build (concurrency suites)"
configure build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DACCOUNT_TSAN=ON
mapfile -t tsan_tests < <(ctest --test-dir build/tsan -N -L concurrency | sed -n 's/^ *Test *#[0-9]*: *//p')
if [ ${#tsan_tests[@]} -gt 0 ]; then
    cmake --build build/tsan -j "$jobs" --target "${tsan_tests[@]/#/test}"
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ignore_noninstrumented_modules=1 suppressions=$PWD/tests/tsan.supp" \
        run_ctest build/tsan -L concurrency
fi

fuzz_seconds=${FUZZ_SECONDS:-30}
if [ "$fuzz_seconds" -gt 0 ] && [ -x scripts/fuzz.sh ]; then
    echo "== fuzzing, ${fuzz_seconds}s per target"
    FUZZ_SECONDS=$fuzz_seconds ./scripts/fuzz.sh
fi

qt6_build
