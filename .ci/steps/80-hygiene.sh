#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Code hygiene: formatting of every C++ file, clang-tidy and cppcheck on the
# module (entry points, input and decoding), the platform stand-ins and our
# host side (the format library, the picture reader, qfimg, the desktop
# loader); the licence line of every source, script and build file.
set -euo pipefail
build="${QF_HYGIENE_BUILD:-build/ci}"
[ -f "$build/compile_commands.json" ] || cmake --preset ci >/dev/null

mapfile -t sources < <(git ls-files '*.cpp' '*.h')
echo "clang-format: ${#sources[@]} files"
clang-format --dry-run --Werror "${sources[@]}"

host=(host/platform host/format host/reader host/qfimg host/pixbuf)
mapfile -t checked < <(git ls-files 'module/*.cpp' "${host[@]/%//*.cpp}")
echo "clang-tidy: ${#checked[@]} files"
# Every check is an error (.clang-tidy), so the exit status tells; eight
# files at a time.
printf '%s\0' "${checked[@]}" |
    xargs -0 -n 1 -P 8 clang-tidy -p "$build" --quiet --extra-arg=-Wno-unknown-warning-option \
        --extra-arg=-Wno-ignored-optimization-argument 2> >(grep -v "warnings generated" >&2)

echo "cppcheck"
cppcheck --quiet --error-exitcode=1 --std=c++20 --language=c++ --inline-suppr -j 8 \
    --enable=warning,style,performance,portability --suppress=missingIncludeSystem \
    -I module/include -I module -I host/reader/include -I host/format module "${host[@]}"
bash scripts/check-licence-lines.sh
echo "hygiene: clean"
