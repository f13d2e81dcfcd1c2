// The cost of one whole read is bounded: stores whose every decode is within its own bounds but
// whose decodes together are not, and BMFF hashes whose exclusions multiply over many boxes, do
// not validate.

#include <gtest/gtest.h>

#include <algorithm>

#include <openssl/evp.h>

#include "c2pa/reader.hpp"
#include "c2pa_test/test_signer.hpp"
#include "cbor.hpp"
#include "hard_binding.hpp"
#include "read_budget.hpp"
#include "test_support/temp_dir.hpp"

namespace c2pa {
namespace {

struct SignedRead {
    c2pa_test::TestCa ca;
    test_support::TempDir dir;

    ReaderResult read(const c2pa_test::Oddities& oddities) {
        const auto path = dir / "signed.wav";
        c2pa_test::write_file(path.string(), c2pa_test::sign_wav(c2pa_test::make_wav(), ca, {}, oddities));
        auto settings = Settings::from_json(nlohmann::json{{"trust", {{"trust_anchors", ca.root_pem()}}}}.dump());
        EXPECT_TRUE(settings);
        return Reader::open(path, settings ? *settings : Settings{});
    }
};

std::vector<std::string> failure_codes(const ReaderResult& result) {
    std::vector<std::string> codes;
    if (const auto* reader = std::get_if<Reader>(&result); reader && reader->validation_status())
        for (const auto& s : *reader->validation_status()) codes.push_back(s.code);
    return codes;
}

bool has(const std::vector<std::string>& codes, std::string_view code) {
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

c2pa_test::Oddities fillers(std::size_t assertions, std::size_t items, bool json = false) {
    c2pa_test::Oddities o;
    o.filler_assertions = assertions;
    o.filler_items = items;
    o.filler_as_json = json;
    return o;
}

// With a budget lowered for the test, each piece of bulk fits it but all of them do not.
TEST(ReadBudget, BulkSpreadOverManyDecodesExhaustsTheBudget) {
    constexpr std::uint64_t budget = 100'000;
    c2pa_test::Oddities twin_claims;
    twin_claims.shadowed_by_forgery = true;
    twin_claims.claim_filler_items = 60'000;
    struct Case {
        const char* name;
        c2pa_test::Oddities oddities;
        const char* failure;  // nullptr: the store is not read at all
    };
    const Case cases[] = {
        {"CBOR assertions", fillers(3, 40'000), "assertion.cbor.invalid"},
        {"JSON assertions", fillers(3, 40'000, true), "assertion.json.invalid"},
        {"claims of two manifests", twin_claims, nullptr},
    };
    SignedRead signer;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Within the whole budget the same store reads, and without that failure.
        const ReaderResult unbounded = signer.read(c.oddities);
        ASSERT_TRUE(std::holds_alternative<Reader>(unbounded)) << std::get<ReaderError>(unbounded).text;
        if (c.failure) {
            EXPECT_FALSE(has(failure_codes(unbounded), c.failure));
        }

        const ReadBudget lowered(budget);
        const ReaderResult bounded = signer.read(c.oddities);
        if (c.failure) {
            EXPECT_TRUE(has(failure_codes(bounded), c.failure));
        } else {
            ASSERT_TRUE(std::holds_alternative<ReaderError>(bounded));
            EXPECT_NE(std::get<ReaderError>(bounded).text.find(read_budget_spent), std::string::npos)
                << std::get<ReaderError>(bounded).text;
        }
    }
}

// At the real budget: three assertions, each within the per-decode bound, are too many together.
TEST(ReadBudget, TheRealBudgetRefusesAssertionsThatExceedItTogether) {
    constexpr std::size_t items = 700'000;
    static_assert(items < cbor::max_items && 3 * items > read_budget_units);
    SignedRead signer;
    EXPECT_TRUE(has(failure_codes(signer.read(fillers(3, items))), "assertion.cbor.invalid"));
}

// A BMFF file of many small boxes, all named by one exclusion with two subsets each.
TEST(ReadBudget, BmffExclusionsDrawOnTheBudgetForEveryBoxAndSubset) {
    constexpr std::size_t boxes = 1000, box_size = 16;
    Bytes file;
    for (std::size_t i = 0; i < boxes; ++i) {
        const std::uint8_t box[box_size] = {0, 0, 0, box_size, 'f', 'r', 'e', 'e', 1, 2, 3, 4, 5, 6, 7, static_cast<std::uint8_t>(i)};
        file.insert(file.end(), std::begin(box), std::end(box));
    }
    // Each box keeps its header and last two bytes; bytes 8..13 are excluded by the subsets.
    Bytes kept;
    for (std::size_t at = 0; at < file.size(); at += box_size) {
        kept.insert(kept.end(), file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(at + 8));
        kept.insert(kept.end(), file.begin() + static_cast<long>(at + 14), file.begin() + static_cast<long>(at + box_size));
    }
    Bytes hash(32);
    EVP_Digest(kept.data(), kept.size(), hash.data(), nullptr, EVP_sha256(), nullptr);

    Bytes raw;
    cbor::append_header(raw, 5, 2);
    cbor::append_text(raw, "exclusions");
    cbor::append_header(raw, 4, 1);
    cbor::append_header(raw, 5, 2);
    cbor::append_text(raw, "xpath");
    cbor::append_text(raw, "/free");
    cbor::append_text(raw, "subset");
    cbor::append_header(raw, 4, 2);
    for (auto [offset, length] : {std::pair{8, 4}, std::pair{12, 2}}) {
        cbor::append_header(raw, 5, 2);
        cbor::append_text(raw, "offset");
        cbor::append_header(raw, 0, offset);
        cbor::append_text(raw, "length");
        cbor::append_header(raw, 0, length);
    }
    cbor::append_text(raw, "hash");
    cbor::append_bytes(raw, hash);
    auto assertion = cbor::decode(raw);
    ASSERT_TRUE(assertion) << assertion.error().joined();

    test_support::TempDir dir;
    c2pa_test::write_file((dir / "boxes.mp4").string(), file);
    auto asset = AssetFile::open(dir / "boxes.mp4");
    ASSERT_TRUE(asset) << asset.error().joined();
    const std::uint64_t cost = boxes * (1 + 2);  // each box examined, and its two subsets
    struct Case {
        std::optional<std::uint64_t> budget;
        const char* code;
    };
    for (const Case& c : {Case{std::nullopt, "assertion.bmffHash.match"}, Case{cost, "assertion.bmffHash.match"},
                          Case{cost - 1, "assertion.bmffHash.mismatch"}}) {
        SCOPED_TRACE(c.budget ? std::to_string(*c.budget) : "no budget");
        std::optional<ReadBudget> budget;
        if (c.budget) budget.emplace(*c.budget);
        StatusLog log;
        check_bmff_hash(*asset, *assertion, "c2pa.hash.bmff", "sha256", "url", log);
        ASSERT_EQ(log.entries().size(), 1u);
        EXPECT_EQ(log.entries().front().code, c.code);
    }
}

}  // namespace
}  // namespace c2pa
