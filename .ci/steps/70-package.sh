#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Debian packages: built from the ci build, checked by lintian (errors and
# warnings fail), installed on this machine with apt-get and used from the
# installed files only: qfimg, the C and C++ example hosts and the picture
# library's C example built against the installed files through pkg-config
# and through the CMake packages, the desktop's own programs on GEM pictures
# through the gdk-pixbuf loader, Pillow through the Python module and a Qt
# program through the Qt plugin. Then all are purged and nothing of theirs
# may be left.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/install-deps.sh build test
# The packages come from a build without the tests, which must configure and
# build with none of the test tools: GoogleTest and Google Benchmark are made
# unfindable. The gdk-pixbuf loader and the Qt plugin are asked for: their
# packages are among them.
build="${QF_PACKAGE_BUILD:-build/package}"
cmake --preset ci -B "$build" --no-warn-unused-cli -DQF_BUILD_TESTS=OFF -DQF_BUILD_PIXBUF_LOADER=ON -DQF_BUILD_QT_PLUGIN=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON >/dev/null
cmake --build "$build" -j "$(nproc)"
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
(cd "$build" && rm -f ./*.deb && cpack -G DEB >/dev/null)
packages=(libqf-img libqf-img-dev qfimg gem-pixbuf-loader libqf-picture1 python3-qfimg gem-qimage-plugin)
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
# file, the thumbnailer entry and its program with its manual page.
pixbuf_moddir="$(pkg-config --variable=gdk_pixbuf_moduledir gdk-pixbuf-2.0)"
pixbuf_cache="$(pkg-config --variable=gdk_pixbuf_cache_file gdk-pixbuf-2.0)"
pixbuf_files=("$pixbuf_moddir/libpixbufloader-gem.so" /usr/share/mime/packages/gem-pixbuf-loader.xml
              /usr/share/thumbnailers/gem.thumbnailer /usr/bin/gem-thumbnailer
              /usr/share/man/man1/gem-thumbnailer.1.gz)
loader_files="$(dpkg-deb -c "${debs[3]}")"
for f in "${pixbuf_files[@]}"; do
  grep -qF ".$f" <<<"$loader_files" || { echo "FAIL: gem-pixbuf-loader has no $f" >&2; exit 1; }
done
# The picture library (its soname link too), its files for builds, the
# Python module and the Qt plugin with its KDE service file and MIME type.
triplet="$(gcc -print-multiarch)"
qt_plugins="$(/usr/lib/qt5/bin/qmake -query QT_INSTALL_PLUGINS)"
picture_files=("/usr/lib/$triplet/libqf_picture.so.1" "/usr/lib/$triplet/libqf_picture.so.$version")
picture_dev_files=(/usr/include/qf_picture.h "/usr/lib/$triplet/libqf_picture.so"
                   "/usr/lib/$triplet/pkgconfig/qf_picture.pc"
                   "/usr/lib/$triplet/cmake/qf_picture/qf_picture-config.cmake"
                   /usr/share/doc/libqf-img-dev/examples/picture_to_ppm.c)
python_files=(/usr/lib/python3/dist-packages/qfimg/__init__.py /usr/lib/python3/dist-packages/qfimg/pillow.py)
qt_files=("$qt_plugins/imageformats/libqgem.so" /usr/share/kservices5/qimageioplugins/gem.desktop
          /usr/share/mime/packages/gem-qimage-plugin.xml)
check_contents() {  # check_contents DEB FILE...
  local deb="$1" listing
  shift
  listing="$(dpkg-deb -c "$deb")"
  for f in "$@"; do
    grep -qF ".$f" <<<"$listing" || { echo "FAIL: $(basename "$deb") has no $f" >&2; exit 1; }
  done
}
check_contents "${debs[4]}" "${picture_files[@]}"
check_contents "${debs[1]}" "${picture_dev_files[@]}"
check_contents "${debs[5]}" "${python_files[@]}"
check_contents "${debs[6]}" "${qt_files[@]}"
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
# The entry's own command, as a file manager runs it (found in PATH), and
# gdk-pixbuf's thumbnailer, which other desktops call.
grep -qx 'Exec=gem-thumbnailer -s %s %i %o' /usr/share/thumbnailers/gem.thumbnailer ||
  { echo "FAIL: the thumbnailer entry does not run gem-thumbnailer" >&2; exit 1; }
for thumbnailer in gem-thumbnailer /usr/bin/gdk-pixbuf-thumbnailer; do
  rm -f "$work/thumb.png"
  env -u GDK_PIXBUF_MODULE_FILE PATH=/usr/bin:/bin "$thumbnailer" -s 128 "$work/chart.img" "$work/thumb.png"
  file "$work/thumb.png" | grep -q "PNG image data, 128 x 80" ||
    { echo "FAIL: no 128 x 80 thumbnail from $thumbnailer" >&2; exit 1; }
done
echo "  the desktop: image/x-gem, a raw disk image left as it was, a 128 x 80 thumbnail through the loader"

# The picture library's C example, built against the installed files with
# pkg-config's flags and by a CMake project that finds qf_picture: its PPM
# is qfimg's.
/usr/bin/qfimg convert -q -f ppm "$work/chart.img" "$work/chart.ppm"
# shellcheck disable=SC2046
cc -std=c11 -Wall -Wextra -pedantic -Werror -o "$work/pc/picture_to_ppm" "$doc/examples/picture_to_ppm.c" \
   $(pkg-config --cflags --libs qf_picture)
mkdir -p "$work/picture-src"
cat >"$work/picture-src/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.25)
project(picture LANGUAGES C)
find_package(qf_picture ${version} EXACT REQUIRED)
add_executable(picture_to_ppm ${doc}/examples/picture_to_ppm.c)
set_target_properties(picture_to_ppm PROPERTIES C_STANDARD 11 C_EXTENSIONS OFF)
target_compile_options(picture_to_ppm PRIVATE -Wall -Wextra -pedantic -Werror)
target_link_libraries(picture_to_ppm PRIVATE qf_picture::qf_picture)
EOF
cmake -S "$work/picture-src" -B "$work/picture" -G Ninja >/dev/null
cmake --build "$work/picture" >/dev/null
for program in "$work/pc/picture_to_ppm" "$work/picture/picture_to_ppm"; do
  "$program" "$work/chart.img" >"$work/chart-lib.ppm" 2>/dev/null
  cmp "$work/chart-lib.ppm" "$work/chart.ppm"
done
echo "  the picture library: its C example (pkg-config and CMake builds) wrote qfimg's picture"

# Pillow opens a GEM file by its content through the installed Python
# module and saves it as PNG, with qfimg's pixels; a Qt program reads it
# through the installed plugin, which Qt finds itself.
cp "$work/chart.img" "$work/no-extension"
/usr/bin/python3 - "$work/no-extension" "$work/chart-pil.png" "$work/chart.ppm" <<'EOF'
import sys
import qfimg.pillow
from PIL import Image
source, png, ppm = sys.argv[1:]
Image.open(source).save(png)
with Image.open(png) as saved, Image.open(ppm) as reference:
    assert saved.format == "PNG" and saved.size == (640, 400), (saved.format, saved.size)
    assert saved.convert("RGB").tobytes() == reference.convert("RGB").tobytes(), "not qfimg's pixels"
EOF
# shellcheck disable=SC2046
c++ -std=c++17 -fPIC -Wall -Wextra -Werror -o "$work/qt_read_image" tests/host/qt/qt_read_image.cpp \
    $(pkg-config --cflags --libs Qt5Gui)
qt_said="$(env -u QT_PLUGIN_PATH QT_QPA_PLATFORM=offscreen "$work/qt_read_image" "$work/no-extension" "$work/chart-qt.ppm")"
[[ "$qt_said" == "gem 640 400 "* ]] || { echo "FAIL: Qt read the chart as: $qt_said" >&2; exit 1; }
cmp "$work/chart-qt.ppm" "$work/chart.ppm"
echo "  Python and Qt: Pillow and QImageReader opened a GEM file by its content through the installed packages"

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
            /usr/share/bash-completion/completions/qfimg "${pixbuf_files[@]}" /usr/share/doc/gem-pixbuf-loader \
            "${picture_files[@]}" "${picture_dev_files[@]}" "${python_files[@]}" "${qt_files[@]}" \
            /usr/lib/python3/dist-packages/qfimg "/usr/lib/$triplet/cmake/qf_picture" \
            /usr/share/doc/libqf-picture1 /usr/share/doc/python3-qfimg /usr/share/doc/gem-qimage-plugin; do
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
echo "package: lintian clean; installed, qfimg, both example hosts and the picture library's example" \
     "(pkg-config and CMake builds), the desktop's programs through the loader, Pillow and Qt ran from the" \
     "installed files; purged without a trace"
