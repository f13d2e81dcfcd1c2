/*
 * Pins the formats between page and shell: a page's command message, the ok and error envelopes,
 * the settle script for a numbered call, event listeners and their delivery scripts, the
 * case-insensitive glob made from a dialog filter extension, the start folder and name for a file
 * dialog, and the local paths read from a dropped URI list.
 */
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "shell/bridge.hpp"
#include "test_support/temp_dir.hpp"

namespace {
using namespace std::string_literals;

using nlohmann::ordered_json;

TEST(PageMessage, ReadsCommandAndArguments) {
    auto m = shell::parse_page_message(R"({"cmd":"analyze_file","args":{"path":"/a b.wav"}})");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->cmd, "analyze_file");
    EXPECT_EQ(m->args, ordered_json({{"path", "/a b.wav"}}));
    EXPECT_FALSE(m->call);
    // A missing args becomes an empty object. The id is read as an unsigned 64-bit number and is
    // accepted up to its maximum.
    auto bare = shell::parse_page_message(R"({"cmd":"get_status","id":18446744073709551615})");
    ASSERT_TRUE(bare);
    EXPECT_TRUE(bare->args.is_object() && bare->args.empty());
    EXPECT_EQ(bare->call, 18446744073709551615u);
    // The parser rejects: an empty or non-object text, a cmd that is missing, not a string or not
    // valid UTF-8, args that are not an object, and an id that is negative, fractional, a string
    // or null.
    for (const char* bad : {"", "[]", R"({"cmd":1})", R"({"args":{}})", R"({"cmd":"x","args":[1]})", "{\"cmd\":\"\xff\"}",
                            R"({"cmd":"x","id":-1})", R"({"cmd":"x","id":1.5})", R"({"cmd":"x","id":"7"})",
                            R"({"cmd":"x","id":null})"}) {
        EXPECT_FALSE(shell::parse_page_message(bad)) << bad;
    }
}

TEST(Envelope, WrapsValuesAndErrors) {
    EXPECT_EQ(shell::ok_envelope(R"({"state":"ready","message":null})"),
              R"({"ok":true,"value":{"state":"ready","message":null}})");
    EXPECT_EQ(shell::ok_envelope("null"), R"({"ok":true,"value":null})");
    EXPECT_FALSE(shell::ok_envelope("{\"a\":1} 2"));
    EXPECT_FALSE(shell::ok_envelope("alert(1)"));
    EXPECT_EQ(shell::error_envelope("Command x not found"), R"({"ok":false,"error":"Command x not found"})");
    // Error texts may hold any bytes (an OS message, a path): the envelope stays valid JSON.
    const auto e = shell::error_envelope("bad \xff path \"q\"");
    // The invalid byte comes back as the UTF-8 bytes of U+FFFD, and the quotes stay escaped inside
    // the error string.
    EXPECT_EQ(ordered_json::parse(e)["error"], "bad \xEF\xBF\xBD path \"q\"");
}

TEST(Envelope, LaterAnswerSettlesTheNumberedCall) {
    EXPECT_EQ(shell::answer_script(12, shell::error_envelope("no \"disk\" \u2028")),
              "window.__SHELL__.settle(12,{\"ok\":false,\"error\":\"no \\\"disk\\\" \u2028\"})");
}

TEST(Events, DeliveredAsJsonToMatchingListenersOnly) {
    shell::EventRegistry events;
    // listen returns the listener's id, and its last argument is the page callback number that the
    // delivery script runs. Delivery picks listeners by event name and, when a target is given, by
    // that target's kind and label.
    const auto any = events.listen("tesmar:status", {"Any", {}}, 7);
    events.listen("tesmar:report", {"Any", {}}, 8);
    const auto view = events.listen("shell:drag-drop", {"Webview", "main"}, 9);
    events.listen("shell:drag-drop", {"Webview", "other"}, 10);

    const auto scripts = events.delivery_scripts("tesmar:status", R"({"state":"ready"})", std::nullopt);
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_EQ(scripts[0], "window.__SHELL__.runCallback(7,{\"event\":\"tesmar:status\",\"id\":" + std::to_string(any) +
                              ",\"payload\":{\"state\":\"ready\"}})");

    // A hostile file name stays inside a JSON string.
    const auto drop = events.delivery_scripts(
        "shell:drag-drop", ordered_json({{"paths", {"/x\"]);alert(1);//\u2028.wav"}}}).dump(),
        shell::EventTarget{"Webview", "main"});
    ASSERT_EQ(drop.size(), 1u);
    const auto prefix = "window.__SHELL__.runCallback(9,"s;
    ASSERT_EQ(drop[0].substr(0, prefix.size()), prefix);
    // The argument is cut out between the prefix and the closing parenthesis and parsed back. This
    // shows that the hostile file name stayed inside one JSON string.
    const auto data = ordered_json::parse(drop[0].substr(prefix.size(), drop[0].size() - prefix.size() - 1));
    EXPECT_EQ(data["id"], view);
    EXPECT_EQ(data["payload"]["paths"][0], "/x\"]);alert(1);//\u2028.wav");

    EXPECT_TRUE(events.delivery_scripts("tesmar:status", "not json", std::nullopt).empty());
    events.unlisten("tesmar:report", any);  // wrong event name: nothing removed
    EXPECT_EQ(events.delivery_scripts("tesmar:status", "null", std::nullopt).size(), 1u);
    events.unlisten("tesmar:status", any);
    EXPECT_TRUE(events.delivery_scripts("tesmar:status", "null", std::nullopt).empty());
}

TEST(Events, TargetsFromJson) {
    EXPECT_EQ(shell::EventTarget::from_json({{"kind", "Any"}})->kind, "Any");
    EXPECT_EQ(shell::EventTarget::from_json({{"kind", "Webview"}, {"label", "main"}})->label, "main");
    EXPECT_FALSE(shell::EventTarget::from_json({{"kind", "Webview"}}));
    EXPECT_FALSE(shell::EventTarget::from_json({{"kind", "Nowhere"}}));
    EXPECT_FALSE(shell::EventTarget::from_json("Any"));
}

TEST(DialogFilters, ExtensionsMatchInEitherCase) {
    // Each letter becomes a bracket of its two cases, and digits and dots stay as they are. '*'
    // and '?' are bracketed so they match only themselves, while a bare "*" matches every file.
    EXPECT_EQ(shell::extension_pattern("mp3"), "*.[mM][pP]3");
    EXPECT_EQ(shell::extension_pattern("M4A"), "*.[mM]4[aA]");
    EXPECT_EQ(shell::extension_pattern("*"), "*");
    EXPECT_EQ(shell::extension_pattern("a*b?"), "*.[aA][*][bB][?]");
    EXPECT_EQ(shell::extension_pattern("tar.gz"), "*.[tT][aA][rR].[gG][zZ]");
}

TEST(DialogStart, FolderAndNameFromTheDefaultPath) {
    test_support::TempDir dir;
    std::filesystem::create_directories(dir / "my rec");
    std::ofstream(dir / "my rec" / "old.html") << "<html>";
    struct Case {
        std::string default_path;
        std::optional<std::filesystem::path> folder;
        std::string name;
    };
    // In these cases a folder comes only from an absolute path whose parent, or the path itself,
    // is an existing directory. A trailing separator keeps the path as the folder. Backslashes are
    // no separators here, so the Windows-style path is one relative name.
    const std::vector<Case> cases{
        {"", std::nullopt, ""},
        {"call (voice analysis).html", std::nullopt, "call (voice analysis).html"},
        {(dir / "my rec" / "call (voice analysis).html").string(), dir / "my rec", "call (voice analysis).html"},
        {(dir / "my rec" / "old.html").string(), dir / "my rec", "old.html"},
        {(dir / "my rec").string(), dir / "my rec", ""},
        {(dir / "my rec" / "").string(), dir / "my rec" / "", ""},
        {(dir / "gone" / "call.html").string(), std::nullopt, "call.html"},
        {(dir / "my rec" / "old.html" / "x.html").string(), std::nullopt, "x.html"},
        {"/call.html", "/", "call.html"},
        {"C:\\rec\\call.html", std::nullopt, "C:\\rec\\call.html"},
    };
    for (const auto& c : cases) {
        const auto start = shell::dialog_start(c.default_path);
        EXPECT_EQ(start.folder, c.folder) << c.default_path;
        EXPECT_EQ(start.name, c.name) << c.default_path;
    }
}

TEST(UriList, LocalFilesOnly) {
    const auto paths = shell::uri_list_paths(
        "# comment\r\nfile:///tmp/a%20b.wav\r\nhttps://example.org/x.wav\r\nfile://localhost/tmp/c.mp3\r\n"
        "file://otherhost/tmp/d.wav\r\nFILE:///tmp/%FFe.wav\r\n\r\n");
    // Comment lines and empty lines are skipped. Only file URIs with an empty host or localhost
    // count, the scheme matches in either case, escapes are decoded, and an undecodable byte
    // becomes U+FFFD.
    EXPECT_EQ(paths, (std::vector<std::string>{"/tmp/a b.wav", "/tmp/c.mp3", "/tmp/\xEF\xBF\xBD" "e.wav"}));
}

}  // namespace
