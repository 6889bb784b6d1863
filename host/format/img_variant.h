// SPDX-License-Identifier: MIT
// Which GEM IMG variant holds a picture, from the colours it uses.
//
// Unless told otherwise: black and white alone, 1 plane with the plain
// header (every reader reads it); colours all in GEM's 16-colour table, the
// plain header with the fewest planes of 2 to 4 that hold their values (a
// reader's default palette for such files); up to 256 other colours, an XIMG
// header with the picture's own palette at 1, 2, 4 or 8 planes; more, XIMG
// true colour. Asking for a number of planes or a header that cannot hold
// the picture is an error, never a loss of colours.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "gem_writer.h"

namespace qf::format {

// A palette entry's channel in the XIMG header's 0 to 1000, rounded so that
// a reader's (v * 51 + 100) / 200 gives the 8-bit value back.
std::uint16_t permilleOf(std::uint8_t channel);

// The distinct colours of a picture, counted up to one past 256 (more do
// not change the variant).
class ColourCensus {
public:
    static constexpr std::size_t kMaxIndexed = 256;
    void add(const Colour& c) {
        if (colours_.size() <= kMaxIndexed) colours_.insert(pack(c));
    }
    // Every pixel of a row of R, G, B bytes.
    void addRow(const std::uint8_t* rgb, std::size_t width);
    bool moreThanIndexed() const { return colours_.size() > kMaxIndexed; }
    // The colours in increasing order of 0xRRGGBB (up to 257).
    std::vector<Colour> sorted() const;

    static std::uint32_t pack(const Colour& c) { return std::uint32_t{c[0]} << 16 | c[1] << 8 | c[2]; }

private:
    struct Set {  // a small open-addressed set of packed colours
        void insert(std::uint32_t v);
        std::size_t size() const { return count; }
        std::vector<std::uint32_t> slots = std::vector<std::uint32_t>(1024, kEmpty);
        std::size_t count = 0;
        std::uint32_t last = kEmpty;
        static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;
    } colours_;
};

enum class HeaderChoice { Auto, Plain, Ximg };

struct VariantRequest {
    unsigned planes = 0;  // 0: the fewest that hold the picture; else 1 to 8 or 24
    HeaderChoice header = HeaderChoice::Auto;
    bool operator==(const VariantRequest&) const = default;
};

// The variant chosen for a picture, and each colour's plane value.
struct VariantPlan {
    Layout layout;  // planes, ximg and palette (the size and pixel size are the caller's)
    std::unordered_map<std::uint32_t, std::uint8_t>
        valueOf;              // packed colour -> plane value; empty for 24 planes
    std::string description;  // e.g. "4 planes, GEM's colours"
    // Plane value of a colour of the picture.
    std::uint8_t value(const Colour& c) const { return valueOf.at(ColourCensus::pack(c)); }
    // A row of R, G, B bytes as ImgWriter::row takes it: plane values, or
    // the bytes themselves for 24 planes. Throws std::out_of_range for a
    // colour the census did not see.
    void rowValues(const std::uint8_t* rgb, std::size_t width, std::vector<std::uint8_t>& out) const;
};

// The plan, or nothing with `error` saying why the request cannot hold the
// picture.
std::optional<VariantPlan> planVariant(const ColourCensus& census, const VariantRequest& request,
                                       std::string& error);

}  // namespace qf::format
