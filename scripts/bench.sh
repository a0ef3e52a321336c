#!/usr/bin/env bash
# Builds the benchmarks (Release, ACCOUNT_BENCH=ON) and runs every one of them against the
# loopback service, then writes the figures and ratios as Markdown.
#
#   scripts/bench.sh                 build dir build/bench-release, summary on stdout and in
#                                    build/bench-release/bench-results/summary.md
#   BENCH_DIR=dir scripts/bench.sh   another build directory
#
# Each benchmark program starts its own loopback service as a child process; nothing leaves
# 127.0.0.1. A run takes a few minutes.
set -euo pipefail
cd "$(dirname "$0")/.."

dir=${BENCH_DIR:-build/bench-release}
out=$dir/bench-results
jobs=$(nproc)

cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DACCOUNT_BENCH=ON -DBUILD_TESTING=OFF \
    >/dev/null
targets=(bench_login bench_cold bench_registry bench_store bench_stop bench_memory)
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
run bench_cold
run bench_registry
run bench_store
run bench_stop
run bench_memory
python3 bench/summarize.py "$out" | tee "$out/summary.md"
