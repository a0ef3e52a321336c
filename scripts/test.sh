#!/usr/bin/env bash
# Builds and runs every test suite: the normal build (warnings as errors), the same suites
# under AddressSanitizer+UndefinedBehaviorSanitizer, the concurrency suites under
# ThreadSanitizer, and a bounded fuzzing pass. Installs missing Debian packages first.
#
#   scripts/test.sh            everything
#   scripts/test.sh --quick    the normal build only
#   FUZZ_SECONDS=N             seconds per fuzz target (default 30 here; 0 skips fuzzing)
set -euo pipefail
cd "$(dirname "$0")/.."

quick=0
[ "${1:-}" = "--quick" ] && quick=1

./scripts/install-deps.sh --tests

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

echo "== release build"
configure build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/release -j "$jobs"

# SQLCipher and the plain libsqlite3 export the same symbols: one process must never load both.
for so in build/release/account/libaccount.so build/release/host/libaccounthost.so; do
    if ldd "$so" | grep -q 'libsqlite3\.so'; then
        echo "error: $so pulls in libsqlite3 besides SQLCipher" >&2
        exit 1
    fi
done

run_ctest build/release
[ $quick -eq 1 ] && exit 0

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
