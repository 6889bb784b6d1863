// SPDX-License-Identifier: MIT
#include "img_variant.h"

#include <algorithm>
#include <iterator>

namespace qf::format {

// Adding 127, about half of 255, rounds the division to the nearest value. For channel 128, 128127
// / 255 gives 502, which reads back as (502 * 51 + 100) / 200 = 128 and is taken at d = 0.
std::uint16_t permilleOf(std::uint8_t channel) {
    // The nearest 0..1000 value, moved to the closest one that reads back.
    const int ideal = (channel * 1000 + 127) / 255;
    for (int d = 0; d <= 4; ++d)
        for (int pm : {ideal - d, ideal + d})
            // cppcheck-suppress useStlAlgorithm ; the nearest first, outward, reads best as the loop
            if (pm >= 0 && pm <= 1000 && (pm * 51 + 100) / 200 == channel)
                return static_cast<std::uint16_t>(pm);
    return static_cast<std::uint16_t>(ideal);  // not reached: every byte value has one
}

// Linear probing ends only at an equal value or an empty slot, so the table must never fill. Both
// callers stop inserting once 257 colours are in, which leaves most of the 1024 slots empty.
// kEmpty cannot clash with a colour, as packed colours use 24 bits.
void ColourCensus::Set::insert(std::uint32_t v) {
    // Neighbouring pixels are often equal, and a run of one colour then skips the hashing.
    if (v == last) return;
    last = v;
    std::size_t i = (v * 0x9E3779B1u) >> 22;  // 10 bits: 1024 slots
    while (slots[i] != kEmpty) {
        if (slots[i] == v) return;
        i = (i + 1) & 1023;
    }
    slots[i] = v;
    ++count;
}

// The size is tested again at each pixel, so the scan stops at the 257th colour, even within a
// row. From then on the set is only a part of the picture's colours, enough to answer
// moreThanIndexed().
void ColourCensus::addRow(const std::uint8_t* rgb, std::size_t width) {
    for (std::size_t x = 0; x < width && colours_.size() <= kMaxIndexed; ++x)
        colours_.insert(std::uint32_t{rgb[3 * x]} << 16 | rgb[3 * x + 1] << 8 | rgb[3 * x + 2]);
}

std::vector<Colour> ColourCensus::sorted() const {
    std::vector<std::uint32_t> packed;
    std::copy_if(colours_.slots.begin(), colours_.slots.end(), std::back_inserter(packed),
                 [](std::uint32_t v) { return v != Set::kEmpty; });
    // Slot order depends on the hash and, where colours collide, on which came first. Sorting
    // makes the palette and plane values the same for the same set of colours, wherever they stand
    // in the picture.
    std::sort(packed.begin(), packed.end());
    std::vector<Colour> out(packed.size());
    std::transform(packed.begin(), packed.end(), out.begin(), [](std::uint32_t v) {
        return Colour{static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
                      static_cast<std::uint8_t>(v)};
    });
    return out;
}

void VariantPlan::rowValues(const std::uint8_t* rgb, std::size_t width,
                            std::vector<std::uint8_t>& out) const {
    // This must come before the lookups: a 24-plane plan has an empty valueOf, and at() would
    // throw on the first pixel.
    if (layout.planes == 24) {
        out.assign(rgb, rgb + 3 * width);
        return;
    }
    out.resize(width);
    // No packed colour has this value, so the first pixel always goes through the map; after it,
    // only a change of colour does.
    std::uint32_t last = 0xFFFFFFFFu;
    std::uint8_t lastValue = 0;
    for (std::size_t x = 0; x < width; ++x) {
        const std::uint32_t c = std::uint32_t{rgb[3 * x]} << 16 | rgb[3 * x + 1] << 8 | rgb[3 * x + 2];
        if (c != last) last = c, lastValue = valueOf.at(c);
        out[x] = lastValue;
    }
}

namespace {

constexpr Colour kBlack{0, 0, 0}, kWhite{255, 255, 255};

std::optional<unsigned> gemValue(const Colour& c) {
    for (unsigned f = 0; f < kGemColours.size(); ++f)
        if (kGemColours[f] == c) return f;
    return std::nullopt;
}

// The fewest planes, at least 1, whose 2^planes reaches `values`: 1 or 2 give 1, 5 gives 3, 16
// gives 4, 17 gives 5.
unsigned planesFor(std::size_t values) {
    unsigned planes = 1;
    while ((std::size_t{1} << planes) < values) ++planes;
    return planes;
}

std::string plural(std::size_t n, const char* what) {
    return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

// The plain header: black and white at 1 plane (1 black), else GEM's
// colours at 2 to 4 planes.
std::optional<VariantPlan> planPlain(const std::vector<Colour>& colours, unsigned asked, std::string& error) {
    VariantPlan plan;
    // True for an empty list as well, so a census without colours is planned as 1 plane.
    const bool bilevel = std::all_of(colours.begin(), colours.end(),
                                     [](const Colour& c) { return c == kBlack || c == kWhite; });
    unsigned top = 0;
    for (const Colour& c : colours) {
        const std::optional<unsigned> f = gemValue(c);
        if (!f) {
            error =
                "its colours are not all in GEM's 16-colour table, which a plain header is read with "
                "(--variant ximg keeps them)";
            return std::nullopt;
        }
        top = std::max(top, *f);
    }
    // Beyond 1 plane the values are GEM's, black 15 among them.
    const unsigned colourPlanes = std::max(2u, planesFor(top + 1));
    unsigned planes = bilevel ? 1 : colourPlanes;
    if (asked != 0) {
        if (asked == 1 && !bilevel) {
            error = "1 plane with a plain header is black and white, and the picture has other colours";
            return std::nullopt;
        }
        if (asked > 4) {
            error = "a plain header holds 1 to 4 planes (--variant ximg for " + plural(asked, "plane") + ")";
            return std::nullopt;
        }
        if (asked > 1 && asked < colourPlanes) {
            error = "its colours need " + plural(colourPlanes, "plane") + " in GEM's table, not " +
                    std::to_string(asked);
            return std::nullopt;
        }
        planes = asked;
    }
    plan.layout.planes = planes;
    // The value of a colour depends on the planes: black is 1 at 1 plane, but its table index
    // beyond that. Dereferencing gemValue() is valid because the first loop has returned for any
    // colour outside the table.
    for (const Colour& c : colours)
        plan.valueOf[ColourCensus::pack(c)] =
            static_cast<std::uint8_t>(planes == 1 ? (c == kBlack ? 1 : 0) : *gemValue(c));
    plan.description = planes == 1 ? "1 plane, black and white" : plural(planes, "plane") + ", GEM's colours";
    return plan;
}

std::optional<VariantPlan> planXimg(const ColourCensus& census, const std::vector<Colour>& colours,
                                    unsigned asked, std::string& error) {
    VariantPlan plan;
    plan.layout.ximg = true;
    // Tested first, so that 24 planes asked for are given even to a picture of few colours.
    // Palette and valueOf stay empty here, as the pixels carry their own bytes.
    if (asked == 24 || (asked == 0 && census.moreThanIndexed())) {
        plan.layout.planes = 24;
        plan.description = "XIMG true colour (24 planes)";
        return plan;
    }
    if (census.moreThanIndexed()) {
        error =
            "it has more than 256 colours, which " + plural(asked, "plane") + " cannot hold (24 planes can)";
        return std::nullopt;
    }
    unsigned planes = planesFor(colours.size());
    // The automatic choice keeps to the plane counts accepted below: 5 colours need 3 planes and
    // get 4, 17 need 5 and get 8.
    if (planes == 3) planes = 4;
    if (planes > 4) planes = 8;
    if (asked != 0) {
        if (asked != 1 && asked != 2 && asked != 4 && asked != 8) {
            error =
                "an XIMG palette is written at 1, 2, 4 or 8 planes, the ones every XIMG reader takes, not " +
                std::to_string(asked);
            return std::nullopt;
        }
        if ((std::size_t{1} << asked) < colours.size()) {
            error = "it has " + plural(colours.size(), "colour") + ", more than " + plural(asked, "plane") +
                    " hold";
            return std::nullopt;
        }
        planes = asked;
    }
    plan.layout.planes = planes;
    const std::size_t entries = std::size_t{1} << planes;
    // A colour's place in the sorted list is both its palette entry and its plane value. With 5
    // colours at 4 planes, entries 5 to 15 are filler and stay out of valueOf; otherwise the
    // filler would overwrite the value of a real black.
    for (std::size_t f = 0; f < entries; ++f) {
        // Entries past the picture's colours are black.
        const Colour c = f < colours.size() ? colours[f] : kBlack;
        plan.layout.palette.push_back({permilleOf(c[0]), permilleOf(c[1]), permilleOf(c[2])});
        if (f < colours.size()) plan.valueOf[ColourCensus::pack(c)] = static_cast<std::uint8_t>(f);
    }
    plan.description =
        "XIMG, " + plural(planes, "plane") + ", a palette of " + plural(colours.size(), "colour");
    return plan;
}

}  // namespace

// Both planners rely on the check of `asked` made here, which refuses 9 to 23 and anything above
// 24. With more than 256 colours the sorted list is incomplete, so each path tests
// moreThanIndexed() before using it.
std::optional<VariantPlan> planVariant(const ColourCensus& census, const VariantRequest& request,
                                       std::string& error) {
    const unsigned asked = request.planes;
    if (!(asked <= 8 || asked == 24)) {
        error = "--planes is 1 to 8 or 24, not " + std::to_string(asked);
        return std::nullopt;
    }
    const std::vector<Colour> colours = census.sorted();
    if (request.header == HeaderChoice::Ximg) return planXimg(census, colours, asked, error);
    if (request.header == HeaderChoice::Plain) {
        if (census.moreThanIndexed() || asked > 4) {
            error = asked > 4 ? "a plain header holds 1 to 4 planes, not " + std::to_string(asked)
                              : "it has more than 256 colours, and a plain header holds GEM's 16";
            return std::nullopt;
        }
        return planPlain(colours, asked, error);
    }
    // Auto: the plain header where it holds the picture at the planes asked.
    if (!census.moreThanIndexed() && asked <= 4) {
        // This message is dropped, since a failed plain plan only means trying XIMG. If that fails
        // too, the caller gets the XIMG reason: 3 planes asked for colours outside GEM's table
        // ends with the list of XIMG plane counts.
        std::string plainError;
        if (std::optional<VariantPlan> plain = planPlain(colours, asked, plainError)) return plain;
    }
    return planXimg(census, colours, asked, error);
}

}  // namespace qf::format
