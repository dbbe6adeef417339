#!/usr/bin/env bash
# Runs one case of compare.sh again, alternately and pair by pair: in each
# round the earlier build (when given), this build and the pipeline, one
# after the other, each a whole process timed from outside; then prints every
# round's seconds and ratios (the pipeline's seconds over ours) and the median
# ratio. Single runs of the small-file cases swing by a quarter either way on
# a shared machine; runs side by side in time share its load.
#
#   bench/alternate.sh QV_BENCH WORK_FOLDER NAME ROUNDS [EARLIER_QV_BENCH] [-- CREATE_OPTIONS...]
#
# WORK_FOLDER is one compare.sh filled (its data/ is read, nothing else of it
# is touched); NAME is a set in it ("Small20000", "Set", "Set/text"). CREATE_OPTIONS go to
# qv-bench create ("--compression 1 --strength 1 --ciphers 1" for AES alone).
# With "--compression 2" among them the reference is bzip2 itself
# (tar | bzip2 -9, bzip2 -dc | tar), as in compare.sh's BZip2 case; otherwise
# tar | gzip -1 | openssl enc. Outputs go to WORK_FOLDER/alternate, emptied
# before every run.
set -euo pipefail

bench=$(readlink -f "$1")
work=$(readlink -f "$2")
name=$3
rounds=$4
earlier=
if [[ ${5:-} != "" && ${5:-} != "--" ]]; then
    earlier=$(readlink -f "$5")
fi
shift $(($# >= 5 ? 5 : $#))
[[ ${1:-} == "--" ]] && shift
options=("$@")
password=bench-password-1
data=$work/data
out=$work/alternate
archive_name=${name##*/}
reference=pipeline
for ((i = 0; i + 1 < ${#options[@]}; i++)); do
    [[ ${options[i]} == --compression && ${options[i + 1]} == 2 ]] && reference=bzip2
done

seconds() { date +%s.%N; }
elapsed() { echo "$2 - $1" | bc -l; }
fresh() { rm -rf "$out/$1"; mkdir -p "$out/$1"; sync; }

# Archives to extract from, made once by each build.
for side in ours earlier; do
    binary=$bench
    [[ $side == earlier ]] && binary=$earlier
    [[ -n $binary ]] || continue
    fresh "archive-$side"
    "$binary" create --output "$out/archive-$side" --password "$password" "${options[@]}" "$data/$name/" >/dev/null
done
if [[ $reference == bzip2 ]]; then
    tar -C "$data" -cf - "$name" | bzip2 -9 > "$out/pipeline.tar.bz2"
else
    tar -C "$data" -cf - "$name" | gzip -1 \
        | openssl enc -aes-256-cbc -pbkdf2 -pass "pass:$password" -out "$out/pipeline.enc"
fi

# One timed run of a command; prints its seconds.
timed() {
    local start
    start=$(seconds)
    "$@" >/dev/null
    elapsed "$start" "$(seconds)"
}

create_ours() { fresh c; timed "$1" create --output "$out/c" --password "$password" "${options[@]}" "$data/$name/"; }
extract_ours() {
    fresh x
    timed "$1" extract --output "$out/x" --password "$password" "$out/archive-$2/$archive_name.enc"
}
create_pipeline() {
    fresh c
    if [[ $reference == bzip2 ]]; then
        timed bash -o pipefail -c "tar -C '$data' -cf - '$name' | bzip2 -9 > '$out/c/p.tar.bz2'"
    else
        timed bash -o pipefail -c "tar -C '$data' -cf - '$name' | gzip -1 \
            | openssl enc -aes-256-cbc -pbkdf2 -pass 'pass:$password' -out '$out/c/p.enc'"
    fi
}
extract_pipeline() {
    fresh x
    if [[ $reference == bzip2 ]]; then
        timed bash -o pipefail -c "bzip2 -dc '$out/pipeline.tar.bz2' | tar -C '$out/x' -xf -"
    else
        timed bash -o pipefail -c "openssl enc -d -aes-256-cbc -pbkdf2 -pass 'pass:$password' \
            -in '$out/pipeline.enc' | gzip -dc | tar -C '$out/x' -xf -"
    fi
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { printf %.2f "$(echo "$1 / $2" | bc -l)"; }

echo "load average (1, 5, 15 minutes) at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
for job in create extract; do
    ours_ratios=() earlier_ratios=()
    echo
    echo "$job $name, ${options[*]:-empty-store defaults}, $rounds rounds (seconds; ratio = $reference / ours)"
    for ((round = 1; round <= rounds; round++)); do
        line="round $round:"
        if [[ -n $earlier ]]; then
            e=$("${job}_ours" "$earlier" earlier)
            line+=" earlier $(printf %.2f "$e")"
        fi
        o=$("${job}_ours" "$bench" ours)
        p=$("${job}_pipeline")
        line+=" this $(printf %.2f "$o") $reference $(printf %.2f "$p") ratio $(ratio "$p" "$o")"
        ours_ratios+=("$(ratio "$p" "$o")")
        if [[ -n $earlier ]]; then
            line+=" earlier ratio $(ratio "$p" "$e")"
            earlier_ratios+=("$(ratio "$p" "$e")")
        fi
        echo "$line"
    done
    echo "median ratio, this build: $(printf '%s\n' "${ours_ratios[@]}" | median)"
    [[ -z $earlier ]] || echo "median ratio, earlier build: $(printf '%s\n' "${earlier_ratios[@]}" | median)"
done
echo "load average (1, 5, 15 minutes) at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
