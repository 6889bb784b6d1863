#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Debian packages: built from the ci build, checked by lintian (errors and
# warnings fail), installed on this machine with apt-get and used from the
# installed files only: qfimg, the C and C++ example hosts built against
# the installed headers through pkg-config and through the CMake package, and
# the desktop's own programs on GEM pictures through the gdk-pixbuf loader.
# Then all four are purged and nothing of theirs may be left.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/install-deps.sh build test
# The packages come from a build without the tests, which must configure and
# build with none of the test tools: GoogleTest and Google Benchmark are made
# unfindable. The gdk-pixbuf loader is asked for: its package is one of them.
build="${QF_PACKAGE_BUILD:-build/package}"
cmake --preset ci -B "$build" --no-warn-unused-cli -DQF_BUILD_TESTS=OFF -DQF_BUILD_PIXBUF_LOADER=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON >/dev/null
cmake --build "$build" -j "$(nproc)"
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
(cd "$build" && rm -f ./*.deb && cpack -G DEB >/dev/null)
packages=(libqf-img libqf-img-dev qfimg gem-pixbuf-loader)
debs=()
for p in "${packages[@]}"; do
  deb="$(ls "$PWD/$build/${p}_"*.deb)"
  debs+=("$deb")
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || { echo "FAIL: $p is not version $version" >&2; exit 1; }
  echo "---- $(basename "$deb"): $(dpkg-deb -f "$deb" Description | head -n1)"
  dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print "  " $6, $7, $8 }'
done

# lintian, errors and warnings; the tool package carries its manual page and
# bash completion.
tool_files="$(dpkg-deb -c "${debs[2]}")"  # whole, not piped into grep -q (pipefail)
for f in share/man/man1/qfimg.1.gz share/bash-completion/completions/qfimg; do
  grep -qF "$f" <<<"$tool_files" || { echo "FAIL: qfimg package has no $f" >&2; exit 1; }
done
# The loader package: the loader in gdk-pixbuf's own loader folder, the MIME
# file and the thumbnailer entry.
pixbuf_moddir="$(pkg-config --variable=gdk_pixbuf_moduledir gdk-pixbuf-2.0)"
pixbuf_cache="$(pkg-config --variable=gdk_pixbuf_cache_file gdk-pixbuf-2.0)"
pixbuf_files=("$pixbuf_moddir/libpixbufloader-gem.so" /usr/share/mime/packages/gem-pixbuf-loader.xml
              /usr/share/thumbnailers/gem.thumbnailer)
loader_files="$(dpkg-deb -c "${debs[3]}")"
for f in "${pixbuf_files[@]}"; do
  grep -qF ".$f" <<<"$loader_files" || { echo "FAIL: gem-pixbuf-loader has no $f" >&2; exit 1; }
done
lintian --fail-on error,warning "${debs[@]}"
echo "lintian: clean"

export DEBIAN_FRONTEND=noninteractive
apt_get() { apt-get -o DPkg::Lock::Timeout=600 -y -qq "$@"; }
trap 'apt_get purge "${packages[@]}" >/dev/null 2>&1 || true' EXIT
apt_get install "${debs[@]}"

work="$(mktemp -d)"
moddir="$(pkg-config --variable=moduledir qf_img)"
doc=/usr/share/doc/libqf-img-dev
[ -f "$moddir/libqf_img.so" ] || { echo "FAIL: no module in moduledir $moddir" >&2; exit 1; }
[ "$(pkg-config --modversion qf_img)" = "$version" ] || { echo "FAIL: qf_img.pc is not $version" >&2; exit 1; }
/usr/bin/qfimg --version | grep -qF "qfimg $version" || { echo "FAIL: qfimg --version is not $version" >&2; exit 1; }
man -w qfimg >/dev/null || { echo "FAIL: man finds no page for qfimg" >&2; exit 1; }

# The installed host program on a sample written by the build's encoder.
"$build/bin/qf_gemenc" chart "$work/chart.img"
/usr/bin/qfimg convert "$work/chart.img" "$work/chart.png"
file "$work/chart.png" | grep -q "PNG image data, 640 x 400, 1-bit grayscale"
/usr/bin/qfimg info "$work/chart.img" | grep -q 640
/usr/bin/qfimg convert -f pbm "$work/chart.img" "$work/chart.pbm"

# run_hosts DIR: the example hosts in DIR on the installed module. The C++
# host prints its built-in picture and every row of the chart as text; the C
# host's PBM equals qfimg's, and a corpus file's reference when there is one.
run_hosts() {
  local dir="$1"
  "$dir/minimal_host_cpp" "$moddir/libqf_img.so" >"$work/out.txt"
  grep -q '^#..............#$' "$work/out.txt"
  "$dir/minimal_host_cpp" "$moddir/libqf_img.so" "$work/chart.img" >"$work/chart.txt"
  [ "$(grep -c '^[#.]*$' "$work/chart.txt")" -eq 400 ]
  "$dir/minimal_host_c" "$moddir/libqf_img.so" "$work/chart.img" >"$work/chart-c.pbm" 2>/dev/null
  cmp "$work/chart-c.pbm" "$work/chart.pbm"
  if [ -f ../shared/corpus/tiger.img ]; then
    "$dir/minimal_host_c" "$moddir/libqf_img.so" ../shared/corpus/tiger.img >"$work/tiger.pbm" 2>/dev/null
    cmp "$work/tiger.pbm" ../shared/corpus/tiger.ref.pbm
  fi
  echo "  $dir: both hosts decoded from the installed module"
}

# Built with pkg-config's flags alone.
mkdir -p "$work/pc"
cflags="$(pkg-config --cflags qf_img)"
# shellcheck disable=SC2086
cc -std=c11 -Wall -Wextra -pedantic -Werror $cflags -o "$work/pc/minimal_host_c" "$doc/examples/minimal_host.c" -ldl
for std in c++17 c++20; do
  # shellcheck disable=SC2086
  c++ -std=$std -Wall -Wextra -pedantic -Werror $cflags -o "$work/pc/minimal_host_cpp" \
      "$doc/examples/minimal_host.cpp" -ldl
done
run_hosts "$work/pc"

# Built by a CMake project that finds the installed package.
mkdir -p "$work/cmake-src"
cat >"$work/cmake-src/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.25)
project(host LANGUAGES C CXX)
find_package(qf_img ${version} EXACT REQUIRED)
add_executable(minimal_host_c ${doc}/examples/minimal_host.c)
set_target_properties(minimal_host_c PROPERTIES C_STANDARD 11 C_EXTENSIONS OFF)
add_executable(minimal_host_cpp ${doc}/examples/minimal_host.cpp)
set_target_properties(minimal_host_cpp PROPERTIES CXX_STANDARD 17 CXX_EXTENSIONS OFF)
foreach(host minimal_host_c minimal_host_cpp)
  target_compile_options(\${host} PRIVATE -Wall -Wextra -pedantic -Werror)
  target_link_libraries(\${host} PRIVATE qf_img::headers \${CMAKE_DL_LIBS})
endforeach()
if(NOT qf_img_MODULE STREQUAL "${moddir}/libqf_img.so")
  message(FATAL_ERROR "qf_img_MODULE is \${qf_img_MODULE}, not ${moddir}/libqf_img.so")
endif()
EOF
cmake -S "$work/cmake-src" -B "$work/cmake" -G Ninja >/dev/null
cmake --build "$work/cmake" >/dev/null
run_hosts "$work/cmake"

# The desktop on GEM pictures, through the installed loader: the loader
# cache and the MIME database were rebuilt by gdk-pixbuf's and
# shared-mime-info's triggers; gio and xdg-mime name a GEM file image/x-gem
# and a raw disk image as before; the thumbnailer entry's program makes a
# preview, through the module in its own folder.
grep -qF "\"$pixbuf_moddir/libpixbufloader-gem.so\"" "$pixbuf_cache" ||
  { echo "FAIL: the loader cache $pixbuf_cache does not name the loader" >&2; exit 1; }
grep -qx 'image/x-gem' /usr/share/mime/types || { echo "FAIL: the MIME database has no image/x-gem" >&2; exit 1; }
head -c 65536 /dev/zero >"$work/zeros.img"
for f in chart.img zeros.img; do
  by_gio="$(env -u XDG_DATA_HOME -u XDG_DATA_DIRS gio info -a standard::content-type "$work/$f" |
            sed -n 's/^ *standard::content-type: //p')"
  by_xdg="$(env -u XDG_DATA_HOME -u XDG_DATA_DIRS XDG_CURRENT_DESKTOP=GNOME xdg-mime query filetype "$work/$f")"
  want=image/x-gem
  [ "$f" = chart.img ] || want=application/x-raw-disk-image
  [ "$by_gio" = "$want" ] && [ "$by_xdg" = "$want" ] ||
    { echo "FAIL: $f is $by_gio (gio), $by_xdg (xdg-mime), not $want" >&2; exit 1; }
done
env -u GDK_PIXBUF_MODULE_FILE /usr/bin/gdk-pixbuf-thumbnailer -s 128 "$work/chart.img" "$work/thumb.png"
file "$work/thumb.png" | grep -q "PNG image data, 128 x 80" || { echo "FAIL: no 128 x 80 thumbnail" >&2; exit 1; }
echo "  the desktop: image/x-gem, a raw disk image left as it was, a 128 x 80 thumbnail through the loader"

# Remove and purge; nothing of the packages may be left.
apt_get purge "${packages[@]}"
trap - EXIT
left=0
for p in "${packages[@]}"; do
  if dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -qv '^unknown ok not-installed$\|^$'; then
    echo "FAIL: $p is still known to dpkg: $(dpkg-query -W -f='${Status}' "$p")" >&2
    left=1
  fi
done
for path in "$moddir" /usr/include/qf_img /usr/bin/qfimg "$doc" /usr/share/doc/libqf-img /usr/share/doc/qfimg \
            "$(dirname "$moddir")/pkgconfig/qf_img.pc" "$(dirname "$moddir")/cmake/qf_img" \
            /usr/share/man/man1/qfimg.1 /usr/share/man/man1/qfimg.1.gz \
            /usr/share/bash-completion/completions/qfimg "${pixbuf_files[@]}" /usr/share/doc/gem-pixbuf-loader; do
  if [ -e "$path" ] || [ -L "$path" ]; then
    echo "FAIL: $path is left after the purge" >&2
    left=1
  fi
done
# The triggers have run again: no loader in the cache, no type in the database.
if grep -qF libpixbufloader-gem.so "$pixbuf_cache" || grep -qx 'image/x-gem' /usr/share/mime/types; then
  echo "FAIL: the loader cache or the MIME database still knows the loader's files" >&2
  left=1
fi
[ "$left" -eq 0 ]
rm -rf "$work"
echo "package: lintian clean; installed, qfimg, both example hosts (pkg-config and CMake builds) and the" \
     "desktop's programs through the loader ran from the installed files; purged without a trace"
