#!/usr/bin/env bash
# Runs one test executable with a private HOME, XDG folders and TMPDIR, headless,
# with a fixed locale and time zone, so no test touches the user's files or settings.
# As root it drops to an unprivileged user when it can, so that permission checks
# behave as they do for a real user; QV_TEST_AS_ROOT=1 keeps root.
set -u
test_bin="$1"; shift

run_as=()
base="${TMPDIR:-/tmp}"
if [[ $(id -u) -eq 0 && "${QV_TEST_AS_ROOT:-0}" != 1 ]] && command -v setpriv >/dev/null; then
    candidate=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    if "${candidate[@]}" test -x "$test_bin" 2>/dev/null; then
        run_as=("${candidate[@]}")
        base=/tmp
    fi
fi

dir=$(mktemp -d "$base/qvtest.XXXXXX")
cleanup() { chmod -R u+rwX "$dir" 2>/dev/null; rm -rf "$dir"; }
trap cleanup EXIT
mkdir -p "$dir/home/Desktop" "$dir/config" "$dir/data" "$dir/cache" "$dir/runtime" "$dir/tmp"
chmod 700 "$dir/runtime"
((${#run_as[@]})) && chown -R 65534:65534 "$dir"

export HOME="$dir/home" XDG_CONFIG_HOME="$dir/config" XDG_DATA_HOME="$dir/data" \
       XDG_CACHE_HOME="$dir/cache" XDG_RUNTIME_DIR="$dir/runtime" TMPDIR="$dir/tmp"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}" LC_ALL=C.UTF-8 LANG=C.UTF-8 TZ=UTC
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:halt_on_error=1:exitcode=23${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export LSAN_OPTIONS="suppressions=$(dirname "$0")/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"

"${run_as[@]}" "$test_bin" "$@"
