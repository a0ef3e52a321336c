#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Builds the libFuzzer targets (clang, ASan + UBSan, library instrumented too) and runs each
# for a bounded time, starting from its seeds in fuzz/corpus/<target>/.
#
#   scripts/fuzz.sh                    every target, FUZZ_SECONDS (default 60) each
#   scripts/fuzz.sh envelope simresult only these targets
#   FUZZ_SECONDS=20 scripts/fuzz.sh    shorter (CI)
#   FUZZ_SECONDS=3600 FUZZ_JOBS=4 scripts/fuzz.sh    the longer local run: an hour per
#                                      target in 4 parallel processes (libFuzzer -fork)
#
# Inputs that grow coverage are kept in build/fuzz/corpus/<target>/ (the committed seeds are
# left alone; copy a good find into fuzz/corpus/ by hand). Crashes, leaks and broken invariants
# are written to build/fuzz/artifacts/ and make the script fail. One line per target goes to
# build/fuzz/summary.txt: target, seconds, executions, executions/s, corpus size, result.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-60}
jobs=${FUZZ_JOBS:-1}
dir=${FUZZ_BUILD_DIR:-build/fuzz}

CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DACCOUNT_FUZZ=ON -DBUILD_TESTING=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer" \
    >/dev/null
cmake --build "$dir" --target fuzz_all

if [ $# -gt 0 ]; then
    targets=("$@")
else
    targets=()
    for src in fuzz/fuzz_*.cpp; do
        name=$(basename "$src" .cpp)
        targets+=("${name#fuzz_}")
    done
fi

# Targets whose inputs reach Qt's JSON parser: its own leak is suppressed by name, which needs
# full stacks (slower, about a tenth of the speed) since Qt is built without frame pointers.
json_targets=" loginreply status routing "
# Targets whose inputs reach the XML reply parser: inputs of several hundred KB, so that time
# or memory out of proportion to a reply's size shows (an input that takes longer than the
# per-input time-out is a finding).
xml_targets=" envelope authorize simresult slidepuzzle "

mkdir -p "$dir/artifacts" "$dir/logs"
summary="$dir/summary.txt"
: >"$summary"
failed=0
for t in "${targets[@]}"; do
    exe="$dir/fuzz/fuzz_$t"
    work="$dir/corpus/$t"
    log="$dir/logs/$t.log"
    mkdir -p "$work"
    extra=()
    [ "$jobs" -gt 1 ] && extra+=(-fork="$jobs" -ignore_crashes=0)
    limits=(-timeout=10 -max_len=16384)
    if [[ "$xml_targets" == *" $t "* ]]; then
        limits=(-timeout=3 -max_len=786432)
    fi
    echo "fuzz: $t for ${seconds}s"
    asan=detect_leaks=1:abort_on_error=0
    lsan=
    if [[ "$json_targets" == *" $t "* ]]; then
        asan+=:fast_unwind_on_malloc=0
        lsan=suppressions=$PWD/fuzz/lsan.supp
    fi
    set +e
    ASAN_OPTIONS=$asan LSAN_OPTIONS=$lsan \
        UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
        QT_QPA_PLATFORM=offscreen \
        "$exe" -max_total_time="$seconds" -rss_limit_mb=2048 "${limits[@]}" \
        -print_final_stats=1 -artifact_prefix="$dir/artifacts/$t-" "${extra[@]}" \
        "$work" "fuzz/corpus/$t" >"$log" 2>&1
    rc=$?
    set -e
    execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | tail -1 | grep -o '[0-9]*$' || true)
    [ -n "$execs" ] || execs=$(grep -o '^#[0-9]*' "$log" | tail -1 | tr -d '#' || true)
    rate=$(grep -o 'stat::average_exec_per_sec: *[0-9]*' "$log" | tail -1 | grep -o '[0-9]*$' || true)
    size=$(find "$work" -type f | wc -l)
    result=ok
    if [ $rc -ne 0 ]; then
        result="FAILED (rc $rc, see $log)"
        failed=1
        grep -E 'ERROR: |invariant broken|runtime error' "$log" | head -5 || true
    fi
    printf '%-14s %6ss %12s execs %8s/s %6s inputs  %s\n' \
        "$t" "$seconds" "${execs:-?}" "${rate:-?}" "$size" "$result" | tee -a "$summary"
done
exit $failed
