// SPDX-License-Identifier: MIT
#include "img_output.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "gem_writer.h"
#include "img_input.h"

namespace qfimg {

namespace fmt = qf::format;

// Turns one input picture into a GEM IMG file and parses the two text options that shape it. The
// conversion reads the same ImgInput twice: a first pass feeds the colour census, the plan made
// from it fixes the layout and how pixels become values, and a second pass feeds rows to the
// writer, whose byte sink fills the output's stream. The destination is opened only once a plan
// exists and committed only after the writer has finished. Failures, thrown or returned, end up as
// the Outcome's error text.
bool variantFromName(const std::string& name, fmt::HeaderChoice& choice) {
    if (name == "plain" || name == "ximg") {
        choice = name == "plain" ? fmt::HeaderChoice::Plain : fmt::HeaderChoice::Ximg;
        return true;
    }
    return false;
}

bool pixelSizeFromText(const std::string& text, std::uint16_t& width, std::uint16_t& height) {
    // Accepts a run of decimal digits only: from_chars takes no sign or leading space for an
    // unsigned, and `at != to` refuses a tail, so "85um" fails. `v` is written only on success.
    const auto number = [](const char* from, const char* to, std::uint16_t& v) {
        unsigned n = 0;
        const auto [at, ec] = std::from_chars(from, to, n);
        if (from == to || ec != std::errc() || at != to || n < 1 || n > 65535) return false;
        v = static_cast<std::uint16_t>(n);
        return true;
    };
    const char* begin = text.data();
    const char* end = begin + text.size();
    const char* comma = std::find(begin, end, ',');
    // Without a comma the whole text is parsed once for each side, so "85" gives 85 by 85. With
    // one, both halves must be numbers: "85," fails on its empty second half, by which time
    // `width` is already set.
    if (comma == end) return number(begin, end, width) && number(begin, end, height);
    return number(begin, comma, width) && number(comma + 1, end, height);
}

namespace {

// The colours the picture uses (PBM: black and white, known without a pass).
bool census(ImgInput& in, fmt::ColourCensus& colours, std::string& error) {
    if (in.bilevelRows()) {
        colours.add({0, 0, 0});
        colours.add({255, 255, 255});
        return true;
    }
    // Stopping early through the row function is not an error: read() fails only when the picture
    // cannot be read, so a picture of many colours still goes on to the planning.
    return in.read(
        [&](const std::uint8_t* rgb) {
            colours.addRow(rgb, in.width());
            return !colours.moreThanIndexed();  // more change nothing
        },
        false, error);
}

}  // namespace

Outcome convertToImg(const std::function<ModulePtr()>& module, const std::string& inPath,
                     const std::string& outPath, OutputFormat, const Options& opt,
                     const std::vector<FileId>& inputs) {
    const ImgOptions& img = opt.img;
    // Asked for only by GEM IMG inputs, from any of a batch's threads: one
    // at a time, since the first call loads it.
    const auto loadModule = [&module] {
        // Static, so every call of convertToImg in the process shares this one lock, whichever
        // file it works on.
        static std::mutex loading;
        const std::lock_guard<std::mutex> lock(loading);
        return module();
    };
    Outcome o;
    try {
        const std::unique_ptr<ImgInput> in = ImgInput::open(inPath, loadModule, opt, o.error);
        if (!in) return o;
        fmt::ColourCensus colours;
        if (!census(*in, colours, o.error)) return o;
        std::string why;
        const std::optional<fmt::VariantPlan> plan = fmt::planVariant(colours, img.variant, why);
        const std::string name = inPath == "-" ? "<stdin>" : inPath;
        if (!plan) {
            o.error = name + ": cannot be written as asked: " + why;
            return o;
        }
        // Each note gets the input's name in front, since the warnings of several files may be
        // shown together.
        for (const std::string& note : in->notes()) {
            std::string warning = name;
            o.warnings.push_back(warning.append(": ").append(note));
        }

        // Opened only now, so that an unreadable input or an impossible variant returns before the
        // destination is involved.
        OutputFile out(outPath, inputs, opt.noClobber);
        if (out.skipped()) {
            o.status = Outcome::Skipped;
            // The notes tell what was done to pixels, and here no picture is written, so they are
            // dropped.
            o.warnings.clear();
            return o;
        }
        fmt::Layout layout = plan->layout;
        // The casts lose nothing: ImgInput::open refuses sides above 32767, which fit 16 bits.
        layout.width = static_cast<std::uint16_t>(in->width());
        layout.height = static_cast<std::uint16_t>(in->height());
        // Each side is chosen on its own, 0 meaning not given: the option first, then the input's
        // own size, then 85. With no option and an input of 353 by 0, the result is 353 by 85.
        layout.pixelWidthUm = img.pixelWidthUm != 0     ? img.pixelWidthUm
                              : in->pixelWidthUm() != 0 ? in->pixelWidthUm()
                                                        : 85;
        layout.pixelHeightUm = img.pixelHeightUm != 0     ? img.pixelHeightUm
                               : in->pixelHeightUm() != 0 ? in->pixelHeightUm()
                                                          : 85;
        std::FILE* stream = out.stream();
        // A large picture's distinct scan lines are coded on the threads a
        // conversion may use (the cores over the batch's jobs).
        fmt::ImgWriter writer(
            layout,
            [&](std::span<const std::uint8_t> bytes) {
                // A short write throws, which leaves the second pass at once; the catch below
                // turns the text into this file's error.
                if (std::fwrite(bytes.data(), 1, bytes.size(), stream) != bytes.size())
                    throw std::runtime_error(out.name() + ": " + std::strerror(errno));
            },
            opt.compression.threads);
        // PBM rows go as they are to a bilevel file; everything else by colour.
        const bool packed = in->bilevelRows() && layout.planes == 1 && !layout.ximg;
        const std::size_t packedBytes = fmt::planeRowBytes(layout.width);
        std::vector<std::uint8_t> values;
        if (!in->read(
                [&](const std::uint8_t* row) {
                    if (packed) {
                        writer.scanLine({row, packedBytes});
                    } else {
                        // `values` is declared outside the row function so that its storage can be
                        // reused from row to row.
                        plan->rowValues(row, in->width(), values);
                        writer.row(values);
                    }
                    return true;
                },
                packed, o.error))
            return o;
        // The writer has to finish before commit, as commit settles the file that its sink writes
        // to.
        writer.finish();
        if (!out.commit(o.error)) return o;
        o.status = out.skipped() ? Outcome::Skipped : Outcome::Converted;
    } catch (const std::exception& e) {
        o.error = e.what();
    }
    return o;
}

}  // namespace qfimg
