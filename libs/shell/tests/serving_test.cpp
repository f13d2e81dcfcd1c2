/*
 * Pins how embedded page assets are served. A request path is normalised to a table key, paths
 * that name no entry fall back to the document, and the stored Brotli stream is decoded into the
 * body. Only the document carries a Content-Security-Policy, and that policy is extended with the
 * script's hash. The tests also cover policy merging, the 500 answer when even the document cannot
 * be decoded, and strict Brotli decoding, with each body compared to the page file in the source
 * tree.
 */
#include <array>
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>
#include <brotli/encode.h>

#include "shell/assets.hpp"
#include "platform/read_file.hpp"
#include "shell_test_page.hpp"
#include "test_support/sha256_base64.hpp"

namespace {

const std::string kCsp = "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'";

std::string page_file(const std::string& name) {
    const auto page = std::filesystem::path(std::getenv("TESMAR_SOURCE_DIR")) / "libs/shell/tests/page";
    // A file that cannot be read compares as an empty body.
    return platform::read_regular_file(page / name).value_or("");
}

struct Case {
    const char* path;
    const char* key;
};

class Serving : public ::testing::TestWithParam<Case> {};

TEST_P(Serving, PathSelectsEntry) {
    const auto& c = GetParam();
    const auto served = shell::resolve_asset(shell_test::test_page(), c.path, kCsp);
    EXPECT_EQ(served.status, 200);
    EXPECT_EQ(served.key, c.key);
    // The key without its leading slash names the file under the page directory, so the served
    // body must be that file, decoded.
    EXPECT_EQ(served.body, page_file(std::string(c.key).substr(1)));
    if (std::string(c.key) == "/index.html") {
        EXPECT_EQ(served.content_type, "text/html");
        ASSERT_TRUE(served.content_security_policy.has_value());
    } else {
        EXPECT_FALSE(served.content_security_policy.has_value()) << "only documents carry the policy";
    }
}

// Backslashes count as separators, empty and '.' segments and a trailing slash are dropped, and
// escapes are decoded, so %2E gives a dot. Paths that name no entry, climb above the root with
// '..' or hold a bad escape all land on the document.
INSTANTIATE_TEST_SUITE_P(
    Rule, Serving,
    ::testing::Values(Case{"/", "/index.html"}, Case{"", "/index.html"}, Case{"/index", "/index.html"},
                      Case{"/index.html", "/index.html"}, Case{"/INDEX.HTML", "/index.html"},
                      Case{"/assets/", "/index.html"}, Case{"/a%FFb", "/index.html"}, Case{"/%zz", "/index.html"},
                      Case{"/../index.html", "/index.html"}, Case{"/assets/../../etc/passwd", "/index.html"},
                      Case{"/assets/index-sh3llT35.js", "/assets/index-sh3llT35.js"},
                      Case{"\\assets\\index-sh3llT35.js", "/assets/index-sh3llT35.js"},
                      Case{"/assets//./index-sh3llT35.css", "/assets/index-sh3llT35.css"},
                      Case{"/assets/index-sh3llT35%2Ecss", "/assets/index-sh3llT35.css"},
                      Case{"/assets/index-sh3llT35.css/", "/assets/index-sh3llT35.css"}));

TEST(Serving, ContentTypes) {
    const auto& page = shell_test::test_page();
    EXPECT_EQ(shell::resolve_asset(page, "/assets/index-sh3llT35.js", kCsp).content_type, "text/javascript");
    EXPECT_EQ(shell::resolve_asset(page, "/assets/index-sh3llT35.css", kCsp).content_type, "text/css");
}

TEST(Serving, DocumentPolicyAddsSelfAndScriptHash) {
    const auto served = shell::resolve_asset(shell_test::test_page(), "/", kCsp);
    const auto hash = test_support::sha256_base64(page_file("assets/index-sh3llT35.js"));
    // The configured policy is kept, and a script-src with 'self' and the base64 SHA-256 of the
    // script is appended to it.
    EXPECT_EQ(*served.content_security_policy, kCsp + "; script-src 'self' 'sha256-" + hash + "'");
}

TEST(Serving, NoPolicyConfiguredMeansNoHeader) {
    EXPECT_FALSE(shell::resolve_asset(shell_test::test_page(), "/", std::nullopt).content_security_policy);
}

TEST(PolicyMerge, ExistingDirectivesKeepTheirSources) {
    const std::vector<shell::PolicyHash> hashes = {{shell::HashKind::Script, "'sha256-A'"},
                                                   {shell::HashKind::Style, "'sha256-B'"},
                                                   {shell::HashKind::Script, "'sha256-C'"}};
    // Each hash joins the directive of its kind, in order. A style-src without 'self' gets it
    // before its hashes, and a script-src that already has it gains no second one. Spaces are
    // collapsed, separators become "; " and empty directives vanish.
    EXPECT_EQ(shell::merge_policy("  script-src 'self' https://x ;style-src  'unsafe-inline' ;", hashes),
              "script-src 'self' https://x 'sha256-A' 'sha256-C'; style-src 'unsafe-inline' 'self' 'sha256-B'");
    EXPECT_EQ(shell::merge_policy("default-src 'self'", {}), "default-src 'self'");
}

// A table whose document stream is damaged: every candidate misses, so the answer is a 500.
TEST(Serving, DamagedDocumentIsAbsentAndGives500) {
    // These bytes are no Brotli stream, so the only entry, the document, cannot be decoded and
    // counts as absent.
    static constexpr std::uint8_t garbage[] = {1, 2, 3, 4, 5};
    static constexpr shell::AssetEntry entries[] = {{"/index.html", garbage}};
    static constexpr std::int32_t slots[] = {0};
    const shell::EmbeddedAssetTable table{entries, {}, {}, 0, slots};
    EXPECT_FALSE(shell::get_asset(table, "/index.html"));
    const auto served = shell::resolve_asset(table, "/x%41", kCsp);
    EXPECT_EQ(served.status, 500);
    EXPECT_EQ(served.content_type, "text/plain");
    // The body names the decoded request path without its leading slash: "/x%41" gives "xA".
    EXPECT_EQ(served.body, "asset not found: xA");
    EXPECT_FALSE(served.content_security_policy);
}

TEST(Brotli, RejectsTruncatedAndTrailingBytes) {
    const auto& entry = shell_test::test_page().entries.front();
    const std::vector<std::uint8_t> whole(entry.data.begin(), entry.data.end());
    ASSERT_TRUE(shell::brotli_decode(whole));
    // The decoder needs the exact stream: one byte short, one byte extra and an empty input all
    // fail.
    EXPECT_FALSE(shell::brotli_decode(std::span(whole).first(whole.size() - 1)));
    auto longer = whole;
    longer.push_back(0);
    EXPECT_FALSE(shell::brotli_decode(longer));
    EXPECT_FALSE(shell::brotli_decode({}));
}

TEST(Brotli, DecodesStreamsLongerThanOneBlock) {
    // Both the stored stream and the plain text span many 4,096-byte blocks.
    std::string plain;
    std::uint32_t x = 12345;
    while (plain.size() < 300'000) {
        // A linear congruential sequence builds 300,000 characters of varied text. Its compressed
        // stream, checked below, still spans more than three 4,096-byte blocks.
        x = x * 1103515245u + 12345u;
        plain += std::to_string(x >> 8) + (x % 7 == 0 ? "\n" : " ");
    }
    std::size_t size = BrotliEncoderMaxCompressedSize(plain.size());
    std::vector<std::uint8_t> stream(size);
    ASSERT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, plain.size(),
                                      reinterpret_cast<const std::uint8_t*>(plain.data()), &size, stream.data()));
    stream.resize(size);
    ASSERT_GT(stream.size(), 3u * 4096u);
    EXPECT_EQ(shell::brotli_decode(stream), plain);
}

}  // namespace
