#!/usr/bin/env bash
# Measures qv-bench against the command-line tools on generated data, side by
# side in one run, and prints one table per case. Both sides are timed the same
# way: the wall time of the whole command, from before it starts to after it
# has exited; qv-bench's own figure (its job alone) has a column of its own.
#   1. a mixed data set (half text-like, half random) against
#      tar | gzip -1 | openssl enc -aes-256-cbc -pbkdf2 and back;
#   2. its text half stored with BZip2 best against tar | bzip2 -9 and
#      bzip2 -dc | tar;
#   3. 2,000 and 20,000 files of about 1.5 KB against the tar pipeline of 1.;
#   4. a chunk of 79 bytes that restores to 64 MiB while its row claims 1 MiB:
#      how long extraction takes to refuse it.
#
#   bench/compare.sh QV_BENCH WORK_FOLDER [MIB] [EARLIER_QV_BENCH]
#
# QV_BENCH is the qv-bench binary of a Release build (no sanitizer), with
# qv-bomb-archive beside it; WORK_FOLDER is emptied and filled with the data
# and the outputs; MIB is the mixed set's size, a multiple of 32 (default 256).
# EARLIER_QV_BENCH, when given, is the qv-bench of an earlier build: the mixed
# set at the defaults and the many small files are run with it too, in the
# same run, and shown in rows of their own.
set -euo pipefail

bench=$(readlink -f "$1")
earlier=${4:+$(readlink -f "$4")}
bomb_tool=$(dirname "$bench")/qv-bomb-archive
work=$2
mib=${3:-256}
password=bench-password-1

# The machine's load average, as uptime shows it.
load_now() { cut -d' ' -f1-3 /proc/loadavg; }

rm -rf "$work"
mkdir -p "$work/data/Set/text" "$work/data/Set/random"

# Text-like files: words drawn with a skewed distribution, lines of varying
# length. Arguments: folder, number of files, smallest and largest size in
# bytes, files per sub-folder (0: all in the folder itself).
make_text() {
    python3 - "$@" <<'PY'
import itertools, os, random, sys
folder, count, low, high, per_folder = sys.argv[1], *map(int, sys.argv[2:6])
rng = random.Random(20090101 + count)
vocabulary = [''.join(rng.choice('abcdefghijklmnopqrstuvwxyz') for _ in range(rng.randint(2, 11)))
              for _ in range(20000)]
cumulative = list(itertools.accumulate(1.0 / (i + 1) for i in range(len(vocabulary))))
for index in range(count):
    size = rng.randint(low, high)
    words = rng.choices(vocabulary, cum_weights=cumulative, k=size // 5 + 1)
    lines, at = [], 0
    while at < len(words):
        n = rng.randint(4, 18)
        lines.append(' '.join(words[at:at + n]))
        at += n
    text = ('\n'.join(lines) + '\n').encode()
    while len(text) < size:
        text += text[:size - len(text)]
    sub = os.path.join(folder, 'd%03d' % (index // per_folder)) if per_folder else folder
    os.makedirs(sub, exist_ok=True)
    with open(os.path.join(sub, 'text%05d.txt' % index), 'wb') as f:
        f.write(text[:size])
PY
}

per_file=$((16 * 1024 * 1024))
make_text "$work/data/Set/text" $((mib / 32)) $per_file $per_file 0
for ((i = 0; i * 16 < mib / 2; i++)); do
    head -c $per_file /dev/urandom > "$work/data/Set/random/random$(printf %02d "$i").bin"
done
make_text "$work/data/Small2000" 2000 1024 2048 100
make_text "$work/data/Small20000" 20000 1024 2048 100

bytes_in() { find "$1" -type f -printf "%s\n" | paste -sd+ | bc; }
seconds() { date +%s.%N; }
elapsed() { echo "$2 - $1" | bc -l; }

# One run of qv-bench: sets ran_whole to the seconds of the whole process and
# ran_job to the seconds it reports for its job alone.
run_ours() {
    local out start
    start=$(seconds)
    out=$("$bench" "$@")
    ran_whole=$(elapsed "$start" "$(seconds)")
    echo "$out" >&2
    ran_job=$(echo "$out" | sed -n 's/^seconds: //p')
}

# Times a shell pipeline; prints its seconds.
run_pipeline() {
    local start
    start=$(seconds)
    bash -o pipefail -c "$1"
    elapsed "$start" "$(seconds)"
}

declare -A result

# Creates an archive of FOLDER/NAME/ in WORK/out-KEY, extracts it into
# WORK/x-KEY and checks the extraction; the remaining arguments go to create.
ours() {
    local key=$1 folder=$2 name=$3
    shift 3
    mkdir -p "$work/out-$key"
    run_ours create --output "$work/out-$key" --password "$password" "$@" "$folder/$name/"
    result[create_$key]=$ran_whole
    result[jobcreate_$key]=$ran_job
    run_ours extract --output "$work/x-$key" --password "$password" "$work/out-$key/$name.enc"
    result[extract_$key]=$ran_whole
    result[jobextract_$key]=$ran_job
    diff -r "$folder/$name" "$work/x-$key/$name/$name" >/dev/null
}

# The same with the earlier build, when one is given.
earlier() {
    [[ -n $earlier ]] || return 0
    local saved=$bench
    bench=$earlier
    ours "$@"
    bench=$saved
}

# The tar | gzip -1 | openssl pipeline and back for FOLDER/NAME.
pipeline() {
    local key=$1 folder=$2 name=$3
    result[create_$key]=$(run_pipeline "tar -C '$folder' -cf - '$name' | gzip -1 \
        | openssl enc -aes-256-cbc -pbkdf2 -pass 'pass:$password' -out '$work/$key.tar.gz.enc'")
    mkdir -p "$work/x-$key"
    result[extract_$key]=$(run_pipeline "openssl enc -d -aes-256-cbc -pbkdf2 -pass 'pass:$password' \
        -in '$work/$key.tar.gz.enc' | gzip -dc | tar -C '$work/x-$key' -xf -")
    diff -r "$folder/$name" "$work/x-$key/$name" >/dev/null
}

mbps() { printf %.2f "$(echo "$1 / 1000000 / $2" | bc -l)"; }
# Throughput against the reference: its seconds over ours.
ratio() { printf %.2f "$(echo "${result[$1]} / ${result[$2]}" | bc -l)"; }

# qv-bench's job-only seconds for a key; a dash for the command-line tools.
job() { [[ -n ${result[$1]:-} ]] && printf %.2f "${result[$1]}" || echo "-"; }

# One table row: label, key, reference key, input bytes. Seconds, MB/s and
# ratios are of whole processes.
row() {
    local c=${result[create_$2]} x=${result[extract_$2]}
    echo "| $1 | $(printf %.2f "$c") | $(mbps "$4" "$c") | $(ratio "create_$3" "create_$2") | $(job "jobcreate_$2") |"\
         "$(printf %.2f "$x") | $(mbps "$4" "$x") | $(ratio "extract_$3" "extract_$2") | $(job "jobextract_$2") |"
}
header() {
    echo
    echo "$1"
    echo
    echo "| run | create s | create MB/s | create vs $2 | create job s |"\
         "extract s | extract MB/s | extract vs $2 | extract job s |"
    echo "|---|---|---|---|---|---|---|---|---|"
}

load_start=$(load_now)

# 1. The mixed set.
ours default "$work/data" Set
earlier default-earlier "$work/data" Set
ours aes "$work/data" Set --compression 1 --strength 1 --ciphers 1
pipeline pipeline "$work/data" Set
set_bytes=$(bytes_in "$work/data/Set")

# 2. Its text half with BZip2 best, against bzip2 itself.
ours bzip2 "$work/data/Set" text --compression 2 --strength 9 --ciphers 1
result[create_bzip2tool]=$(run_pipeline "tar -C '$work/data/Set' -cf - text | bzip2 -9 > '$work/text.tar.bz2'")
mkdir -p "$work/x-bzip2tool"
result[extract_bzip2tool]=$(run_pipeline "bzip2 -dc '$work/text.tar.bz2' | tar -C '$work/x-bzip2tool' -xf -")
diff -r "$work/data/Set/text" "$work/x-bzip2tool/text" >/dev/null
text_bytes=$(bytes_in "$work/data/Set/text")

# 3. Many small files.
for count in 2000 20000; do
    ours "small$count" "$work/data" "Small$count"
    earlier "small$count-earlier" "$work/data" "Small$count"
    pipeline "pipe$count" "$work/data" "Small$count"
done

# 4. The bomb: one 1 MiB file stored with BZip2 best, its chunk then replaced.
mkdir -p "$work/bomb" "$work/out-bomb"
head -c 1048576 "$work/data/Set/text/text00000.txt" > "$work/bomb/Bomb.txt"
"$bench" create --output "$work/out-bomb" --password "$password" --compression 2 --strength 9 --ciphers 1 \
    "$work/bomb/Bomb.txt" >/dev/null
bomb_chunk=$("$bomb_tool" "$work/out-bomb/Bomb.enc" "$password" 64)
bomb_start=$(seconds)
bomb_out=$("$bench" extract --output "$work/x-bomb" --password "$password" "$work/out-bomb/Bomb.enc" || true)
bomb_whole=$(elapsed "$bomb_start" "$(seconds)")
bomb_seconds=$(echo "$bomb_out" | sed -n 's/^seconds: //p')
bomb_failure=$(echo "$bomb_out" | sed -n 's/^failure: //p' | head -1)

echo
echo "mixed set: $set_bytes bytes (half text-like, half random); archive sizes: default"\
     "$(stat -c %s "$work/out-default/Set.enc"), AES alone $(stat -c %s "$work/out-aes/Set.enc"),"\
     "pipeline $(stat -c %s "$work/pipeline.tar.gz.enc")"
header "1. Mixed set against tar | gzip -1 | openssl enc -aes-256-cbc -pbkdf2" "pipeline"
row "qv-bench, empty-store defaults (GZip 1, chunk 2^20, 9 ciphers)" default pipeline "$set_bytes"
[[ -z $earlier ]] || row "earlier qv-bench, empty-store defaults" default-earlier pipeline "$set_bytes"
row "qv-bench, GZip fastest, AES alone" aes pipeline "$set_bytes"
row "tar \| gzip -1 \| openssl enc -aes-256-cbc -pbkdf2" pipeline pipeline "$set_bytes"

echo
echo "text half: $text_bytes bytes; archive $(stat -c %s "$work/out-bzip2/text.enc"),"\
     "bzip2 -9 $(stat -c %s "$work/text.tar.bz2")"
header "2. Text stored with BZip2 best against bzip2 -9 and bzip2 -dc" "bzip2"
row "qv-bench, BZip2 best, AES alone" bzip2 bzip2tool "$text_bytes"
row "tar \| bzip2 -9, bzip2 -dc \| tar" bzip2tool bzip2tool "$text_bytes"

header "3. Many files of about 1.5 KB against tar | gzip -1 | openssl enc" "pipeline"
for count in 2000 20000; do
    small_bytes=$(bytes_in "$work/data/Small$count")
    row "qv-bench, $count files ($small_bytes bytes), empty-store defaults" "small$count" "pipe$count" "$small_bytes"
    [[ -z $earlier ]] || row "earlier qv-bench, $count files" "small$count-earlier" "pipe$count" "$small_bytes"
    row "pipeline, $count files" "pipe$count" "pipe$count" "$small_bytes"
done

echo
echo "4. Hostile chunk: $bomb_chunk"
echo "extraction refused it after $bomb_seconds s (whole process $(printf %.2f "$bomb_whole") s): $bomb_failure"
echo
echo "Seconds are wall times of whole processes, on both sides; the job columns are qv-bench's own figure for its"
echo "job alone (no process start, settings, password check or clean-up). Ratios are throughput against the"
echo "reference (its seconds over ours): 1.00 is as fast, 0.50 half as fast."
echo "Load average (1, 5, 15 minutes) at the start: $load_start; at the end: $(load_now). Figures are from one run."
