/*
 * Checks that parse_superbox accepts JUMBF description labels only as valid UTF-8. Each case
 * builds a jumb superbox whose jumd description carries the label, followed by one CBOR content
 * box. The test then expects the label back with every byte consumed, or the exact error text for
 * invalid bytes.
 */
#include <gtest/gtest.h>

#include "jumbf.hpp"

namespace c2pa::jumbf {
namespace {

Bytes box(std::string_view type, const Bytes& payload) {
    Bytes out;
    // The box size counts the 8-byte header.
    const auto size = static_cast<std::uint32_t>(8 + payload.size());
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(size >> (8 * i)));
    out.insert(out.end(), type.begin(), type.end());
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// A superbox of the store type with the given label and one CBOR content box.
Bytes labelled_superbox(std::string_view label) {
    const Uuid type = c2pa_uuid("c2pa");
    Bytes description(type.begin(), type.end());
    // The toggles byte follows the type UUID; 0x03 marks the box as requestable and labelled.
    description.push_back(0x03);  // requestable, labelled
    description.insert(description.end(), label.begin(), label.end());
    // The label is zero-terminated.
    description.push_back(0);
    Bytes payload = box("jumd", description);
    // 0xa0 is an empty CBOR map.
    const Bytes content = box("cbor", {0xa0});
    payload.insert(payload.end(), content.begin(), content.end());
    return box("jumb", payload);
}

TEST(Jumbf, LabelsAreUtf8Text) {
    struct Case {
        const char* name;
        std::string label;
        std::optional<std::string> error;
    };
    const Case cases[] = {
        {"ASCII", "c2pa", std::nullopt},
        {"UTF-8 beyond ASCII", "urn:c2pa:\xc3\xa9t\xc3\xa9", std::nullopt},
        {"a byte that is not UTF-8", "urn:c2pa:\xff", "unexpected end of file"},
        {"a cut sequence", "urn:c2pa:\xc3", "unexpected end of file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes data = labelled_superbox(c.label);
        std::size_t used = 0;
        auto parsed = parse_superbox(data, used);
        if (c.error) {
            ASSERT_FALSE(parsed);
            EXPECT_EQ(parsed.error().joined(), *c.error);
            continue;
        }
        ASSERT_TRUE(parsed) << parsed.error().joined();
        EXPECT_EQ(parsed->label, c.label);
        // The reported length must cover the whole superbox, with nothing left over.
        EXPECT_EQ(used, data.size());
        EXPECT_EQ(parsed->contents.size(), 1u);
    }
}

}  // namespace
}  // namespace c2pa::jumbf
