#!/usr/bin/env bash
# Installs what is missing, builds the application and starts it.
# Without a display (a headless machine) it runs inside a virtual X server.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVEX_BUILD_TESTS=OFF
cmake --build build/release --target quorvex

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
    exec xvfb-run -a -s "-screen 0 1280x800x24" build/release/bin/quorvex
fi
exec build/release/bin/quorvex
