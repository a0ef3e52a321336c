#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# One style for every C++ file: clang-format's layout (.clang-format) and a braced body for
# every if, else, for and while (.clang-tidy; clang-format 14 cannot add braces, clang-tidy
# can: run with --fix to apply both).
#
#   scripts/check-style.sh BUILD_DIR [--fix]     BUILD_DIR holds compile_commands.json
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: $0 BUILD_DIR [--fix]}
fix=0
[ "${2:-}" = "--fix" ] && fix=1

dirs=(account base host testing tools tests bench fuzz examples widgets)
mapfile -t sources < <(find "${dirs[@]}" \( -name '*.cpp' -o -name '*.h' \) -not -path '*/corpus/*' |
    sort)
mapfile -t units < <(find "${dirs[@]}" -name '*.cpp' -not -path '*/corpus/*' | sort)

# Files the build does not compile (benchmarks of a build without them, hosts the package suite
# builds out of tree) are checked with the flags of one of its suites, their own folder added.
db=$(mktemp -d)
trap 'rm -rf "$db"' EXIT
python3 - "$build/compile_commands.json" "$db/compile_commands.json" "${units[@]}" <<'PY'
import json, os, sys
entries = json.load(open(sys.argv[1]))
known = {os.path.realpath(e["file"]) for e in entries}
# The dialog's suite sees every include path the others do, Qt Widgets and the dialog included.
donor = next((e for e in entries if "/tests/testlogindialog." in e["file"]),
             next(e for e in entries if "/tests/test" in e["file"]))
for unit in sys.argv[3:]:
    path = os.path.realpath(unit)
    if path in known:
        continue
    command = donor["command"].replace(donor["file"], path)
    # SQLCipher's declarations and the programs' paths, as the benchmarks compile them.
    extra = " -I%s -DSQLITE_HAS_CODEC -I/usr/include/sqlcipher" % os.path.dirname(path)
    extra += " '-DACCOUNTCTL_PATH=\"\"' '-DFLOORLOGIN_PATH=\"\"'"
    command = command.replace(" -c ", extra + " -c ", 1)
    entries.append({"directory": donor["directory"], "command": command, "file": path})
json.dump(entries, open(sys.argv[2], "w"))
PY

if [ $fix -eq 1 ]; then
    printf '%s\n' "${units[@]}" | xargs -P "$(nproc)" -n 4 clang-tidy -p "$db" --quiet --extra-arg=-w --fix \
        2>/dev/null >/dev/null || true
    clang-format -i "${sources[@]}"
    exit 0
fi

status=0
if ! clang-format --dry-run -Werror "${sources[@]}"; then
    echo "check-style: layout differs from .clang-format (scripts/check-style.sh $build --fix)" >&2
    status=1
fi
# Compiler warnings are the build's business (-w); what moc generates is not ours to brace.
out=$(printf '%s\n' "${units[@]}" | xargs -P "$(nproc)" -n 4 clang-tidy -p "$db" --quiet \
    --extra-arg=-w 2>/dev/null | grep -E '^/.*(warning|error):' |
    grep -v "^$(realpath "$build")/" | sort -u || true)
if [ -n "$out" ]; then
    echo "$out"
    echo "check-style: statement bodies without braces (scripts/check-style.sh $build --fix)" >&2
    status=1
fi
# Every source file says its licence in its first lines.
unlicensed=$(git ls-files '*.cpp' '*.h' '*.h.in' '*CMakeLists.txt' '*.cmake' '*.cmake.in' '*.pc.in' \
    '*.sh' '*.py' '*.bash' .ci/run | while IFS= read -r f; do
    head -n 3 "$f" | grep -q 'SPDX-License-Identifier: BSD-3-Clause' || echo "$f"
done)
if [ -n "$unlicensed" ]; then
    echo "$unlicensed"
    echo "check-style: files without their SPDX-License-Identifier line" >&2
    status=1
fi
[ $status -eq 0 ] && echo "check-style: ${#sources[@]} files in one style"
exit $status
