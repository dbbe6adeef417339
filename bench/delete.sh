#!/usr/bin/env bash
# Measures deleting a 1 MiB and a 100 MiB file from an archive of about 1 GiB
# of incompressible data with the real delete job (qv-bench delete), beside a
# plain copy of the archive (cp), one run each:
#   - an archive of this build (free pages listed: an incremental vacuum gives
#     back what was deleted);
#   - the same archive in the layout of older builds (auto_vacuum none), whose
#     first delete rewrites it once; a second delete after that.
# Every case starts from a fresh copy of the archive. Prints the wall time of
# the whole command on both sides (for qv-bench also the seconds of its job
# alone), bytes written (wchar: handed to write(); write_bytes: sent to the
# storage layer, both from /proc/<pid>/io) and the archive's size after.
#
#   bench/delete.sh QV_BENCH WORK_FOLDER
#
# QV_BENCH is the qv-bench binary of a Release build (no sanitizer);
# WORK_FOLDER is emptied and needs about 5 GiB.
set -euo pipefail

bench=$(readlink -f "$1")
work=$2
password=bench-password-1

rm -rf "$work"
mkdir -p "$work/data/Archive" "$work/out"

# Random bytes: the archive is as large as its files. The two files to delete
# lie between the fillers, not at the end of the archive.
mib() { head -c $(($2 * 1024 * 1024)) /dev/urandom > "$1"; }
for i in 0 1 2 3; do mib "$work/data/Archive/a-fill$i.bin" 103; done
mib "$work/data/Archive/m-one.bin" 1
mib "$work/data/Archive/m-hundred.bin" 100
for i in 4 5 6 7 8; do mib "$work/data/Archive/z-fill$i.bin" 103; done

"$bench" create --output "$work/out" --password "$password" --compression 0 --ciphers 1 --chunk 20 \
    "$work/data/Archive/" >/dev/null
original=$work/out/Archive.enc

older=$work/out/Older.enc
cp "$original" "$older"
python3 - "$older" <<'PY'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1], isolation_level=None)
db.execute("pragma auto_vacuum=none")
db.execute("vacuum")
assert db.execute("pragma auto_vacuum").fetchone()[0] == 0
PY

# Runs a command in a shell of its own and prints "seconds wchar write_bytes":
# the shell's /proc entry counts the command once it has been waited for.
measure() {
    bash -c '
        start=$(date +%s.%N)
        "$@"
        end=$(date +%s.%N)
        wchar=$(sed -n "s/^wchar: //p" /proc/$$/io)
        written=$(sed -n "s/^write_bytes: //p" /proc/$$/io)
        echo "$(echo "$end - $start" | bc -l) $wchar $written"
    ' measure "$@"
}

# label, whole seconds, job seconds (- for none), wchar, write_bytes, size after
row() {
    local job=$3
    [[ $job == - ]] || job=$(printf %.2f "$job")
    printf "| %s | %.2f | %s | %'d | %'d | %'d |\n" "$1" "$2" "$job" "$4" "$5" "$6"
}

load_start=$(cut -d' ' -f1-3 /proc/loadavg)
echo "archive: $(stat -c %s "$original") bytes (this build), $(stat -c %s "$older") bytes (older layout)"
echo
echo "| run | seconds | job s | written (wchar) | written (write_bytes) | archive bytes after |"
echo "|---|---|---|---|---|---|"

copy=$work/out/Copy.enc
read -r s w b < <(measure cp "$original" "$copy")
row "cp of the archive" "$s" - "$w" "$b" "$(stat -c %s "$copy")"
rm -f "$copy"
read -r s w b < <(measure bash -c 'cp "$1" "$2" && sync "$2"' copy "$original" "$copy")
row "cp of the archive, then sync of the copy" "$s" - "$w" "$b" "$(stat -c %s "$copy")"

# One delete with qv-bench from the archive at file; prints the table row.
run_delete() {
    local label=$1 file=$2 name=$3 out start whole
    start=$(date +%s.%N)
    out=$("$bench" delete --password "$password" --name "$name" "$file")
    whole=$(echo "$(date +%s.%N) - $start" | bc -l)
    if echo "$out" | grep -q '^failure:'; then
        echo "$out" >&2
        exit 1
    fi
    field() { echo "$out" | sed -n "s/^$1: //p"; }
    row "$label" "$whole" "$(field seconds)" "$(field 'written (wchar)')" "$(field 'written (write_bytes)')" \
        "$(field 'archive bytes after')"
}

# The same from a fresh copy of source, flushed first.
delete() {
    rm -f "$copy"
    cp "$2" "$copy"
    sync "$copy"
    run_delete "$1" "$copy" "$3"
}

delete "delete 1 MiB, archive of this build" "$original" m-one.bin
delete "delete 100 MiB, archive of this build" "$original" m-hundred.bin
delete "delete 1 MiB, older layout (rewritten once)" "$older" m-one.bin
# The copy is in the new layout now.
run_delete "then delete 100 MiB from it" "$copy" m-hundred.bin

echo
echo "Seconds are wall times of whole processes; job s is qv-bench's own figure for its job alone (without"
echo "process start, the password check and the listing of names). Written bytes are the process's."
echo "Load average (1, 5, 15 minutes) at the start: $load_start; at the end: $(cut -d' ' -f1-3 /proc/loadavg)."\
     "Figures are from one run."
