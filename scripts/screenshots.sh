#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Saves every page of the login dialog, opened in a real window under Xvfb against the
# loopback service, into docs/screenshots/ (English, Chinese, and the QR page at a device
# pixel ratio of 2): the pictures the README shows.
#
#   scripts/screenshots.sh [BUILD_DIR]     (default build/release; needs a build with tests,
#                                           and scripts/install-deps.sh --tests for Xvfb and fonts)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/release}"
program="$build/tests/loginscreens"
out="$root/docs/screenshots"
if [ ! -x "$program" ]; then
    echo "screenshots: $program not built (configure with -DBUILD_TESTING=ON)" >&2
    exit 1
fi
command -v xvfb-run >/dev/null || {
    echo "screenshots: xvfb-run missing (scripts/install-deps.sh --tests)" >&2
    exit 1
}
mkdir -p "$out"
rm -f "$out"/*.png
shoot() {
    env -u QT_QPA_PLATFORM xvfb-run -a -s "-screen 0 1280x1024x24" "$program" --out "$out" "$@" >/dev/null
}
shoot
shoot --lang zh
shoot --scale 2 --only qr
# The bare QR crops are for the screenshot suite only.
rm -f "$out"/*-code*.png
ls "$out"
