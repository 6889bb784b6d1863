// SPDX-License-Identifier: MIT
#include "reader_support.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "support/built_module.h"
#include "support/pnm.h"

namespace readertest {

namespace fs = std::filesystem;

// Decodes test pictures through the reader, gets FFmpeg's decode of the same bytes, and makes
// pixel values and palettes whose colours can be computed. readPicture opens the bytes, takes the
// rows in order and turns each pixel into RGB through colourOf. ffmpegDecode and ffmpegIndices
// pass the bytes through scratch files and a shell command, giving nothing when that fails, and
// mismatches compares two RGB images. The generators use fixed arithmetic, so the same arguments
// give the same picture again.
std::shared_ptr<const reader::Module> module() { return qftest::builtModule(); }

std::array<std::uint8_t, 3> colourOf(const reader::PictureInfo& info, const std::uint8_t* row,
                                     std::size_t x) {
    unsigned index = 0;
    switch (info.layout) {
        case reader::PixelLayout::Rgb24: return {row[3 * x], row[3 * x + 1], row[3 * x + 2]};
        // The leftmost pixel is the top bit of its byte: x = 10 is in row[1], shifted down by 5.
        case reader::PixelLayout::Index1: index = (row[x / 8] >> (7 - x % 8)) & 1u; break;
        case reader::PixelLayout::Index4: index = (x % 2 == 0 ? row[x / 2] >> 4 : row[x / 2]) & 0x0Fu; break;
        case reader::PixelLayout::Index8: index = row[x]; break;
    }
    // This has to come before the lookup below, where an empty palette would turn both values
    // black.
    if (info.layout == reader::PixelLayout::Index1 && info.palette.empty())
        return index != 0 ? std::array<std::uint8_t, 3>{255, 255, 255} : std::array<std::uint8_t, 3>{0, 0, 0};
    return index < info.palette.size() ? info.palette[index] : std::array<std::uint8_t, 3>{0, 0, 0};
}

Read readPicture(const Bytes& file, const reader::Options& options, std::shared_ptr<const reader::Module> m) {
    Read r;
    r.picture = reader::Picture::open("test.img", file, std::move(m), options, r.failure);
    if (!r.picture) return r;
    const reader::PictureInfo& info = r.picture->info();
    r.image.width = info.width;
    r.image.height = info.height;
    // Rows the reader does not hand over stay black here, unlike the white it writes for a missing
    // background; r.rows tells how many came.
    r.image.rgb.assign(std::size_t{info.width} * info.height * 3, 0);
    std::uint32_t expected = 0;
    r.result = r.picture->read([&](std::uint32_t y, const std::uint8_t* row) {
        // Rows must come as 0, 1, 2 and so on. The height check also keeps the copy below inside
        // the image.
        if (y != expected++ || y >= info.height) throw std::logic_error("rows out of order");
        for (std::size_t x = 0; x < info.width; ++x) {
            const auto c = colourOf(info, row, x);
            std::copy(c.begin(), c.end(), &r.image.rgb[(std::size_t{y} * info.width + x) * 3]);
        }
        ++r.rows;
        return true;
    });
    return r;
}

namespace {

// Only makes a name. The process id keeps test programs running side by side apart, the counter
// the calls within one program.
std::string scratchPath(const char* suffix) {
    static int counter = 0;
    return (fs::temp_directory_path() /
            ("qf-reader-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + suffix))
        .string();
}

// A file that cannot be opened gives no bytes, not an error.
Bytes slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

// Runs ffmpeg on `file` with `args` before the output; the output's bytes.
std::optional<Bytes> ffmpeg(const Bytes& file, const std::string& args) {
    if (!haveFfmpeg()) return std::nullopt;
    const std::string in = scratchPath(".img"), out = scratchPath(".out");
    {
        std::ofstream f(in, std::ios::binary);
        f.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    }
    // The inner block above has closed the input by now, so its bytes are written out before
    // ffmpeg opens it. -nostdin and -y keep ffmpeg from waiting for an answer.
    const std::string command =
        "ffmpeg -nostdin -loglevel quiet -y -i '" + in + "' " + args + " '" + out + "' 2>/dev/null";
    const int status = std::system(command.c_str());
    std::optional<Bytes> result;
    if (status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) result = slurp(out);
    fs::remove(in);
    fs::remove(out);
    return result;
}

}  // namespace

bool haveFfmpeg() {
    // Static, so the command runs once per test program however often this is asked.
    static const bool have = std::system("ffmpeg -version >/dev/null 2>&1") == 0;
    return have;
}

std::optional<RgbImage> ffmpegDecode(const Bytes& file) {
    const std::optional<Bytes> ppm = ffmpeg(file, "-pix_fmt rgb24 -f image2 -c:v ppm");
    if (!ppm) return std::nullopt;
    const qftest::Pnm p = qftest::parsePnm(*ppm);
    // P6 with a maximum of 255 is three bytes a pixel, the layout RgbImage holds.
    if (!p.ok || p.magic != "P6" || p.maxval != 255) return std::nullopt;
    return RgbImage{p.width, p.height, p.data};
}

std::optional<Bytes> ffmpegIndices(const Bytes& file, std::size_t pixels) {
    std::optional<Bytes> raw = ffmpeg(file, "-f rawvideo -pix_fmt pal8");
    if (!raw || raw->size() < pixels) return std::nullopt;
    raw->resize(pixels);  // the palette follows the indices
    return raw;
}

std::size_t mismatches(const RgbImage& a, const RgbImage& b, std::string& where) {
    if (a.width != b.width || a.height != b.height || a.rgb.size() != b.rgb.size()) {
        where = "sizes differ: " + std::to_string(a.width) + " x " + std::to_string(a.height) + " and " +
                std::to_string(b.width) + " x " + std::to_string(b.height);
        // One more than the pixels of `a`, so that even an empty image never counts as equal to
        // one of another size.
        return std::size_t{a.width} * a.height + 1;
    }
    std::size_t n = 0;
    for (std::size_t i = 0; i < a.rgb.size(); i += 3)
        if (a.rgb[i] != b.rgb[i] || a.rgb[i + 1] != b.rgb[i + 1] || a.rgb[i + 2] != b.rgb[i + 2]) {
            // Each differing pixel is counted but only the first four are described. They are
            // appended, so `where` should start empty.
            if (n++ < 4) {
                const std::size_t px = i / 3;
                where += " (" + std::to_string(px % a.width) + "," + std::to_string(px / a.width) + ": " +
                         std::to_string(a.rgb[i]) + " " + std::to_string(a.rgb[i + 1]) + " " +
                         std::to_string(a.rgb[i + 2]) + " vs " + std::to_string(b.rgb[i]) + " " +
                         std::to_string(b.rgb[i + 1]) + " " + std::to_string(b.rgb[i + 2]) + ")";
            }
        }
    return n;
}

// Values fit `planes` bits, at most 8 for the byte they are stored in. The seed only changes
// columns from 48 on.
Bytes planeValues(std::uint16_t width, std::uint16_t height, unsigned planes, std::uint32_t seed) {
    const unsigned top = (1u << planes) - 1;
    Bytes v(std::size_t{width} * height);
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint32_t band = y / 3;  // rows three times over
        for (std::uint32_t x = 0; x < width; ++x) {
            // Columns 0 to 31 give solid runs. From 32 to 47 four pixels of 1 alternate with four
            // of top - 1: with 8 planes, plane 0 holds F0 bytes and the others 0F. From 48 on
            // values vary: x = 48, y = 0, seed 1 gives 16 * 7 + 1 = 113, or 1 with 4 planes.
            unsigned f;
            if (x < 16)
                f = 0;
            else if (x < 32)
                f = top;
            else if (x < 48)
                f = (x / 4) % 2 == 0 ? 1 : top - 1;  // a repeating stretch
            else
                f = (x / 3 * 7 + band * 13 + seed + ((x ^ band) % 5 == 0 ? 3 : 0)) & top;
            v[std::size_t{y} * width + x] = static_cast<std::uint8_t>(f);
        }
    }
    return v;
}

Bytes rgbValues(std::uint16_t width, std::uint16_t height, std::uint32_t seed) {
    Bytes v(std::size_t{width} * height * 3);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* c = &v[(std::size_t{y} * width + x) * 3];
            const std::uint32_t band = y / 3;
            if (x < 16) {
                c[0] = c[1] = c[2] = 0;
            } else if (x < 32) {
                c[0] = c[1] = c[2] = 255;
            } else {
                // The casts keep the low eight bits: x = 60 in the first band gives 300 + seed,
                // which is 44 for seed 0.
                c[0] = static_cast<std::uint8_t>(x * 5 + band * 3 + seed);
                c[1] = static_cast<std::uint8_t>(x * 11 + band * 7);
                c[2] = static_cast<std::uint8_t>((x ^ band) * 29 + seed);
            }
        }
    return v;
}

std::vector<qf::format::Rgb1000> distinctPalette(unsigned entries) {
    std::vector<qf::format::Rgb1000> p;
    for (unsigned e = 0; e < entries; ++e) {
        // A single entry would divide by zero without the check. Up to 256 entries the step is at
        // least 1, which keeps the reds distinct.
        const unsigned step = 255 / (entries - 1 == 0 ? 1 : entries - 1);
        // With 16 entries the step is 17: entry 1 gets 3450 / 51 = 67, and ximgRgb turns 67 into
        // 3517 / 200 = 17. Red never passes 1000, so 1000 - r below cannot wrap.
        const auto r = static_cast<std::uint16_t>((e * step * 200 + 50) / 51);  // scales back to e * step
        p.push_back({r, static_cast<std::uint16_t>(1000 - r), static_cast<std::uint16_t>((e * 389) % 1001)});
    }
    return p;
}

std::array<std::uint8_t, 3> ximgRgb(const qf::format::Rgb1000& c) {
    // v * 255 / 1000 reduced to v * 51 / 200, with 100 added to round: 500 gives 128 and 1000
    // gives 255.
    auto scale = [](unsigned v) { return static_cast<std::uint8_t>((v * 51 + 100) / 200); };
    return {scale(c.r), scale(c.g), scale(c.b)};
}

// Up to 16 entries, each channel stays within 0 to 7. Entry 9 is 0x166: 1, then 1 * 5 + 1 = 6,
// then 7 - 1 = 6, which wordRgb shows as 36, 219, 219.
std::vector<std::uint16_t> distinctRgbWords(unsigned entries) {
    std::vector<std::uint16_t> words;
    for (unsigned e = 0; e < entries; ++e)
        words.push_back(static_cast<std::uint16_t>((e & 7u) << 8 | ((e >> 3) * 5 + 1) << 4 | (7 - (e & 7u))));
    return words;
}

std::array<std::uint8_t, 3> wordRgb(std::uint16_t v) {
    // Three bits a channel, 7 full intensity: round(c x 255 / 7).
    static constexpr std::uint8_t kLevels[8] = {0, 36, 73, 109, 146, 182, 219, 255};
    // Only the low three bits of each hex digit count, and the top digit is ignored.
    return {kLevels[(v >> 8) & 7], kLevels[(v >> 4) & 7], kLevels[v & 7]};
}

}  // namespace readertest
