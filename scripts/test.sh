#!/usr/bin/env bash
# Builds and runs every test suite: the normal build (warnings as errors), then the same
# suites under AddressSanitizer+UndefinedBehaviorSanitizer, then the concurrency suites
# under ThreadSanitizer. Installs missing Debian packages first.
#
#   scripts/test.sh            everything
#   scripts/test.sh --quick    the normal build only
set -euo pipefail
cd "$(dirname "$0")/.."

quick=0
[ "${1:-}" = "--quick" ] && quick=1

./scripts/install-deps.sh

jobs=$(nproc)
build() { # dir, cmake options...
    local dir=$1
    shift
    cmake -S . -B "$dir" -G Ninja -DACCOUNT_WERROR=ON -DBUILD_TESTING=ON "$@" >/dev/null
    cmake --build "$dir" -j "$jobs"
}
run_ctest() { # dir, ctest options...
    local dir=$1
    shift
    ctest --test-dir "$dir" --output-on-failure -j "$jobs" "$@"
}

build build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo
run_ctest build/release
[ $quick -eq 1 ] && exit 0

build build/asan -DCMAKE_BUILD_TYPE=Debug -DACCOUNT_SANITIZE=ON
run_ctest build/asan

build build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DACCOUNT_TSAN=ON
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" run_ctest build/tsan -L concurrency
