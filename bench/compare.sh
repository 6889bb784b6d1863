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
# same kind of file 4 times as tall, and of qfimg on R1. Last, writing GEM
# IMG: qfimg convert PAGE.pbm -f img against pbmtogem PAGE.pbm on the same
# bilevel pages (the text page's PBM, W1's picture as PBM, a corpus file,
# a 1 x 1 PBM), both to standard output into a file, on the cores
# QF_BENCH_CPUS names: the same pixels back through gemtopnm, the sizes,
# the times and ratios. Beside them runs the floor, qf_write_floor
# (bench/write_floor.cpp): a program that reads the PBM whole and writes as
# many bytes as qfimg's file to standard output, coding nothing, the least a
# whole-process writer can take on this machine. QF_BENCH_ENCODE_ROUNDS
# rounds (default 5), the programs' order reversed every other round; the
# medians of the rounds' medians, pbmtogem's over qfimg's and qfimg's over
# the floor's; with the peak memory of both programs on a 4080 x 32767
# dither, the most rows GEM IMG's readers take.
#
#   bench/compare.sh [RUNS]     (installs netpbm, ffmpeg, hyperfine as root)
#
# QF_BENCH_BUILD names the build directory (default build/release, a
# Release build like the release preset's). QF_BENCH_CPU pins every command
# to that CPU (taskset). QF_BENCH_BEFORE names the bin directory of another
# build, whose qfimg runs beside ours as "qfimg-before" (before and after in
# one run).
#
# QF_BENCH_ONLY runs only the parts it names (comma-separated): pnm (W1, P1
# and the page to netpbm, and qfimg's fixed costs), png (W1 and the page to
# PNG), r1, small, batch, encode (writing GEM IMG), memory; every part when
# unset. The batch alone,
# on 8 cores, against another build:
#
#   QF_BENCH_ONLY=batch QF_BENCH_JOBS="1 8" QF_BENCH_BATCH_CPUS=0-7 \
#       QF_BENCH_BEFORE=OTHER/bin bench/compare.sh
#
# QF_BENCH_JOBS lists the batch's job counts (default 1 2 4 8 12 15),
# QF_BENCH_BATCH_CPUS the cores it is pinned to (default: none) and
# QF_BENCH_BATCH_RUNS its runs of each (default 3). The small file is the
# corpus's smallest unless QF_BENCH_SMALL names one.
set -euo pipefail
cd "$(dirname "$0")/.."
runs="${1:-10}"
build="${QF_BENCH_BUILD:-build/release}"
bash scripts/install-deps.sh build test bench

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target qfimg qf_img qf_gemenc_cli qf_truecolour_picture qf_write_floor >/dev/null
bin="$(cd "$build/bin" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# Pinning: hyperfine itself runs under taskset, and its commands inherit the
# CPU, so that no command pays for an extra program start.
pin=()
[ -z "${QF_BENCH_CPU:-}" ] || pin=(taskset -c "$QF_BENCH_CPU")
before="${QF_BENCH_BEFORE:-}"
wanted() { [ -z "${QF_BENCH_ONLY:-}" ] || [[ ",$QF_BENCH_ONLY," == *",$1,"* ]]; }
page="$PWD/../shared/bench/page300.img"
[ -f "$page" ] || { echo "note: $page not found, the text page is left out" >&2; page=""; }

# pamditherbw writes PAM, which pbmtogem refuses: pamtopnm makes it PBM.
# Keep the width at 2040 or below, where pbmtogem writes correct counts;
# both seeds fixed, so that every run has the same picture.
noisePbm() { pgmnoise -randomseed=1 2040 "$1" 2>/dev/null | pamditherbw -fs -randomseed=1 2>/dev/null | pamtopnm; }
noise() { noisePbm "$1" | pbmtogem; }
if wanted pnm || wanted png || wanted memory; then
    noise 16000 > "$work/w1.img"
    # W4: pbmtogem takes at most 32767 rows, so W1's rows four times over (each
    # row of W1 is coded on its own) behind W1's header with the height 64000.
    {
        head -c 14 "$work/w1.img"
        printf '\xfa\x00'
        for _ in 1 2 3 4; do tail -c +17 "$work/w1.img"; done
    } > "$work/w4.img"
fi
! wanted pnm || "$bin/qf_gemenc" planar 2040 4000 "$work/p1.img" 3 >/dev/null
! { wanted r1 || wanted memory; } || "$bin/qf_truecolour_picture" 4096 4096 "$work/r1.img"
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
if wanted pnm; then
    check w1 pbm
    check p1 ppm
    [ -z "$page" ] || check page pbm
fi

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
# The median of each command's round medians, from hyperfine's CSV files,
# in seconds: one "name seconds" line each, in the order they first stand.
roundMedians() {
    cat "$@" | awk -F, '$1 != "command" { m[$1] = m[$1] " " $4; if (!($1 in seen)) { seen[$1]; order[++n] = $1 } }
        function median(list,   v, k, i, j, t) {
            k = split(list, v, " ")
            for (i = 1; i <= k; ++i) for (j = i + 1; j <= k; ++j) if (v[j] < v[i]) { t = v[i]; v[i] = v[j]; v[j] = t }
            return k % 2 ? v[(k + 1) / 2] : (v[k / 2] + v[k / 2 + 1]) / 2 }
        END { for (i = 1; i <= n; ++i) printf "%s\t%.9f\n", order[i], median(m[order[i]]) }'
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
! wanted pnm || compare w1 pbm
! wanted png || pngCompare w1
! wanted pnm || compare p1 ppm
if [ -n "$page" ] && wanted pnm; then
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
fi
[ -z "$page" ] || ! wanted png || pngCompare page

# R1 to PNG: qfimg's stripes on several cores against FFmpeg's encoder,
# both on the cores QF_BENCH_CPUS names (default: every core the script
# has), the same pixels, and the sizes.
if wanted r1; then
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
fi

# A small file (the corpus's smallest) to PBM: qfimg into a new file, over
# the file it wrote before (a replaced file is synced before it takes the
# name), and to standard output, against gemtopnm, its output put in a file
# by hyperfine (no shell between). The new file is removed before every
# run of every command. QF_BENCH_SMALL_ROUNDS rounds (default 5) of all of
# them one after the other, so that the machine's moods fall on each
# alike; the medians of the rounds' medians, and their ratios to gemtopnm's.
corpus="$PWD/../shared/corpus"
small="${QF_BENCH_SMALL:-$(ls -S "$corpus"/*.img 2>/dev/null | tail -n 1 || true)}"
if [ -n "$small" ] && wanted small; then
    echo
    echo "== a small file to PBM: $(basename "$small") ($(stat -c %s "$small") bytes)"
    cmds=(-n qfimg "$bin/qfimg convert $small $work/n.pbm")
    [ -z "$before" ] || cmds+=(-n qfimg-before "$before/qfimg convert $small $work/n.pbm")
    cmds+=(-n gemtopnm "gemtopnm $small"
        -n "qfimg replacing" "$bin/qfimg convert $small $work/r.pbm"
        -n "qfimg to stdout" "$bin/qfimg convert -f pbm $small -")
    for ((round = 1; round <= ${QF_BENCH_SMALL_ROUNDS:-5}; ++round)); do
        "${pin[@]}" hyperfine -N --warmup 5 --runs "$((runs * 3))" --style none --output "$work/g.pbm" \
            --prepare "rm -f $work/n.pbm" --export-csv "$work/small$round.csv" "${cmds[@]}" >/dev/null
    done
    roundMedians "$work"/small[0-9]*.csv | awk -F'\t' '{ t[NR] = $2; name[NR] = $1; if ($1 == "gemtopnm") g = $2 }
        END { for (i = 1; i <= NR; ++i) printf "%-16s %.3f ms  %.2f of gemtopnm\n", name[i], 1000 * t[i], t[i] / g }'
fi

# A batch: 2,000 files, the corpus's GEM files copied round and round, to
# PNG at 1 to 15 jobs; the speed-up is the time at -j 1 over the time at -j N.
batchPin=()
[ -z "${QF_BENCH_BATCH_CPUS:-}" ] || batchPin=(taskset -c "$QF_BENCH_BATCH_CPUS")
if ! wanted batch; then
    :
elif compgen -G "$corpus/*.img" >/dev/null; then
    mkdir -p "$work/batch"
    mapfile -t gem < <(ls "$corpus"/*.img "$corpus"/variants/*.img 2>/dev/null)
    for ((i = 0; i < 2000; ++i)); do cp "${gem[i % ${#gem[@]}]}" "$work/batch/f$i.img"; done
    echo
    echo "== a batch of 2,000 files to PNG, cores ${QF_BENCH_BATCH_CPUS:-all}"
    # The names are expanded here, once: the commands run without a shell
    # (-N), so that no run pays for one, and before and after alternate.
    names=("$work"/batch/*.img)
    jobsRuns=()
    for j in ${QF_BENCH_JOBS:-1 2 4 8 12 15}; do
        jobsRuns+=(-n "jobs $j" "$bin/qfimg convert -q -j $j -o $work/out ${names[*]}")
        [ -z "$before" ] ||
            jobsRuns+=(-n "before jobs $j" "$before/qfimg convert -q -j $j -o $work/out ${names[*]}")
    done
    # The outputs of the run before are removed untimed.
    "${batchPin[@]}" hyperfine -N --warmup 1 --runs "${QF_BENCH_BATCH_RUNS:-3}" --style basic \
        --prepare "rm -rf $work/out" --export-csv "$work/batch.csv" "${jobsRuns[@]}"
    # Each build's speed-up over its first job count (-j 1 by default).
    awk -F, 'NR > 1 { mean[$1] = $2; order[++n] = $1 } END {
        for (w = 0; w <= 1; ++w) {
            prefix = w ? "before jobs " : "jobs "; line = ""
            for (i = 1; i <= n; ++i) if (index(order[i], prefix) == 1) {
                if (line == "") { base = mean[order[i]]; line = (w ? "before: " : "") "speed-up over " order[i] ":" }
                else line = line sprintf(" %s %.2fx", order[i], base / mean[order[i]])
            }
            if (line != "") print line
        } }' "$work/batch.csv"
else
    echo "note: $corpus not found, the batch is left out" >&2
fi

# GEM IMG writing, on the cores QF_BENCH_CPUS names (the writer codes a
# large page's lines on several threads; pbmtogem takes one): both programs
# and the floor write to standard output, which hyperfine puts into a file.
readsBack() { cmp -s <(gemtopnm "$1" 2>/dev/null | pamtopnm) <(pamtopnm < "$2"); }
encodeCompare() {
    local cores=()
    [ -z "${QF_BENCH_CPUS:-}" ] || cores=(taskset -c "$QF_BENCH_CPUS")
    noisePbm 16000 > "$work/dither.pbm"
    printf 'P4\n1 1\n\0' > "$work/one.pbm"
    local pages=("$work/dither.pbm")
    [ -z "$page" ] || pages=("${page%.img}.ref.pbm" "${pages[@]}")
    [ ! -f "$PWD/../shared/corpus/tiger.ref.pbm" ] || pages+=("$PWD/../shared/corpus/tiger.ref.pbm")
    pages+=("$work/one.pbm")
    for pbm in "${pages[@]}"; do
        local name; name="$(basename "$pbm" .pbm)"
        "$bin/qfimg" convert -f img "$pbm" - > "$work/e.img"
        pbmtogem "$pbm" > "$work/n.img" 2>/dev/null
        # pbmtogem mis-codes solid runs of 128 bytes or more (a blank row of
        # the text page): its file is timed all the same.
        readsBack "$work/e.img" "$pbm" || echo "warning: $name: qfimg's file reads back other pixels" >&2
        readsBack "$work/n.img" "$pbm" || echo "note: $name: pbmtogem's file reads back other pixels" >&2
        echo
        echo "== writing GEM IMG: $name ($(head -c 20 "$pbm" | sed -n 2p), $(stat -c %s "$pbm") bytes of PBM), cores ${QF_BENCH_CPUS:-all}"
        local ours theirs
        ours=$(stat -c %s "$work/e.img") theirs=$(stat -c %s "$work/n.img")
        awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "GEM IMG bytes: qfimg %d, pbmtogem %d (%.1f %%)\n", a, b, 100 * a / b }'
        local cmds=(-n qfimg "$bin/qfimg convert -f img $pbm -")
        [ -z "$before" ] || cmds+=(-n qfimg-before "$before/qfimg convert -f img $pbm -")
        cmds+=(-n pbmtogem "pbmtogem $pbm" -n floor "$bin/qf_write_floor $pbm $ours")
        rm -f "$work"/encode[0-9]*.csv
        for ((round = 1; round <= ${QF_BENCH_ENCODE_ROUNDS:-5}; ++round)); do
            local order=("${cmds[@]}")
            if ((round % 2 == 0)); then
                order=()
                for ((i = ${#cmds[@]} - 3; i >= 0; i -= 3)); do order+=("${cmds[@]:i:3}"); done
            fi
            "${cores[@]}" hyperfine -N --warmup 3 --runs "$runs" --style none --output "$work/out.img" \
                --export-csv "$work/encode$round.csv" "${order[@]}" >/dev/null
        done
        roundMedians "$work"/encode[0-9]*.csv | awk -F'\t' '{ t[$1] = $2; name[NR] = $1 }
            END {
                for (i = 1; i <= NR; ++i) printf "%-14s %8.3f ms\n", name[i], 1000 * t[name[i]]
                line = sprintf("pbmtogem / qfimg %.1fx, qfimg / floor %.2fx", t["pbmtogem"] / t["qfimg"], t["qfimg"] / t["floor"])
                if ("qfimg-before" in t) line = line sprintf(", qfimg-before / qfimg %.2fx", t["qfimg-before"] / t["qfimg"])
                print line; printf "ten times pbmtogem is %.3f ms\n", 100 * t["pbmtogem"] }'
    done
    # Peak memory on the most rows GEM IMG's readers take, twice the width
    # of the others: qfimg keeps the rows in flight only (pbmtogem, for
    # rows of at most 2040 pixels, left out).
    pgmnoise -randomseed=1 4080 32767 2>/dev/null | pamditherbw -fs -randomseed=1 2>/dev/null | pamtopnm > "$work/tall.pbm"
    echo
    echo "== writing GEM IMG: peak memory (max RSS, kB), 4080 x 32767 dither ($(stat -c %s "$work/tall.pbm") bytes of PBM), cores ${QF_BENCH_CPUS:-all}"
    echo "qfimg $(peak "${cores[@]}" "$bin/qfimg" convert -f img "$work/tall.pbm" -)"
    [ -z "$before" ] || echo "qfimg-before $(peak "${cores[@]}" "$before/qfimg" convert -f img "$work/tall.pbm" -)"
}
# Peak resident memory (kB) of one conversion, by GNU time.
peak() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1; }
! wanted encode || encodeCompare

# Peak resident memory of one conversion (peak, above). qfimg calls a
# height above 32767 implausible and wants --force for W4; gemtopnm reads the
# height as a signed number and makes nothing of W4, so it is left out there.
wanted memory || exit 0
echo
echo "== peak memory (max RSS, kB): W1 2040 x 16000, W4 2040 x 64000"
qw1=$(peak "$bin/qfimg" convert --force "$work/w1.img" "$work/q.pbm")
qw4=$(peak "$bin/qfimg" convert --force "$work/w4.img" "$work/q.pbm")
gw1=$(peak sh -c "gemtopnm $work/w1.img > $work/g.pbm")
fw1=$(peak ffmpeg -loglevel error -y -i "$work/w1.img" "$work/f.pbm")
fw4=$(peak ffmpeg -loglevel error -y -i "$work/w4.img" "$work/f.pbm")
printf '%-10s %10s %10s\n' program W1 W4 qfimg "$qw1" "$qw4" gemtopnm "$gw1" - ffmpeg "$fw1" "$fw4"
echo "qfimg, R1 to PNG: $(peak "$bin/qfimg" convert "$work/r1.img" "$work/q.png") kB"
