#!/usr/bin/env bash
# Whole-process comparison, on this machine and in one run, of
#   qfimg convert FILE out.pnm   (this project's host program and module)
#   gemtopnm FILE > out.pnm      (netpbm)
#   ffmpeg -i FILE out.pnm       (FFmpeg)
# on W1, a 2040 x 16000 dithered-noise bilevel file written by netpbm's
# pbmtogem, and on P1, a four-plane file of similar size written by our own
# encoder. Prints hyperfine's table and the ratios to qfimg.
#
#   bench/compare.sh [RUNS]        (installs netpbm, ffmpeg, hyperfine as root)
set -euo pipefail
cd "$(dirname "$0")/.."
runs="${1:-10}"
bash scripts/install-deps.sh core tools bench

cmake --preset release >/dev/null
cmake --build --preset release --target qfimg qf_img qf_gemenc_cli >/dev/null
bin="$PWD/build/release/bin"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# W1: keep the width at 2040 or below, where pbmtogem writes correct counts.
pgmnoise -randomseed=1 2040 16000 2>/dev/null | pamditherbw -fs 2>/dev/null | pbmtogem > "$work/w1.img"
"$bin/qf_gemenc" planar 2040 4000 "$work/p1.img" 3

# All three must give the same picture before their times mean anything.
check() {
    local name="$1" ext="$2"
    "$bin/qfimg" convert "$work/$name.img" "$work/q.$ext"
    gemtopnm "$work/$name.img" > "$work/g.$ext" 2>/dev/null
    ffmpeg -loglevel error -y -i "$work/$name.img" "$work/f.$ext"
    for other in g f; do
        if ! cmp -s <(pamtopnm < "$work/q.$ext") <(pamtopnm < "$work/$other.$ext"); then
            echo "warning: $name: qfimg and $( [ $other = g ] && echo gemtopnm || echo ffmpeg ) differ" >&2
        fi
    done
}
check w1 pbm
check p1 ppm

compare() {
    local name="$1" ext="$2"
    echo
    echo "== $name ($(stat -c %s "$work/$name.img") bytes)"
    hyperfine --warmup 2 --runs "$runs" --style basic --export-csv "$work/$name.csv" \
        -n qfimg "$bin/qfimg convert $work/$name.img $work/q.$ext" \
        -n gemtopnm "gemtopnm $work/$name.img > $work/g.$ext" \
        -n ffmpeg "ffmpeg -loglevel error -y -i $work/$name.img $work/f.$ext"
    awk -F, 'NR > 1 { mean[$1] = $2 } END {
        printf "ratios (mean time / qfimg mean time): gemtopnm %.1fx, ffmpeg %.1fx\n",
               mean["gemtopnm"] / mean["qfimg"], mean["ffmpeg"] / mean["qfimg"] }' "$work/$name.csv"
}
compare w1 pbm
compare p1 ppm
