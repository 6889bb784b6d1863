#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Code hygiene: formatting of every C++ file, clang-tidy and cppcheck on the
# module (entry points, input and decoding) and the platform stand-ins; the licence
# line of every source, script and build file.
set -euo pipefail
build="${QF_HYGIENE_BUILD:-build/ci}"
[ -f "$build/compile_commands.json" ] || cmake --preset ci >/dev/null

mapfile -t sources < <(git ls-files '*.cpp' '*.h')
echo "clang-format: ${#sources[@]} files"
clang-format --dry-run --Werror "${sources[@]}"

mapfile -t checked < <(git ls-files 'module/*.cpp' 'host/platform/*.cpp')
echo "clang-tidy: ${#checked[@]} files"
# Every check is an error (.clang-tidy), so the exit status tells.
clang-tidy -p "$build" --quiet --extra-arg=-Wno-unknown-warning-option --extra-arg=-Wno-ignored-optimization-argument "${checked[@]}" 2> >(grep -v "warnings generated" >&2)

echo "cppcheck"
cppcheck --quiet --error-exitcode=1 --std=c++20 --language=c++ --inline-suppr \
    --enable=warning,style,performance,portability --suppress=missingIncludeSystem \
    -I module/include -I module module host/platform
bash scripts/check-licence-lines.sh
echo "hygiene: clean"
