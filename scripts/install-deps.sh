#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian packages of the named groups (scripts/packages/GROUP.txt;
# "all" means every group). As root it runs apt-get itself, one update and one
# install, and only when something is missing; otherwise it prints the line.
# A group with a line starting "#optional" among its first three (after the
# licence line) is not part of "all".
# Groups: build (compiler, CMake, libpng and the host program's headers), test,
# bench, fuzz, cross, hygiene, desktop. The older names core (build and test) and tools
# (build) still work. With --missing first it installs nothing and prints, on
# one line, the packages of the groups that are not installed.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
list_only=0
if [ "${1:-}" = --missing ]; then list_only=1; shift; fi
groups=("$@")
[ ${#groups[@]} -eq 0 ] && groups=(build)
expanded=()
for g in "${groups[@]}"; do
  case "$g" in
    all)
      for f in "$here"/packages/*.txt; do
        head -n3 "$f" | grep -q '^#optional' || expanded+=("$(basename "$f" .txt)")
      done ;;
    core) expanded+=(build test) ;;
    tools) expanded+=(build) ;;
    *) expanded+=("$g") ;;
  esac
done
packages=()
for g in "${expanded[@]}"; do
  f="$here/packages/$g.txt"
  [ -f "$f" ] || { echo "install-deps: no package group '$g'" >&2; exit 2; }
  while read -r line; do
    line="${line%%#*}"
    for p in $line; do packages+=("$p"); done
  done < "$f"
done
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ $list_only -eq 1 ]; then
  echo "${missing[*]}"
  exit 0
fi
if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: ${expanded[*]}: every package is installed"
  exit 0
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "Missing Debian packages. Install them with:" >&2
  echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get -o DPkg::Lock::Timeout=600 update -qq
apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
echo "install-deps: ${expanded[*]}: installed ${missing[*]}"
