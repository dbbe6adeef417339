#!/usr/bin/env bash
# Measures qv-bench create/extract against tar | gzip -1 | openssl enc and back,
# on one generated data set (half text-like, half random), and prints a table.
#
#   bench/compare.sh QV_BENCH WORK_FOLDER [MIB]
#
# QV_BENCH is the qv-bench binary of a Release build (no sanitizer); WORK_FOLDER
# is emptied and filled with the data set and the outputs; MIB is the data set's
# size (default 256).
set -euo pipefail

bench=$(readlink -f "$1")
work=$2
mib=${3:-256}
password=bench-password-1

rm -rf "$work"
mkdir -p "$work/data/Set/text" "$work/data/Set/random"

# Half text-like: words drawn with a skewed distribution, lines of varying length.
python3 - "$work/data/Set/text" "$mib" <<'EOF'
import itertools, os, random, sys
folder, mib = sys.argv[1], int(sys.argv[2])
rng = random.Random(20090101)
vocabulary = [''.join(rng.choice('abcdefghijklmnopqrstuvwxyz') for _ in range(rng.randint(2, 11)))
              for _ in range(20000)]
cumulative = list(itertools.accumulate(1.0 / (i + 1) for i in range(len(vocabulary))))
per_file = 16 * 1024 * 1024
total = mib * 1024 * 1024 // 2
index = 0
while total > 0:
    size = min(per_file, total)
    words = rng.choices(vocabulary, cum_weights=cumulative, k=size // 5)
    lines, at = [], 0
    while at < len(words):
        n = rng.randint(4, 18)
        lines.append(' '.join(words[at:at + n]))
        at += n
    text = ('\n'.join(lines) + '\n').encode()
    while len(text) < size:
        text += text[:size - len(text)]
    with open(os.path.join(folder, 'text%02d.txt' % index), 'wb') as f:
        f.write(text[:size])
    total -= size
    index += 1
EOF

# Half random.
half=$((mib / 2))
for ((i = 0; i * 16 < half; i++)); do
    head -c $((16 * 1024 * 1024)) /dev/urandom > "$work/data/Set/random/random$(printf %02d "$i").bin"
done
input_bytes=$(find "$work/data/Set" -type f -printf "%s\n" | paste -sd+ | bc)

seconds() { date +%s.%N; }
elapsed() { echo "$2 - $1" | bc -l; }

# One run of qv-bench; prints its seconds.
run_ours() {
    local out
    out=$("$bench" "$@")
    echo "$out" >&2
    echo "$out" | sed -n 's/^seconds: //p'
}

declare -A result

mkdir -p "$work/out-default" "$work/out-aes"
result[create_default]=$(run_ours create --output "$work/out-default" --password "$password" "$work/data/Set/")
result[create_aes]=$(run_ours create --output "$work/out-aes" --password "$password" \
    --compression 1 --strength 1 --ciphers 1 "$work/data/Set/")
result[extract_default]=$(run_ours extract --output "$work/x-default" --password "$password" \
    "$work/out-default/Set.enc")
result[extract_aes]=$(run_ours extract --output "$work/x-aes" --password "$password" "$work/out-aes/Set.enc")
diff -r "$work/data/Set" "$work/x-default/Set/Set" >/dev/null
diff -r "$work/data/Set" "$work/x-aes/Set/Set" >/dev/null

start=$(seconds)
tar -C "$work/data" -cf - Set | gzip -1 | openssl enc -aes-256-cbc -pbkdf2 -pass "pass:$password" \
    -out "$work/pipeline.tar.gz.enc"
result[create_pipeline]=$(elapsed "$start" "$(seconds)")
mkdir -p "$work/x-pipeline"
start=$(seconds)
openssl enc -d -aes-256-cbc -pbkdf2 -pass "pass:$password" -in "$work/pipeline.tar.gz.enc" | gzip -dc \
    | tar -C "$work/x-pipeline" -xf -
result[extract_pipeline]=$(elapsed "$start" "$(seconds)")
diff -r "$work/data/Set" "$work/x-pipeline/Set" >/dev/null

mbps() { printf %.2f "$(echo "$input_bytes / 1000000 / $1" | bc -l)"; }
# Throughput against the pipeline: its seconds over ours.
ratio() { printf %.2f "$(echo "${result[$1]} / ${result[$2]}" | bc -l)"; }

echo
echo "data set: $input_bytes bytes (half text-like, half random)"
echo "archive sizes: default $(stat -c %s "$work/out-default/Set.enc"), AES alone $(stat -c %s "$work/out-aes/Set.enc"),"\
     "pipeline $(stat -c %s "$work/pipeline.tar.gz.enc")"
echo
echo "| run | create s | create MB/s | create vs pipeline | extract s | extract MB/s | extract vs pipeline |"
echo "|---|---|---|---|---|---|---|"
for kind in default aes pipeline; do
    case $kind in
        default) label="qv-bench, empty-store defaults (GZip 1, chunk 2^20, 9 ciphers)" ;;
        aes) label="qv-bench, GZip fastest, AES alone" ;;
        pipeline) label="tar \| gzip -1 \| openssl enc -aes-256-cbc -pbkdf2" ;;
    esac
    c=${result[create_$kind]}
    x=${result[extract_$kind]}
    echo "| $label | $(printf %.2f "$c") | $(mbps "$c") | $(ratio create_pipeline create_$kind) |"\
         "$(printf %.2f "$x") | $(mbps "$x") | $(ratio extract_pipeline extract_$kind) |"
done
echo
echo "Ratios are throughput against the pipeline (its seconds over ours): 1.00 is as fast, 0.50 half as fast."
