#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Every tracked source, script and build file names its licence in one of its
# first three lines. Data (fuzz inputs, JSON, Debian control files) and prose
# are left out. Prints the files without it and fails when there are any.
set -euo pipefail
cd "$(dirname "$0")/.."
missing=0
while IFS= read -r file; do
  case "$file" in
    fuzz/corpus/* | fuzz/regressions/*.bin | packaging/* | *.json | *.md | LICENSE) continue ;;
    *.cpp | *.h | *.c | *.cmake | *.cmake.in | *.pc.in | *.sh | *.txt | *.map | *.supp | *.dict | *.h2m \
      | *.bash-completion | *.xml | *.thumbnailer | *.desktop | *.py | Makefile | .ci/run | .clang-format | .clang-tidy | .gitignore) ;;
    *) continue ;;
  esac
  if ! head -n 3 "$file" | grep -q 'SPDX-License-Identifier: MIT'; then
    echo "no SPDX-License-Identifier line: $file"
    missing=1
  fi
done < <(git ls-files)
[ "$missing" -eq 0 ] && echo "licence lines: every file has one"
exit "$missing"
