#!/usr/bin/env bash
# Installs the Debian packages the build, the application and the tests need,
# skipping what is already there.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config
    qt6-base-dev qt6-base-dev-tools libqt6sql6-sqlite libgl-dev
    libcrypto++-dev libbz2-dev zlib1g-dev libsqlite3-dev
    xvfb xauth xdg-utils
    sqlite3 openssl util-linux
)
# The fuzzer build of the archive reader (-DQUORVEX_FUZZ=ON) needs clang as well.
if [[ "${1:-}" == "--fuzz" ]]; then
    packages+=(clang libclang-rt-14-dev)
fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
    sudo=""
    [[ $(id -u) -ne 0 ]] && sudo="sudo"
    export DEBIAN_FRONTEND=noninteractive
    $sudo apt-get update -qq
    $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
