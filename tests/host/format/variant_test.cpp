// SPDX-License-Identifier: MIT
// The variant the writer picks from a picture's colours, and the requests
// it refuses rather than lose colours.
#include <gtest/gtest.h>

#include <set>

#include "img_variant.h"

namespace {

using namespace qf::format;

constexpr Colour kWhite{255, 255, 255}, kBlack{0, 0, 0}, kRed{255, 0, 0}, kBlue{0, 0, 255},
    kGrey{170, 170, 170};

// Each listed colour enters the census once, as if it were one pixel of a picture, so a case
// states only which colours occur and not how often.
ColourCensus censusOf(const std::vector<Colour>& colours) {
    ColourCensus c;
    for (const Colour& colour : colours) c.add(colour);
    return c;
}

// `n` colours none of which is in GEM's table.
std::vector<Colour> otherColours(unsigned n) {
    std::vector<Colour> out;
    // Blue stays 7, while red and green together count up: i = 255 gives {255, 1, 7} and i = 256
    // gives {0, 2, 7}. No two entries coincide, which the count of distinct values in the test
    // below relies on.
    for (unsigned i = 0; i < n; ++i)
        out.push_back({static_cast<std::uint8_t>(i % 256), static_cast<std::uint8_t>(i / 256 + 1), 7});
    return out;
}

TEST(WriterVariant, FollowsThePicturesColoursOrTheRequest) {
    // A case with planes 0 expects a refusal, and its ximg is then never looked at. An empty
    // request leaves both the plane count and the header to planVariant.
    struct Case {
        const char* name;
        std::vector<Colour> colours;
        VariantRequest request;
        unsigned planes;  // 0: refused
        bool ximg;
    } cases[] = {
        {"white alone", {kWhite}, {}, 1, false},
        {"black and white", {kBlack, kWhite}, {}, 1, false},
        {"GEM's values 0 and 1", {kWhite, kRed}, {}, 2, false},
        {"GEM's value 4", {kWhite, kBlue}, {}, 3, false},
        {"GEM's value 7", {kGrey}, {}, 3, false},
        {"black among colours is value 15", {kBlack, kWhite, kRed}, {}, 4, false},
        {"two other colours", otherColours(2), {}, 1, true},
        {"three other colours", otherColours(3), {}, 2, true},
        {"five other colours: 4 planes, not 3", otherColours(5), {}, 4, true},
        {"17 other colours", otherColours(17), {}, 8, true},
        {"256 other colours", otherColours(256), {}, 8, true},
        {"257 colours: true colour", otherColours(257), {}, 24, true},
        {"bilevel at 4 planes", {kBlack, kWhite}, {4, HeaderChoice::Auto}, 4, false},
        {"bilevel at 2 planes: black is GEM's 15, so an XIMG palette",
         {kBlack, kWhite},
         {2, HeaderChoice::Auto},
         2,
         true},
        {"bilevel at 3 plain planes", {kBlack, kWhite}, {3, HeaderChoice::Plain}, 0, false},
        {"red and white at 1 plane: an XIMG palette", {kWhite, kRed}, {1, HeaderChoice::Auto}, 1, true},
        {"bilevel as XIMG", {kBlack, kWhite}, {0, HeaderChoice::Ximg}, 1, true},
        {"bilevel as true colour", {kBlack, kWhite}, {24, HeaderChoice::Auto}, 24, true},
        {"GEM's colours at 8 planes", {kWhite, kRed}, {8, HeaderChoice::Auto}, 8, true},
        {"other colours in a plain header", otherColours(3), {0, HeaderChoice::Plain}, 0, false},
        {"GEM's value 4 in 2 plain planes", {kWhite, kBlue}, {2, HeaderChoice::Plain}, 0, false},
        {"a plain header of 8 planes", {kWhite}, {8, HeaderChoice::Plain}, 0, false},
        {"an XIMG palette at 3 planes", otherColours(5), {3, HeaderChoice::Auto}, 0, false},
        {"five colours in 2 planes", otherColours(5), {2, HeaderChoice::Auto}, 0, false},
        {"257 colours in 8 planes", otherColours(257), {8, HeaderChoice::Auto}, 0, false},
        {"planes past 8 and not 24", {kWhite}, {16, HeaderChoice::Auto}, 0, false},
    };
    for (const Case& c : cases) {
        // A fresh string for each case, so that a message left by an earlier refusal cannot pass
        // for this one's.
        std::string error;
        const std::optional<VariantPlan> plan = planVariant(censusOf(c.colours), c.request, error);
        if (c.planes == 0) {
            // A refusal has two parts, no plan and a message that says why. The continue keeps the
            // checks below from dereferencing an empty plan.
            EXPECT_FALSE(plan) << c.name;
            EXPECT_FALSE(error.empty()) << c.name;
            continue;
        }
        ASSERT_TRUE(plan) << c.name << ": " << error;
        EXPECT_EQ(plan->layout.planes, c.planes) << c.name;
        EXPECT_EQ(plan->layout.ximg, c.ximg) << c.name;
        // The checks below are about plane values and palette sizes, which apply to the indexed
        // variants; a 24-plane plan is done here.
        if (c.planes == 24) continue;
        // Every colour has a value the planes hold, and different colours different values.
        std::set<unsigned> values;
        for (const Colour& colour : c.colours) {
            // With 4 planes a value must be below 1 << 4 = 16, or its upper bits would have no
            // plane to go to.
            const unsigned v = plan->value(colour);
            EXPECT_LT(v, 1u << c.planes) << c.name;
            values.insert(v);
        }
        // The set drops repeated values, so equal sizes mean that no two colours share one. This
        // needs each case to list its colours without duplicates.
        EXPECT_EQ(values.size(), c.colours.size()) << c.name;
        // An XIMG palette has an entry for each value the planes can hold, not just for the
        // colours used: five colours in 4 planes still give 16 entries. A plain plan carries none.
        EXPECT_EQ(plan->layout.palette.size(), c.ximg ? std::size_t{1} << c.planes : 0) << c.name;
    }
}

TEST(WriterVariant, PlainValuesAreGemsTableAndBlackIsSetInOnePlane) {
    std::string error;
    ColourCensus all;
    for (const Colour& c : kGemColours) all.add(c);
    const std::optional<VariantPlan> plan = planVariant(all, {}, error);
    ASSERT_TRUE(plan);
    // With all 16 table colours in the census, a colour's value is its index in the table.
    for (unsigned f = 0; f < 16; ++f) EXPECT_EQ(plan->value(kGemColours[f]), f);
    const std::optional<VariantPlan> bilevel = planVariant(censusOf({kBlack, kWhite}), {}, error);
    ASSERT_TRUE(bilevel);
    // Black is 1 here although it is 15 among colours: in one plane, 1 is the highest value there
    // is.
    EXPECT_EQ(bilevel->value(kBlack), 1);
    EXPECT_EQ(bilevel->value(kWhite), 0);
}

}  // namespace
