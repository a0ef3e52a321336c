#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the tools need. Idempotent:
# packages already present are left alone. Not root: prints the command instead.
set -euo pipefail

PACKAGES=(
    build-essential cmake ninja-build pkg-config
    clang libclang-rt-14-dev clang-format clang-tidy
    qtbase5-dev qtbase5-dev-tools qttools5-dev qttools5-dev-tools
    libcurl4-openssl-dev libssl-dev openssl ca-certificates
    liblog4cpp5-dev libqrencode-dev libsqlcipher-dev sqlcipher
    libcpp-httplib-dev zbar-tools libbenchmark-dev python3 tzdata
)

missing=()
for p in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    echo "install-deps: all ${#PACKAGES[@]} packages present"
    exit 0
fi

cmd="apt-get install -y --no-install-recommends ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
    echo "install-deps: run as root: apt-get update && $cmd"
    exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
$cmd
