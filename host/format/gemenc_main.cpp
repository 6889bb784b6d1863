// SPDX-License-Identifier: MIT
// qf_gemenc: writes the built-in GEM IMG pictures.
//
//   qf_gemenc chart OUT.img                 640 x 400 bilevel test chart
//   qf_gemenc colours OUT.img               320 x 200 16-colour chart (4 planes)
//   qf_gemenc noise W H OUT.img [SEED]      dithered-noise bilevel image
//   qf_gemenc planar W H OUT.img [SEED]     four-plane image
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gem_encoder.h"

namespace {

int usage() {
    std::fputs(
        "usage: qf_gemenc chart OUT.img\n"
        "       qf_gemenc colours OUT.img\n"
        "       qf_gemenc noise WIDTH HEIGHT OUT.img [SEED]\n"
        "       qf_gemenc planar WIDTH HEIGHT OUT.img [SEED]\n",
        stderr);
    // Status 2 marks a wrong command line, as do the range checks in main; write() gives 1 for a
    // file that could not be made.
    return 2;
}

// True only when the whole text is one number up to `max`: `end != text` refuses an empty
// argument, and `*end` one with a tail such as "12x". `value` is overwritten even when the result
// is false.
bool number(const char* text, unsigned long max, unsigned long& value) {
    char* end = nullptr;
    // strtoul reports overflow through errno but does not clear it on success, so an older error
    // would otherwise refuse a good number.
    errno = 0;
    value = std::strtoul(text, &end, 10);
    return errno == 0 && end != text && *end == '\0' && value <= max;
}

int write(const char* path, const qf::format::Bytes& bytes) {
    std::FILE* f = std::fopen(path, "wb");
    if (f == nullptr) {
        std::fprintf(stderr, "qf_gemenc: cannot write %s: %s\n", path, std::strerror(errno));
        return 1;
    }
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose stands first in the condition so that the file is closed also after a short write.
    // Its result counts because buffered bytes may reach the disk only here; on either failure the
    // partial file is removed.
    if (std::fclose(f) != 0 || !ok) {
        std::fprintf(stderr, "qf_gemenc: cannot write %s\n", path);
        std::remove(path);
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    const std::string what = argv[1];
    if (what == "chart" && argc == 3) return write(argv[2], qf::format::sampleChart());
    if (what == "colours" && argc == 3) return write(argv[2], qf::format::sampleColourChart());
    if ((what == "noise" || what == "planar") && (argc == 5 || argc == 6)) {
        unsigned long w = 0, h = 0, seed = 1;
        // Zero passes number(), hence the separate tests. argv[5] is read only when argc is 6;
        // without it the seed stays 1.
        if (!number(argv[2], 65535, w) || !number(argv[3], 65535, h) || w == 0 || h == 0 ||
            (argc == 6 && !number(argv[5], ~0ul, seed))) {
            std::fputs("qf_gemenc: WIDTH and HEIGHT must be 1..65535, SEED a number\n", stderr);
            return 2;
        }
        const auto width = static_cast<std::uint16_t>(w), height = static_cast<std::uint16_t>(h);
        return write(argv[4], what == "noise" ? qf::format::ditheredNoise(width, height, seed)
                                              : qf::format::planarNoise(width, height, seed));
    }
    return usage();
}
