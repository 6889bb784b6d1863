#!/usr/bin/env bash
# The Debian package: built from the ci build, installed on this machine with
# apt-get, used from the installed files only, then removed again.
set -euo pipefail
build="${QF_PACKAGE_BUILD:-build/ci}"
[ -f "$build/CMakeCache.txt" ] || { cmake --preset ci && cmake --build --preset ci; }
(cd "$build" && rm -f libqf-img_*.deb && cpack -G DEB)
deb="$(ls "$PWD/$build"/libqf-img_*.deb)"
dpkg-deb -I "$deb" | sed -n '/Package:/,/Description:/p'

export DEBIAN_FRONTEND=noninteractive
apt-get install -y -qq "$deb"
trap 'apt-get remove -y -qq libqf-img >/dev/null || true' EXIT

work="$(mktemp -d)"
moddir=/usr/lib/qf_img
# The installed host program on a sample written by the installed-free encoder.
"$build/bin/qf_gemenc" chart "$work/chart.img"
/usr/bin/qfimg convert "$work/chart.img" "$work/chart.png"
file "$work/chart.png" | grep -q "PNG image data, 640 x 400, 1-bit grayscale"
/usr/bin/qfimg info "$work/chart.img" | grep -q 640
# The example host, compiled against the installed headers only, on the installed module.
g++ -std=c++20 -Wall -Wextra -Werror -I/usr/include -o "$work/minimal_host" \
    /usr/share/doc/libqf_img/examples/minimal_host.cpp -ldl
"$work/minimal_host" "$moddir/libqf_img.so" | tee "$work/out.txt"
grep -q '^#..............#$' "$work/out.txt"
"$moddir/minimal_host" "$moddir/libqf_img.so" "$work/chart.img" > "$work/chart.txt"
sed -n 1,3p "$work/chart.txt"
[ "$(grep -c '^[#.]*$' "$work/chart.txt")" -eq 400 ]
echo "package: installed, qfimg and the example host ran from the installed files"
