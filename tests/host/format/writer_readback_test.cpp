// SPDX-License-Identifier: MIT
// Every file the writer makes, read back: through the module (the picture
// reader's route for 1 to 4 planes, plain and XIMG), the reader's own
// decoder (8 and 24 planes), FFmpeg and, for bilevel and plain four-plane
// files, netpbm's gemtopnm. Each must give the picture's own pixels.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>

#include "gem_writer.h"
#include "img_variant.h"
#include "reader_support.h"
#include "row_coder.h"
#include "support/pnm.h"

namespace {

using namespace qf::format;
using readertest::RgbImage;
namespace reader = qf::reader;

// A picture made pixel by pixel from its position.
RgbImage makePicture(std::uint32_t width, std::uint32_t height,
                     const std::function<Colour(std::uint32_t, std::uint32_t)>& at) {
    // Three bytes a pixel, rows without padding. Widening width to size_t first keeps the product
    // from wrapping in 32 bits.
    RgbImage img{width, height, Bytes(std::size_t{width} * height * 3)};
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            const Colour c = at(x, y);
            std::copy(c.begin(), c.end(), &img.rgb[(std::size_t{y} * width + x) * 3]);
        }
    return img;
}

constexpr Colour kWhite{255, 255, 255}, kBlack{0, 0, 0};

// A hash of the position rather than a random generator: the same x, y and seed give the same
// value on every run and in whatever order pixels are asked for. The multiplications wrap modulo
// 2^32, which is well defined for unsigned values.
std::uint32_t noise(std::uint32_t x, std::uint32_t y, std::uint32_t seed) {
    std::uint32_t h = x * 0x9E3779B1u ^ (y + seed) * 0x85EBCA77u;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    return h ^ (h >> 12);
}

// Text-like: blank margins and lines, strokes of black on white.
Colour page(std::uint32_t x, std::uint32_t y) {
    // Of every 24 rows the last 8 are blank, and so are the first 8 pixels of each row. Elsewhere,
    // cells 3 pixels wide and 2 high turn black about one time in three, so neighbouring rows are
    // often equal.
    if (y % 24 >= 16 || x < 8) return kWhite;
    return noise(x / 3, y / 2, 1) % 3 == 0 ? kBlack : kWhite;
}
// A checkerboard with every seventh column solid black. Column 0 is one of these, so the picture
// of width 1 is black throughout.
Colour dither(std::uint32_t x, std::uint32_t y) { return ((x ^ y) & 1) != 0 || x % 7 == 0 ? kBlack : kWhite; }
// GEM's values below `count`, in stretches, patterns and noise.
std::function<Colour(std::uint32_t, std::uint32_t)> gemColours(unsigned count) {
    return [count](std::uint32_t x, std::uint32_t y) {
        // Rows take turns: stretches of 16 pixels, a pattern of 4 pixels, noise. In a narrow
        // picture the high values come from the noise rows alone: at width 9 and count 8, the
        // first kind gives only 0 and the second at most 3.
        const unsigned v = y % 3 == 0   ? (x / 16) % count
                           : y % 3 == 1 ? (x % 4) % count
                                        : noise(x, y, 2) % count;
        return kGemColours[v];
    };
}
// `count` colours outside GEM's table.
std::function<Colour(std::uint32_t, std::uint32_t)> otherColours(unsigned count) {
    return [count](std::uint32_t x, std::uint32_t y) {
        // Red is v itself, so up to 256 values of v give as many different colours. Even rows hold
        // stretches of 5 pixels, odd rows noise.
        const unsigned v = (y % 2 == 0 ? x / 5 : noise(x, y, 3)) % count;
        return Colour{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(255 - v),
                      static_cast<std::uint8_t>(v * 7 + 1)};
    };
}
Colour greys(std::uint32_t x, std::uint32_t y) {
    // At width 256 each row runs through all 256 greys, shifted by 17 from the row above, so no
    // two neighbouring rows are equal.
    const auto g = static_cast<std::uint8_t>((x + y * 17) % 256);
    return {g, g, g};
}
Colour trueColour(std::uint32_t x, std::uint32_t y) {
    if (y % 4 == 3) return {12, 34, 56};  // a solid row
    // Red follows x and green follows y, so even the small pictures have more than the 256 colours
    // a palette can hold: at 48 by 8 the six rows that are not solid give 6 * 48 = 288 different
    // ones.
    return {static_cast<std::uint8_t>(x * 3), static_cast<std::uint8_t>(y * 5),
            static_cast<std::uint8_t>(noise(x, y, 4))};
}

struct Written {
    Bytes file;
    VariantPlan plan;
    std::vector<Bytes> values;  // the plane values of each row (indexed variants)
};

// Goes over the picture twice: the census needs every row before planVariant can settle the
// variant, and only then can rows be turned into values and written. A patternLen of 0 leaves the
// choice of length to the writer.
Written write(const RgbImage& img, VariantRequest request = {}, unsigned patternLen = 0) {
    ColourCensus census;
    for (std::uint32_t y = 0; y < img.height; ++y)
        census.addRow(&img.rgb[std::size_t{y} * img.width * 3], img.width);
    std::string error;
    std::optional<VariantPlan> plan = planVariant(census, request, error);
    // Throwing ends the test with the planner's own message instead of going on with an empty
    // plan.
    if (!plan) throw std::runtime_error(error);
    Written w{{}, *plan, {}};
    // The plan knows colours but not the picture's size, so size and pattern length are filled in
    // on a copy; the plan kept in the result stays as planVariant made it. The casts need both
    // sides to be at most 65535, which holds for the pictures here.
    Layout layout = plan->layout;
    layout.width = static_cast<std::uint16_t>(img.width);
    layout.height = static_cast<std::uint16_t>(img.height);
    layout.patternLen = patternLen;
    ImgWriter writer(
        layout, [&](std::span<const std::uint8_t> b) { w.file.insert(w.file.end(), b.begin(), b.end()); });
    Bytes row;
    for (std::uint32_t y = 0; y < img.height; ++y) {
        // The same buffer serves every row, so the values kept for the comparisons must be copied
        // out of it before the next turn.
        plan->rowValues(&img.rgb[std::size_t{y} * img.width * 3], img.width, row);
        writer.row(row);
        if (layout.planes != 24) w.values.push_back(row);
    }
    // The file is complete only after finish, so the byte count is compared after it.
    writer.finish();
    EXPECT_EQ(writer.bytesWritten(), w.file.size());
    return w;
}

// The process id keeps test processes running side by side apart, and the counter keeps calls
// within one process apart. Only a name is made, not the file; the caller creates and removes it.
std::string scratch(const char* suffix) {
    static int counter = 0;
    return (std::filesystem::temp_directory_path() /
            ("qf-writer-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + suffix))
        .string();
}

bool haveGemtopnm() {
    // A static local, so the shell is asked once per process and later calls reuse the answer.
    static const bool have = std::system("command -v gemtopnm >/dev/null 2>&1") == 0;
    return have;
}

std::optional<qftest::Pnm> gemtopnm(const Bytes& file) {
    const std::string in = scratch(".img"), out = scratch(".pnm");
    // The stream is a temporary that closes at the end of this statement, so the whole file is on
    // disk before gemtopnm opens it.
    std::ofstream(in, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    const int status = std::system(("gemtopnm '" + in + "' > '" + out + "' 2>/dev/null").c_str());
    std::ifstream f(out, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const Bytes bytes((std::istreambuf_iterator<char>(f)), {});
    // Both files go before the status is looked at, so a failed conversion leaves nothing behind
    // either.
    std::filesystem::remove(in);
    std::filesystem::remove(out);
    // system gives -1 when no child could be started, and WEXITSTATUS means something only after a
    // normal exit, hence the order of the three tests.
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return qftest::parsePnm(bytes);
}

// The picture's plane values as a reader that shows plane value f as the
// module does, 15 - f in 4-bit pixels.
void expectModuleValues(const Written& w, const RgbImage& img, const std::string& name) {
    const auto r = reader::Picture::open("w.img", w.file, readertest::module(), {},
                                         *std::make_unique<reader::Failure>());
    ASSERT_TRUE(r) << name;
    ASSERT_EQ(r->info().decoder, reader::Decoder::Module) << name;
    ASSERT_EQ(r->info().layout, reader::PixelLayout::Index4) << name;
    std::size_t wrong = 0;
    const auto result = r->read([&](std::uint32_t y, const std::uint8_t* row) {
        for (std::uint32_t x = 0; x < img.width; ++x) {
            // Two pixels share a byte, the even one in the high half. For x = 5 and a plane value
            // of 3, the low half of row[2] must be 12.
            const unsigned shown = (x % 2 == 0 ? row[x / 2] >> 4 : row[x / 2]) & 0x0Fu;
            // Wrong pixels are counted and checked once at the end, so a broken picture gives one
            // failure and not one for each pixel.
            if (shown != 15u - w.values[y][x]) ++wrong;
        }
        return true;
    });
    EXPECT_EQ(result.outcome, reader::ReadResult::Complete) << name;
    EXPECT_EQ(wrong, 0u) << name;
}

// FFmpeg's palette indices are the plane values written.
void expectFfmpegValues(const Written& w, std::uint32_t width, std::uint32_t height) {
    const std::optional<Bytes> indices = readertest::ffmpegIndices(w.file, std::size_t{width} * height);
    // A fatal assertion leaves only this helper; the calling test goes on with its next check.
    ASSERT_TRUE(indices);
    // The rows are joined without padding, one byte a pixel, so a decoder that let the unused bits
    // at a row's end through as pixels would not match.
    Bytes values;
    for (const Bytes& row : w.values) values.insert(values.end(), row.begin(), row.end());
    EXPECT_EQ(*indices, values);
}

struct Picture {
    const char* name;
    std::uint32_t width, height;
    std::function<Colour(std::uint32_t, std::uint32_t)> at;
    unsigned planes;  // the variant expected
    bool ximg;
};

// The second readback test picks entries by index (1, 8 and 16), so a picture inserted before
// those changes what it covers. The pictures of 600, 300 and 260 equal rows each pass the 255 rows
// one replication record can stand for: 300 rows need 255 + 45.
const Picture kPictures[] = {
    {"text page", 200, 60, page, 1, false},
    {"dither", 64, 16, dither, 1, false},
    {"bilevel, width 1", 1, 9, dither, 1, false},
    {"bilevel, width 13", 13, 11, dither, 1, false},
    {"bilevel, rows of 32767 pixels", 32767, 3, page, 1, false},
    {"bilevel, 600 equal rows", 40, 600,
     [](std::uint32_t x, std::uint32_t) { return x % 3 ? kWhite : kBlack; }, 1, false},
    {"GEM's first 4 colours", 48, 12, gemColours(4), 2, false},
    {"GEM's first 8 colours, width 9", 9, 12, gemColours(8), 3, false},
    {"GEM's 16 colours", 75, 20, gemColours(16), 4, false},
    {"GEM's 16 colours, width 1", 1, 40, gemColours(16), 4, false},
    {"GEM's 16 colours, rows of 32767 pixels", 32767, 2, gemColours(16), 4, false},
    {"GEM's 16 colours, 300 equal rows", 17, 300,
     [](std::uint32_t x, std::uint32_t) { return kGemColours[x % 16]; }, 4, false},
    {"two other colours", 33, 7, otherColours(2), 1, true},
    {"four other colours", 31, 7, otherColours(4), 2, true},
    {"twelve other colours", 16, 9, otherColours(12), 4, true},
    {"256 greys", 256, 5, greys, 8, true},
    {"20 greys, 260 equal rows", 20, 260, [](std::uint32_t x, std::uint32_t) { return greys(x * 12 + 1, 0); },
     8, true},
    {"256 other colours, width 7", 7, 40, otherColours(256), 8, true},
    {"true colour", 48, 8, trueColour, 24, true},
    {"true colour, width 5", 5, 90, trueColour, 24, true},
    {"true colour, rows of 32767 pixels", 32767, 2, trueColour, 24, true},
};

TEST(WriterReadback, EveryReaderGivesThePicturesPixels) {
    for (const Picture& p : kPictures) {
        SCOPED_TRACE(p.name);
        const RgbImage img = makePicture(p.width, p.height, p.at);
        const Written w = write(img);
        // The variant is fatal to get wrong, because it decides which decoders and comparisons
        // apply below.
        ASSERT_EQ(w.plan.layout.planes, p.planes);
        ASSERT_EQ(w.plan.layout.ximg, p.ximg);

        // The picture reader: the module for 1 to 4 planes, its own decoder beyond.
        const readertest::Read read = readertest::readPicture(w.file);
        ASSERT_TRUE(read.picture) << read.failure.message;
        EXPECT_EQ(read.result.outcome, reader::ReadResult::Complete);
        EXPECT_EQ(read.picture->info().decoder,
                  p.planes <= 4 ? reader::Decoder::Module : reader::Decoder::Reader);
        // The colours, and for GEM's colours the module's own values too
        // (the colours come from the reader's default palette, GEM's).
        std::string where;
        EXPECT_EQ(readertest::mismatches(read.image, img, where), 0u) << where;
        // Plain files of 2 to 4 planes only: the helper insists on 4-bit pixels showing 15 - f.
        if (!p.ximg && p.planes > 1) expectModuleValues(w, img, p.name);

        if (readertest::haveFfmpeg()) {
            // At 24 planes no values were kept, so there would be nothing to compare the indices
            // with.
            if (p.planes != 24) expectFfmpegValues(w, p.width, p.height);
            // FFmpeg takes true-colour rows as 16 pixels rounded, not 8: widths of whole 16s only.
            if (p.ximg && (p.planes != 24 || p.width % 16 == 0)) {
                // Of the true-colour pictures only the one 48 pixels wide gets here; those of 5
                // and 32767 pixels are left to the picture reader's check above.
                const std::optional<RgbImage> ff = readertest::ffmpegDecode(w.file);
                ASSERT_TRUE(ff);
                EXPECT_EQ(readertest::mismatches(*ff, img, where), 0u) << where;
            }
        }
        if (haveGemtopnm() && !p.ximg && (p.planes == 1 || p.planes == 4)) {
            const std::optional<qftest::Pnm> pnm = gemtopnm(w.file);
            ASSERT_TRUE(pnm && pnm->ok);
            std::size_t wrong = 0;
            for (std::uint32_t y = 0; y < p.height; ++y)
                for (std::uint32_t x = 0; x < p.width; ++x) {
                    const unsigned f = w.values[y][x];
                    if (p.planes == 1) {
                        // A packed PBM row holds its leftmost pixel in the highest bit and has 1
                        // for black, as the single GEM plane does, so bits compare directly. Pixel
                        // 10 is bit 5 of byte 1.
                        wrong += ((pnm->data[y * pnm->rowBytes() + x / 8] >> (7 - x % 8)) & 1u) != f;
                    } else {
                        // gemtopnm's colours are GEM's at maxval 3.
                        const std::uint8_t* c = &pnm->data[(std::size_t{y} * p.width + x) * 3];
                        // Dividing by 85 takes the table's 0 to 255 scale to 0 to 3: 170 becomes 2
                        // and 255 becomes 3.
                        for (unsigned k = 0; k < 3; ++k) wrong += c[k] != kGemColours[f][k] / 85;
                    }
                }
            EXPECT_EQ(wrong, 0u);
        }
    }
}

TEST(WriterReadback, FewestBytesOverThePatternLengthsAndEveryLengthReads) {
    // One picture each of 1, 4 and 8 planes: the dither, GEM's 16 colours and the 20 greys with
    // equal rows.
    for (const Picture& p : {kPictures[1], kPictures[8], kPictures[16]}) {
        SCOPED_TRACE(p.name);
        const RgbImage img = makePicture(p.width, p.height, p.at);
        // No pattern length is given here, so this is the size the writer reaches by its own
        // choice.
        const std::size_t chosen = write(img).file.size();
        std::size_t fewest = SIZE_MAX;
        for (unsigned len = 1; len <= 4; ++len) {
            const Written w = write(img, {}, len);
            EXPECT_EQ(readHeader(w.file).patternLen, len);
            fewest = std::min(fewest, w.file.size());
            if (readertest::haveFfmpeg()) expectFfmpegValues(w, p.width, p.height);
            const readertest::Read read = readertest::readPicture(w.file);
            ASSERT_TRUE(read.picture);
            EXPECT_EQ(read.result.outcome, reader::ReadResult::Complete);
        }
        // Equality asks for more than a small file: the writer's choice must cost just what the
        // best of the four fixed lengths costs.
        EXPECT_EQ(chosen, fewest);
    }
}

TEST(WriterReadback, EqualScanLinesBecomeReplicationRecords) {
    // 600 blank rows of 4 planes: three records (255, 255, 90) and one coded line each.
    const RgbImage img = makePicture(2000, 600, [](std::uint32_t, std::uint32_t) { return kWhite; });
    const Written w = write(img, {4, HeaderChoice::Auto});
    // 2000 pixels are 250 bytes a plane, which two solid runs cover (127 + 123), so a line costs 4
    // * 2 = 8 bytes. The file is then 16 + 3 * (4 + 8) = 52 bytes: the header, and 4 bytes of
    // replication record before each coded line.
    const std::size_t line = 4 * RowCoder::solidStretchCost(250, 1);
    EXPECT_EQ(w.file.size(), 16 + 3 * (4 + line));
    const readertest::Read read = readertest::readPicture(w.file);
    EXPECT_EQ(read.rows, 600u);
    std::string where;
    EXPECT_EQ(readertest::mismatches(read.image, img, where), 0u) << where;
}

TEST(WriterReadback, WithAPatternLengthGivenBytesLeaveAsRowsArrive) {
    Layout layout;
    layout.width = 2000;
    layout.height = 400;
    layout.patternLen = 2;
    std::size_t received = 0;
    ImgWriter writer(layout, [&](std::span<const std::uint8_t> b) { received += b.size(); });
    EXPECT_EQ(received, 16u);  // the header at once
    Bytes row(2000);
    // One row short of the height on purpose, so that the check after the loop sees what has left
    // while the file is still unfinished. These 399 rows are 399 * 250 = 99750 bytes before
    // coding, and noise hardly shrinks, so the bound of 65536 is within reach.
    for (std::uint32_t y = 0; y < 399; ++y) {
        for (std::uint32_t x = 0; x < 2000; ++x) row[x] = noise(x, y, 5) & 1;
        writer.row(row);
    }
    EXPECT_GT(received, 16u + 65536u);  // most of the file before the last row
    // The buffer still holds the previous row, which is written again to reach the 400 rows that
    // finish demands.
    writer.row(row);
    writer.finish();
    EXPECT_EQ(received, writer.bytesWritten());
}

TEST(WriterReadback, ThreadsWriteTheBytesOfOne) {
    // A page of text-like rows (blank gaps, noise among zero runs, pairs
    // that pattern runs shorten, equal rows) large enough for several
    // batches, each on several threads: every thread count writes the same
    // file, with the pattern length chosen and given, also when the codings
    // held for the choice go to a temporary file (all of them, or those
    // past 64 KiB), and it reads back.
    Layout layout;
    layout.width = 2040;
    layout.height = 4000;
    const std::size_t stride = planeRowBytes(layout.width);
    // A fixed seed; the rows are made once and shared by all runs below, so any difference between
    // files comes from the writer.
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> byte(0, 255);
    Bytes rows(stride * layout.height, 0);
    for (std::size_t y = 0; y < layout.height; ++y) {
        std::uint8_t* row = &rows[y * stride];
        if (y % 40 >= 30) continue;
        // Row 0 never gets here, so there is always a row above to copy. After a gap the copy can
        // be blank too: row 40 repeats row 39.
        if (y % 3 == 1) {
            std::copy(row - stride, row, row);
            continue;
        }
        // Steps of 1 to 6 bytes leave short zero runs between the noise bytes.
        for (std::size_t x = 0; x < stride; x += 1 + static_cast<std::size_t>(byte(rng)) % 6) {
            row[x] = static_cast<std::uint8_t>(byte(rng));
            // Makes four bytes a, 0x5A, a, 0x5A, two copies of a 2-byte pattern; later steps may
            // overwrite part of them. The comma keeps both assignments under the one condition,
            // which stops the writes at the row's end.
            if (y % 5 == 0 && x + 3 < stride) row[x + 2] = row[x], row[x + 3] = row[x + 1] = 0x5A;
        }
    }
    for (unsigned len : {0u, 2u}) {
        layout.patternLen = len;
        std::vector<Bytes> files;
        // The first run, one thread with the default memory limit, is the reference the other
        // files are compared with. A limit of 0 sends all held codings to the temporary file.
        const struct {
            unsigned threads;
            std::size_t heldInMemory;
        } runs[] = {{1, ImgWriter::kHeldInMemory},
                    {3, ImgWriter::kHeldInMemory},
                    {4, ImgWriter::kHeldInMemory},
                    {1, 0},
                    {4, std::size_t{1} << 16}};
        for (const auto& run : runs) {
            Bytes file;
            ImgWriter writer(
                layout, [&](std::span<const std::uint8_t> b) { file.insert(file.end(), b.begin(), b.end()); },
                run.threads, run.heldInMemory);
            // scanLine takes the row already packed, 8 pixels a byte, where row takes one value
            // for each pixel.
            for (std::size_t y = 0; y < layout.height; ++y) writer.scanLine({&rows[y * stride], stride});
            writer.finish();
            EXPECT_EQ(writer.bytesWritten(), file.size());
            files.push_back(std::move(file));
        }
        SCOPED_TRACE("pattern length " + std::to_string(len));
        for (std::size_t k = 1; k < files.size(); ++k)
            EXPECT_TRUE(files[k] == files[0])
                << "file " << k << ": " << files[k].size() << " bytes against " << files[0].size();
        // One file is enough to read back, since the loop above compares every other file with the
        // first.
        const readertest::Read read = readertest::readPicture(files.back());
        ASSERT_TRUE(read.picture);
        ASSERT_EQ(read.rows, layout.height);
        std::size_t wrong = 0;
        for (std::size_t y = 0; y < layout.height; ++y)
            for (std::size_t x = 0; x < layout.width; ++x) {
                // The shift binds tighter than the &, so this picks out pixel x, highest bit
                // first. A set bit is black, and the red byte alone tells black (0) from white.
                const bool black = (rows[y * stride + x / 8] >> (7 - x % 8) & 1u) != 0;
                wrong += (read.image.rgb[(y * layout.width + x) * 3] == 0) != black;
            }
        EXPECT_EQ(wrong, 0u);
    }
}

TEST(WriterReadback, RefusesLayoutsAndRowCountsItCannotWrite) {
    // No width or height is set, and the constructor itself must refuse, before any row is
    // offered.
    Layout zero;
    EXPECT_THROW(ImgWriter(zero, [](std::span<const std::uint8_t>) {}), std::invalid_argument);
    Layout five;
    five.width = five.height = 4;
    // The size is a valid one, which leaves the plane count as the reason to refuse.
    five.planes = 16;
    EXPECT_THROW(ImgWriter(five, [](std::span<const std::uint8_t>) {}), std::invalid_argument);
    Layout two;
    two.width = 8;
    two.height = 2;
    ImgWriter writer(two, [](std::span<const std::uint8_t>) {});
    writer.row(Bytes(8, 0));
    // One of two rows has been written. The refused finish must leave the writer usable: the
    // missing row is accepted next, and only a third row, past the height, throws.
    EXPECT_THROW(writer.finish(), std::logic_error);
    writer.row(Bytes(8, 1));
    EXPECT_THROW(writer.row(Bytes(8, 1)), std::logic_error);
}

}  // namespace
