#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Whole-process comparison, on this machine and in one run, of
#   qfimg convert FILE out.pnm   (this project's host program and module)
#   gemtopnm FILE > out.pnm      (netpbm)
#   ffmpeg -i FILE out.pnm       (FFmpeg)
# on W1, a 2040 x 16000 dithered-noise bilevel file written by netpbm's
# pbmtogem, on P1, a 2040 x 4000 four-plane file written by our own
# encoder, and on the text page ../shared/bench/page300.img when it is there
# (left out otherwise), with what of qfimg's time on it is fixed cost; then
# W1 and the text page to PNG:
#   qfimg convert FILE out.png   against   gemtopnm FILE | pnmtopng > out.png
# with the sizes of the two files; then R1, a 4096 x 4096 24-bit XIMG picture
# like a photograph, to PNG against ffmpeg -i FILE out.png, on every core the
# script may use; then a batch of 2,000 files (the corpus's files copied
# over and over) to PNG at -j 1 to -j 15. Prints hyperfine's table and the
# ratios to qfimg, then the peak memory of each program on W1 and on W4, the
# same kind of file 4 times as tall, and of qfimg on R1.
#
#   bench/compare.sh [RUNS]     (installs netpbm, ffmpeg, hyperfine as root)
#
# QF_BENCH_BUILD names the build directory (default build/release, a
# Release build like the release preset's). QF_BENCH_CPU pins every command
# to that CPU (taskset). QF_BENCH_BEFORE names the bin directory of another
# build, whose qfimg runs beside ours as "qfimg-before" (before and after in
# one run).
set -euo pipefail
cd "$(dirname "$0")/.."
runs="${1:-10}"
build="${QF_BENCH_BUILD:-build/release}"
bash scripts/install-deps.sh build test bench

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target qfimg qf_img qf_gemenc_cli qf_truecolour_picture >/dev/null
bin="$(cd "$build/bin" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# Pinning: hyperfine itself runs under taskset, and its commands inherit the
# CPU, so that no command pays for an extra program start.
pin=()
[ -z "${QF_BENCH_CPU:-}" ] || pin=(taskset -c "$QF_BENCH_CPU")
before="${QF_BENCH_BEFORE:-}"
page="$PWD/../shared/bench/page300.img"
[ -f "$page" ] || { echo "note: $page not found, the text page is left out" >&2; page=""; }

# pamditherbw writes PAM, which pbmtogem refuses: pamtopnm makes it PBM.
# Keep the width at 2040 or below, where pbmtogem writes correct counts.
noise() { pgmnoise -randomseed=1 2040 "$1" 2>/dev/null | pamditherbw -fs 2>/dev/null | pamtopnm | pbmtogem; }
noise 16000 > "$work/w1.img"
# W4: pbmtogem takes at most 32767 rows, so W1's rows four times over (each
# row of W1 is coded on its own) behind W1's header with the height 64000.
{
    head -c 14 "$work/w1.img"
    printf '\xfa\x00'
    for _ in 1 2 3 4; do tail -c +17 "$work/w1.img"; done
} > "$work/w4.img"
"$bin/qf_gemenc" planar 2040 4000 "$work/p1.img" 3 >/dev/null
"$bin/qf_truecolour_picture" 4096 4096 "$work/r1.img"
[ -z "$page" ] || ln -s "$page" "$work/page.img"

# The three must give the same picture before their times mean anything.
# Bilevel: the same bytes. Four-plane: the palettes differ, so the pixels are
# compared through the colours: each colour of the other program's picture
# must stand for one single colour of qfimg's.
pixels() { pnmtoplainpnm "$1" | tail -n +4 | tr -s ' \n' '\n\n' | grep -v '^$' | paste -d, - - -; }
samePicture() {
    local ours="$1" theirs="$2"
    if head -c 2 "$ours" | grep -q P4; then
        cmp -s <(pamtopnm < "$ours") <(pamtopnm < "$theirs")
    else
        paste -d' ' <(pixels "$ours") <(pixels "$theirs") |
            awk '{ if (($2 in of) && of[$2] != $1) bad = 1; of[$2] = $1 } END { exit bad }'
    fi
}
check() {
    local name="$1" ext="$2"
    "$bin/qfimg" convert "$work/$name.img" "$work/q.$ext"
    gemtopnm "$work/$name.img" > "$work/g.$ext" 2>/dev/null
    ffmpeg -loglevel error -y -i "$work/$name.img" "$work/f.$ext"
    for other in g f; do
        local who; who=$([ $other = g ] && echo gemtopnm || echo ffmpeg)
        if samePicture "$work/q.$ext" "$work/$other.$ext"; then
            echo "$name: qfimg and $who give the same picture"
        else
            echo "warning: $name: qfimg and $who differ" >&2
        fi
    done
}
check w1 pbm
check p1 ppm
[ -z "$page" ] || check page pbm

compare() {
    local name="$1" ext="$2"
    echo
    echo "== $name ($(stat -L -c %s "$work/$name.img") bytes)"
    local extra=()
    [ -z "$before" ] || extra=(-n qfimg-before "$before/qfimg convert $work/$name.img $work/b.$ext")
    "${pin[@]}" hyperfine --warmup 3 --runs "$runs" --style basic --export-csv "$work/$name.csv" \
        -n qfimg "$bin/qfimg convert $work/$name.img $work/q.$ext" "${extra[@]}" \
        -n gemtopnm "gemtopnm $work/$name.img > $work/g.$ext" \
        -n ffmpeg "ffmpeg -loglevel error -y -i $work/$name.img $work/f.$ext"
    ratios "$work/$name.csv" gemtopnm ffmpeg ${before:+qfimg-before}
}
# The mean times of the named commands over qfimg's, from hyperfine's CSV.
ratios() {
    local csv="$1"
    shift
    awk -F, -v names="$(IFS=/; echo "$*")" 'NR > 1 { mean[$1] = $2 } END {
        n = split(names, name, "/"); line = "ratios (mean time / qfimg mean time):"
        for (i = 1; i <= n; ++i) line = line sprintf(" %s %.1fx", name[i], mean[name[i]] / mean["qfimg"])
        print line }' "$csv"
}
# To PNG: qfimg's default compression against netpbm's pnmtopng, the pixels
# of the two files compared, and their sizes. Each run writes a new file, as
# the shell's redirection gives pnmtopng one: over its own file of the run
# before, qfimg would sync it before it takes the name, which the shell's
# redirection does not.
pngCompare() {
    local name="$1"
    echo
    echo "== $name to PNG"
    # One --prepare for each command, in the order of the commands: each
    # removes only its own command's file, which is compared below.
    local extra=() prepare=(--prepare "rm -f $work/q.png")
    [ -z "$before" ] || extra=(-n qfimg-before "$before/qfimg convert $work/$name.img $work/b.png")
    [ -z "$before" ] || prepare+=(--prepare "rm -f $work/b.png")
    prepare+=(--prepare "rm -f $work/g.png")
    "${pin[@]}" hyperfine --warmup 3 --runs "$runs" --style basic --export-csv "$work/png.csv" "${prepare[@]}" \
        -n qfimg "$bin/qfimg convert $work/$name.img $work/q.png" "${extra[@]}" \
        -n "gemtopnm | pnmtopng" "sh -c 'gemtopnm $work/$name.img | pnmtopng > $work/g.png'"
    ratios "$work/png.csv" "gemtopnm | pnmtopng" ${before:+qfimg-before}
    cmp -s <(pngtopam "$work/q.png") <(pngtopam "$work/g.png") ||
        echo "warning: $name: qfimg's PNG and pnmtopng's differ in their pixels" >&2
    printf 'PNG bytes: qfimg %s, pnmtopng %s (%s %%)\n' "$(stat -c %s "$work/q.png")" \
        "$(stat -c %s "$work/g.png")" "$(( 100 * $(stat -c %s "$work/q.png") / $(stat -c %s "$work/g.png") ))"
}
compare w1 pbm
pngCompare w1
compare p1 ppm
if [ -n "$page" ]; then
    compare page pbm
    # What of the page's time is fixed: the program's start alone (--help
    # loads no module), the start with the module loaded and the header read
    # (info), and the same conversion to standard output (no file written).
    echo
    echo "== qfimg's fixed costs"
    "${pin[@]}" hyperfine -N --warmup 3 --runs "$((runs * 3))" --style basic \
        -n "qfimg --help" "$bin/qfimg --help" \
        -n "qfimg info" "$bin/qfimg info $work/page.img" \
        -n "qfimg to stdout" "$bin/qfimg convert -f pbm $work/page.img -" \
        -n "qfimg to a file" "$bin/qfimg convert $work/page.img $work/q.pbm"
    pngCompare page
fi

# R1 to PNG: qfimg's stripes on several cores against FFmpeg's encoder,
# both on the cores QF_BENCH_CPUS names (default: every core the script
# has), the same pixels, and the sizes.
echo
echo "== R1 (4096 x 4096, 24-bit) to PNG, cores ${QF_BENCH_CPUS:-all}"
cores=()
[ -z "${QF_BENCH_CPUS:-}" ] || cores=(taskset -c "$QF_BENCH_CPUS")
extra=()
[ -z "$before" ] || extra=(-n qfimg-before "$before/qfimg convert $work/r1.img $work/b.png")
"${cores[@]}" hyperfine --warmup 1 --runs "$runs" --style basic --export-csv "$work/r1.csv" \
    -n qfimg "$bin/qfimg convert $work/r1.img $work/q.png" "${extra[@]}" \
    -n ffmpeg "ffmpeg -loglevel error -y -i $work/r1.img $work/f.png"
ratios "$work/r1.csv" ffmpeg ${before:+qfimg-before}
cmp -s <(pngtopam "$work/q.png") <(pngtopam "$work/f.png") ||
    echo "warning: R1: qfimg's PNG and FFmpeg's differ in their pixels" >&2
printf 'PNG bytes: qfimg %s, ffmpeg %s\n' "$(stat -c %s "$work/q.png")" "$(stat -c %s "$work/f.png")"

# A small file (the corpus's smallest) to PBM: qfimg into a new file, over
# the file it wrote before (a replaced file is synced before it takes the
# name), and to standard output, against gemtopnm into a file. The new
# file is removed before every run of every command.
corpus="$PWD/../shared/corpus"
small="$(ls -S "$corpus"/*.img 2>/dev/null | tail -n 1 || true)"
if [ -n "$small" ]; then
    echo
    echo "== a small file to PBM: $(basename "$small") ($(stat -c %s "$small") bytes)"
    "${pin[@]}" hyperfine -N --warmup 5 --runs "$((runs * 10))" --style basic --export-csv "$work/small1.csv" \
        --prepare "rm -f $work/n.pbm" \
        -n qfimg "$bin/qfimg convert $small $work/n.pbm" \
        -n "qfimg replacing" "$bin/qfimg convert $small $work/r.pbm" \
        -n "qfimg to stdout" "$bin/qfimg convert -f pbm $small -"
    # gemtopnm writes to standard output: hyperfine puts that into the file,
    # with no shell between.
    "${pin[@]}" hyperfine -N --warmup 5 --runs "$((runs * 10))" --style basic --export-csv "$work/small2.csv" \
        --output "$work/g.pbm" -n gemtopnm "gemtopnm $small"
    { cat "$work/small1.csv"; tail -n +2 "$work/small2.csv"; } > "$work/small.csv"
    ratios "$work/small.csv" "qfimg replacing" "qfimg to stdout" gemtopnm
fi

# A batch: 2,000 files, the corpus's GEM files copied round and round, to
# PNG at 1 to 15 jobs; the speed-up is the time at -j 1 over the time at -j N.
if compgen -G "$corpus/*.img" >/dev/null; then
    mkdir -p "$work/batch"
    mapfile -t gem < <(ls "$corpus"/*.img "$corpus"/variants/*.img 2>/dev/null)
    for ((i = 0; i < 2000; ++i)); do cp "${gem[i % ${#gem[@]}]}" "$work/batch/f$i.img"; done
    echo
    echo "== a batch of 2,000 files to PNG"
    jobsRuns=()
    for j in 1 2 4 8 12 15; do
        jobsRuns+=(-n "jobs $j" "$bin/qfimg convert -q -j $j -o $work/out $work/batch/*.img")
        if [ -n "$before" ] && { [ $j = 1 ] || [ $j = 8 ]; }; then
            jobsRuns+=(-n "before jobs $j" "$before/qfimg convert -q -j $j -o $work/out $work/batch/*.img")
        fi
    done
    # The outputs of the run before are removed untimed.
    hyperfine --warmup 1 --runs 3 --style basic --prepare "rm -rf $work/out" --export-csv "$work/batch.csv" \
        "${jobsRuns[@]}"
    awk -F, 'NR > 1 { mean[$1] = $2; order[++n] = $1 } END {
        line = "speed-up over -j 1:"
        for (i = 1; i <= n; ++i)
            if (order[i] ~ /^jobs/) line = line sprintf(" %s %.2fx", order[i], mean["jobs 1"] / mean[order[i]])
        if ("before jobs 1" in mean)
            line = line sprintf("; before: jobs 8 %.2fx", mean["before jobs 1"] / mean["before jobs 8"])
        print line }' "$work/batch.csv"
else
    echo "note: $corpus not found, the batch is left out" >&2
fi

# Peak resident memory (kB) of one conversion, by GNU time. qfimg calls a
# height above 32767 implausible and wants --force for W4; gemtopnm reads the
# height as a signed number and makes nothing of W4, so it is left out there.
peak() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1; }
echo
echo "== peak memory (max RSS, kB): W1 2040 x 16000, W4 2040 x 64000"
qw1=$(peak "$bin/qfimg" convert --force "$work/w1.img" "$work/q.pbm")
qw4=$(peak "$bin/qfimg" convert --force "$work/w4.img" "$work/q.pbm")
gw1=$(peak sh -c "gemtopnm $work/w1.img > $work/g.pbm")
fw1=$(peak ffmpeg -loglevel error -y -i "$work/w1.img" "$work/f.pbm")
fw4=$(peak ffmpeg -loglevel error -y -i "$work/w4.img" "$work/f.pbm")
printf '%-10s %10s %10s\n' program W1 W4 qfimg "$qw1" "$qw4" gemtopnm "$gw1" - ffmpeg "$fw1" "$fw4"
echo "qfimg, R1 to PNG: $(peak "$bin/qfimg" convert "$work/r1.img" "$work/q.png") kB"
