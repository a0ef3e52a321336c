#!/usr/bin/env bash
# One style for every C++ file: clang-format's layout (.clang-format) everywhere, and a braced
# body for every if, else, for and while in tools/, testing/ and tests/ as in the library
# (clang-format 14 cannot add braces, clang-tidy can: run with --fix to apply both).
#
#   scripts/check-style.sh BUILD_DIR [--fix]     BUILD_DIR holds compile_commands.json
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: $0 BUILD_DIR [--fix]}
fix=0
[ "${2:-}" = "--fix" ] && fix=1

mapfile -t sources < <(find account base host testing tools tests bench fuzz \
    \( -name '*.cpp' -o -name '*.h' \) -not -path '*/corpus/*' | sort)
mapfile -t units < <(find testing tools tests -name '*.cpp' | sort)
header_filter="$PWD/(testing|tools|tests)/"

if [ $fix -eq 1 ]; then
    printf '%s\n' "${units[@]}" | xargs -P "$(nproc)" -n 4 clang-tidy -p "$build" --quiet \
        --checks='-*,readability-braces-around-statements' --header-filter="$header_filter" \
        --fix 2>/dev/null >/dev/null || true
    clang-format -i "${sources[@]}"
    exit 0
fi

status=0
if ! clang-format --dry-run -Werror "${sources[@]}"; then
    echo "check-style: layout differs from .clang-format (scripts/check-style.sh $build --fix)" >&2
    status=1
fi
out=$(printf '%s\n' "${units[@]}" | xargs -P "$(nproc)" -n 4 clang-tidy -p "$build" --quiet \
    --checks='-*,readability-braces-around-statements' --header-filter="$header_filter" \
    2>/dev/null | grep -E '^/.*warning:' | sort -u || true)
if [ -n "$out" ]; then
    echo "$out"
    echo "check-style: statement bodies without braces (scripts/check-style.sh $build --fix)" >&2
    status=1
fi
[ $status -eq 0 ] && echo "check-style: ${#sources[@]} files in one style"
exit $status
