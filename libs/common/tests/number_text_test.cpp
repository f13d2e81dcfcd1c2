/*
 * Checks common::json_number and append_json_number, which write doubles and floats as JSON number
 * text. The text uses the shortest digits that read back to the same value, a ".0" on whole
 * numbers, exponent form outside a range of magnitudes, and null for infinities and NaN. A seeded
 * random test feeds 20000 bit patterns through both widths and requires std::from_chars to return
 * identical bits.
 */
#include "common/number_text.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

// Plain decimals within a range (whole numbers with a fractional zero), an exponent beyond it.
TEST(NumberText, ShortestFormWithFractionalZeroAndNullForNonFinite) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    // Double bounds: 1e15 and 9007199254740992 are written in full, while 1e16 switches to
    // exponent form. At the small end, 1e-5 stays decimal and 1e-6 does not.
    const std::vector<std::pair<double, std::string>> doubles = {
        {0.1, "0.1"},
        {10.0, "10.0"},
        {-0.0, "-0.0"},
        {0.0, "0.0"},
        {100.0, "100.0"},
        {1.5, "1.5"},
        {100000.0, "100000.0"},
        {1e15, "1000000000000000.0"},
        {9007199254740992.0, "9007199254740992.0"},
        {1e16, "1e16"},
        {1.5e17, "1.5e17"},
        {1e21, "1e21"},
        {123456.789, "123456.789"},
        {0.0001, "0.0001"},
        {0.00012345, "0.00012345"},
        {1e-5, "0.00001"},
        {1e-6, "1e-6"},
        {-1.5e-7, "-1.5e-7"},
        {5e-324, "5e-324"},
        {0.1 + 0.2, "0.30000000000000004"},
        {inf, "null"},
        {-inf, "null"},
        {std::nan(""), "null"},
        {-123456789.0, "-123456789.0"},
    };
    for (const auto& [value, text] : doubles) EXPECT_EQ(common::json_number(value), text) << value;

    // Float bounds differ from double's: 1e12F is plain and 1e13F exponent, 1e-6F plain and 1e-7F
    // exponent. 1.0F/3.0F gets only as many digits as a float needs.
    const std::vector<std::pair<float, std::string>> singles = {
        {0.1F, "0.1"},
        {10.0F, "10.0"},
        {-0.0F, "-0.0"},
        {1.0F / 3.0F, "0.33333334"},
        {1e12F, "1000000000000.0"},
        {1e13F, "1e13"},
        {1e-6F, "0.000001"},
        {1e-7F, "1e-7"},
        {std::numeric_limits<float>::max(), "3.4028235e38"},
        {std::numeric_limits<float>::quiet_NaN(), "null"},
        {-std::numeric_limits<float>::infinity(), "null"},
    };
    for (const auto& [value, text] : singles) EXPECT_EQ(common::json_number(value), text) << value;
}

TEST(NumberText, AppendsToTheTextGiven) {
    std::string out = "[";
    common::append_json_number(out, 2.0F);
    out += ",";
    common::append_json_number(out, 0.25);
    // The number text is added after whatever the string already holds, with nothing put in
    // between.
    EXPECT_EQ(out, "[2.0,0.25");
}

TEST(NumberText, ReadsBackBitForBit) {
    // The fixed seed gives the same bit patterns on every run.
    std::mt19937_64 random(7);
    for (int i = 0; i < 20000; ++i) {
        const auto bits = random();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        float f;
        // The float takes the low 32 bits of the same draw.
        const auto bits32 = static_cast<std::uint32_t>(bits);
        std::memcpy(&f, &bits32, sizeof f);
        // Non-finite values are skipped because they are written as null, which cannot be read
        // back as a number.
        if (std::isfinite(d)) {
            const auto text = common::json_number(d);
            double back = 0;
            std::from_chars(text.data(), text.data() + text.size(), back);
            // memcmp instead of == so that -0.0 and 0.0 are told apart.
            EXPECT_EQ(std::memcmp(&back, &d, sizeof d), 0) << text;
        }
        if (std::isfinite(f)) {
            const auto text = common::json_number(f);
            float back = 0;
            std::from_chars(text.data(), text.data() + text.size(), back);
            EXPECT_EQ(std::memcmp(&back, &f, sizeof f), 0) << text;
        }
    }
}

}  // namespace
