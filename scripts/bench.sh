#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Builds the benchmarks (Release, ACCOUNT_BENCH=ON) and runs every one of them against the
# loopback service, counts the instructions of warm logins under callgrind (library and raw
# replay), then writes the figures as Markdown.
#
#   scripts/bench.sh                 build dir build/bench-release, summary on stdout and in
#                                    build/bench-release/bench-results/summary.md
#   BENCH_DIR=dir scripts/bench.sh   another build directory
#
# Each benchmark program starts its own loopback service as a child process; nothing leaves
# 127.0.0.1. A run takes a few minutes, most of them the stored-accounts benchmark at a
# million accounts (BENCH_CTL_ACCOUNTS=10,1000,100000 and BENCH_CTL_SAMPLES=n choose the
# accountctl runs; about 2 GiB of memory at a million). Needs valgrind
# (scripts/install-deps.sh --tests); without it the instruction counts are left out.
set -euo pipefail
cd "$(dirname "$0")/.."

dir=${BENCH_DIR:-build/bench-release}
out=$dir/bench-results
jobs=$(nproc)

cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DACCOUNT_BENCH=ON -DBUILD_TESTING=OFF \
    >/dev/null
targets=(bench_login bench_cold bench_registry bench_store bench_stop bench_memory bench_accounts
    floorlogin accountctl)
cmake --build "$dir" -j "$jobs" --target "${targets[@]}" >&2

rm -rf "$out"
mkdir -p "$out"
run() { # name, extra args...
    local name=$1
    shift
    echo "== $name $*" >&2
    env -u TZ "$dir/bench/$name" --benchmark_out="$out/$name.json" \
        --benchmark_out_format=json \
        "$@" >&2
}

# Ratios come from the same run: repetitions of library and baseline are interleaved. TZ is
# unset as in a desktop session; the programs name it themselves for their tz:1 variants.
run bench_login --benchmark_enable_random_interleaving=true
# Instructions per warm login: this machine has no hardware counters; callgrind's counts repeat
# to 0.1 %. Only the calling process is traced, not the service child.
logins=${BENCH_CALLGRIND_LOGINS:-100}
if command -v valgrind >/dev/null; then
    for kind in lib raw; do
        echo "== callgrind $kind $logins" >&2
        env -u TZ valgrind --tool=callgrind --collect-atstart=no \
            --callgrind-out-file="$out/callgrind.$kind.out" \
            "$dir/bench/bench_login" --instructions "$kind" "$logins" >"$out/callgrind.$kind.log" 2>&1 &
    done
    wait
fi
run bench_cold
run bench_registry
run bench_store
run bench_stop
run bench_memory
run bench_accounts
python3 bench/summarize.py "$out" | tee "$out/summary.md"
