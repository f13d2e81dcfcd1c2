// The page as built by its npm project and compressed into the program.
#include <cstdlib>
#include <filesystem>
#include <regex>

#include <gtest/gtest.h>

#include "common/utf8.hpp"
#include "desktop/context.hpp"
#include "desktop/embedded_page.hpp"
#include "platform/read_file.hpp"
#include "test_support/sha256_base64.hpp"

namespace {

namespace fs = std::filesystem;

// The built page is read from the source tree that TESMAR_SOURCE_DIR points to.
fs::path dist() {
    return fs::path(std::getenv("TESMAR_SOURCE_DIR")) / "apps/tesmar-desktop-app/ui/dist";
}

// A missing or unreadable file reads as empty, so a comparison with it fails instead of throwing.
std::string read(const fs::path& path) { return platform::read_regular_file(path).value_or(""); }

// Returns the first key ending with the extension, or an empty string. Keys begin with "/", which
// is why the next test strips one character before joining a key to dist().
std::string key_with(std::string_view extension) {
    for (const auto& entry : desktop::embedded_page().entries) {
        if (entry.key.ends_with(extension)) return std::string(entry.key);
    }
    return {};
}

// The table must hold exactly as many entries as dist holds regular files, three. Each entry must
// decode to the file's bytes while its stored data is smaller than that.
TEST(EmbeddedPage, ThreeEntriesDecodeToTheBuiltFiles) {
    const auto& table = desktop::embedded_page();
    ASSERT_EQ(table.entries.size(), 3u);
    std::size_t files = 0;
    for (const auto& item : fs::recursive_directory_iterator(dist())) files += item.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 3u);
    for (const auto& entry : table.entries) {
        const auto plain = shell::get_asset(table, entry.key);
        ASSERT_TRUE(plain) << entry.key;
        EXPECT_EQ(*plain, read(dist() / std::string(entry.key).substr(1))) << entry.key;
        EXPECT_LT(entry.data.size(), plain->size()) << entry.key << " is stored compressed";
    }
    // The script and style sheet names must carry a hash part made only of letters, digits, "_"
    // and "-".
    EXPECT_TRUE(std::regex_match(key_with(".js"), std::regex("/assets/index-[A-Za-z0-9_-]+\\.js")));
    EXPECT_TRUE(std::regex_match(key_with(".css"), std::regex("/assets/index-[A-Za-z0-9_-]+\\.css")));
}

// Serving "/" appends script-src 'self' with the SHA-256 of the decoded script to the base policy,
// while serving the script itself yields no policy header. The shared hash's 53 characters match a
// quoted 'sha256-' token with its 44 base64 characters.
TEST(EmbeddedPage, PolicyHeaderCarriesTheScriptHash) {
    const auto context = desktop::generated_context(desktop::embedded_page());
    const auto served = shell::resolve_asset(context.assets, "/", context.config.security.csp);
    ASSERT_TRUE(served.content_security_policy);
    const auto script = *shell::get_asset(context.assets, key_with(".js"));
    EXPECT_EQ(*served.content_security_policy,
              "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; script-src 'self' 'sha256-" +
                  test_support::sha256_base64(script) + "'");
    const auto& shared = context.assets.shared_hashes;
    ASSERT_EQ(shared.size(), 1u);
    EXPECT_EQ(shared[0].kind, shell::HashKind::Script);
    EXPECT_EQ(shared[0].source.size(), 53u);
    ASSERT_EQ(context.assets.document_hashes.size(), 1u);
    EXPECT_EQ(context.assets.document_hashes[0].key, "/index.html");
    EXPECT_TRUE(context.assets.document_hashes[0].hashes.empty());
    EXPECT_FALSE(shell::resolve_asset(context.assets, key_with(".js"), context.config.security.csp).content_security_policy);
}

// Each part must be present and appear in the listed order. The document must contain exactly one
// <script tag and no <style element.
TEST(EmbeddedPage, DocumentLoadsExactlyTheScriptAndStyleSheet) {
    const auto html = *shell::get_asset(desktop::embedded_page(), "/index.html");
    EXPECT_TRUE(common::is_valid_utf8(html));
    std::vector<std::size_t> at;
    for (const auto& part : {std::string("<!doctype html>"), std::string("<html lang=\"en\">"),
                             std::string("<meta charset=\"UTF-8\""), std::string("<meta name=\"viewport\""),
                             std::string("<title>Quellwise Tesmar</title>"),
                             "<script type=\"module\" crossorigin src=\"" + key_with(".js") + "\"></script>",
                             "<link rel=\"stylesheet\" crossorigin href=\"" + key_with(".css") + "\">",
                             std::string("<div id=\"app\"></div>")}) {
        const auto pos = html.find(part);
        ASSERT_NE(pos, std::string::npos) << part;
        at.push_back(pos);
    }
    EXPECT_TRUE(std::is_sorted(at.begin(), at.end()));
    EXPECT_EQ(html.find("<script"), html.rfind("<script"));
    EXPECT_EQ(html.find("<style"), std::string::npos);
}

}  // namespace
