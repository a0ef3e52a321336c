#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Main job: installs what is missing, builds, and runs the command-line host's demo (accountdemo:
# accountctl with the loopback service, built but never installed).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
cmake --build build/release -j "$(nproc)"
if [ -x build/release/tools/accountdemo ]; then
    exec build/release/tools/accountdemo demo "$@"
fi
echo "built build/release/account/libaccount.so"
