// Claude Desktop's configuration file: golden bytes in, golden bytes out or an error with the file
// left as it was.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "desktop/mcp_setup.hpp"
#include "file_snapshot.hpp"
#include "test_support/fifo.hpp"
#include "test_support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using desktop::ClaudePlaces;
using desktop_test::FileSnapshot;
using desktop_test::file_bytes;
using desktop_test::put_file;

// Expected refusal text for every input whose top level cannot be read as a JSON object: an empty
// file, invalid JSON, trailing text, bytes that are not UTF-8, a top-level array, and a named pipe
// in the file's place.
const std::string NOT_AN_OBJECT = "claude_desktop_config.json is not a JSON object; not touching it";

// Each test gets its own temporary folder laid out as an app folder and a roaming folder; tests
// build ClaudePlaces from these paths rather than from the process's real locations.
class ClaudeConfig : public ::testing::Test {
protected:
    // Both the Claude folder under roaming and the tesmar-mcp file are needed before an add can
    // succeed: RefusalsComeInOrder removes each one and gets a different refusal.
    ClaudeConfig() {
        fs::create_directories(dir_ / "app");
        fs::create_directories(dir_ / "roaming" / "Claude");
        put_file(dir_ / "app" / "tesmar-mcp", "#!/bin/sh\n");
    }

    // The program path need not exist; the server is looked for beside it, at app/tesmar-mcp.
    // Passing std::nullopt as the second member instead gives the "cannot resolve %APPDATA%"
    // refusal.
    ClaudePlaces places() const { return {dir_ / "app" / "tesmar-desktop-app", dir_ / "roaming"}; }
    fs::path config() const { return dir_ / "roaming" / "Claude" / "claude_desktop_config.json"; }
    // The server path that a successful add writes as the entry's command.
    std::string exe() const { return (dir_ / "app" / "tesmar-mcp").string(); }
    // `@EXE@` stands for the server's path.
    std::string golden(std::string text) const {
        // The search restarts from the start after each replacement, so every occurrence is
        // substituted; 5 is the length of "@EXE@".
        for (auto at = text.find("@EXE@"); at != std::string::npos; at = text.find("@EXE@")) text.replace(at, 5, exe());
        return text;
    }

    test_support::TempDir dir_;
};

struct AddCase {
    const char* name;
    std::optional<std::string> before;  // nothing: no file
    std::optional<std::string> after;   // nothing: refused with `error`, file untouched
    // Compared with the joined error only when `after` is empty; otherwise left blank.
    std::string error;
};

// The expected texts show the writer's layout: two-space indentation, keys kept in their original
// order, the entry appended after the existing servers, an older entry replaced at its own
// position, mcpServers added as the last top-level key when it is absent, and non-ASCII text kept
// as is.
TEST_F(ClaudeConfig, AddingTheEntryKeepsEverythingElse) {
    const std::vector<AddCase> cases{
        {"no file", std::nullopt,
         "{\n  \"mcpServers\": {\n    \"quellwise-tesmar\": {\n      \"command\": \"@EXE@\"\n    }\n  }\n}", ""},
        {"two servers after another key",
         R"({"theme":"dark","mcpServers":{"a":{"command":"x"},"b":{"command":"y","args":["-v"],"env":{}}}})",
         "{\n  \"theme\": \"dark\",\n  \"mcpServers\": {\n    \"a\": {\n      \"command\": \"x\"\n    },\n"
         "    \"b\": {\n      \"command\": \"y\",\n      \"args\": [\n        \"-v\"\n      ],\n      \"env\": {}\n    },\n"
         "    \"quellwise-tesmar\": {\n      \"command\": \"@EXE@\"\n    }\n  }\n}",
         ""},
        {"an older entry is replaced whole, in its place",
         R"({"mcpServers":{"quellwise-tesmar":{"command":"/old","args":[]},"z":null},"n":[1.5,-2,1e300]})",
         "{\n  \"mcpServers\": {\n    \"quellwise-tesmar\": {\n      \"command\": \"@EXE@\"\n    },\n    \"z\": null\n  },\n"
         "  \"n\": [\n    1.5,\n    -2,\n    1e300\n  ]\n}",
         ""},
        {"no mcpServers", R"({"x": "ü"})",
         "{\n  \"x\": \"ü\",\n  \"mcpServers\": {\n    \"quellwise-tesmar\": {\n      \"command\": \"@EXE@\"\n    }\n  }\n}", ""},
        {"mcpServers an array", R"({"mcpServers":[]})", std::nullopt,
         "the mcpServers entry in claude_desktop_config.json is not an object"},
        {"mcpServers null", R"({"mcpServers":null})", std::nullopt,
         "the mcpServers entry in claude_desktop_config.json is not an object"},
        {"top level an array", "[]", std::nullopt, NOT_AN_OBJECT},
        {"empty file", "", std::nullopt, NOT_AN_OBJECT},
        {"invalid JSON", "{\"mcpServers\": {", std::nullopt, NOT_AN_OBJECT},
        {"trailing text", "{} x", std::nullopt, NOT_AN_OBJECT},
        {"not UTF-8", "{\"a\": \"\xff\"}", std::nullopt, NOT_AN_OBJECT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with no file, so the previous case's result cannot leak into this one.
        fs::remove(config());
        if (c.before) put_file(config(), *c.before);
        // Taken before the call so that, on refusal, the file is shown to be exactly as it was,
        // including when it did not exist.
        const FileSnapshot before = FileSnapshot::of(config());
        auto added = desktop::add_claude_entry(places());
        if (c.after) {
            ASSERT_TRUE(added) << added.error().joined();
            EXPECT_EQ(file_bytes(config()), golden(*c.after));
        } else {
            ASSERT_FALSE(added);
            EXPECT_EQ(added.error().joined(), c.error);
            EXPECT_EQ(FileSnapshot::of(config()), before);
        }
    }
}

// Adding twice yields the same bytes, so a repeated add neither duplicates the entry nor moves it.
TEST_F(ClaudeConfig, AddingTwiceChangesNothing) {
    put_file(config(), R"({"mcpServers":{"a":{"command":"x"}}})");
    ASSERT_TRUE(desktop::add_claude_entry(places()));
    const auto once = file_bytes(config());
    ASSERT_TRUE(desktop::add_claude_entry(places()));
    EXPECT_EQ(file_bytes(config()), once);
}

TEST_F(ClaudeConfig, TheUsersNumbersAreWrittenBackAsTheyStand) {
    // Numbers a double cannot hold, or would write in another form; the file is already in the
    // written layout, so adding and removing the entry must give back every byte.
    const std::vector<std::string> numbers = {
        "123456789012345678901234567890", "-98765432109876543210987654321", "1e400", "-1E+400", "1e-400",
        "3.14159265358979323846264338327950288", "0.30000000000000000001", "1e2", "1.0", "-0", "0.1", "7",
    };
    std::string listed;
    // Puts each number on its own line with four spaces, separated by commas, which matches the
    // writer's layout: for example "\n    123…,\n    -987…".
    for (const auto& number : numbers) listed += (listed.empty() ? "\n    " : ",\n    ") + number;
    // Already in the written layout, and the entry ends up last, so removing it should restore the
    // exact original bytes. The trailing zero in "timeout": 1.50 must survive too.
    const std::string original = "{\n  \"big\": 123456789012345678901234567890,\n  \"mcpServers\": {\n"
                                 "    \"a\": {\n      \"timeout\": 1.50\n    }\n  },\n  \"n\": [" +
                                 listed + "\n  ]\n}";
    put_file(config(), original);
    ASSERT_TRUE(desktop::add_claude_entry(places()));
    const std::string added = file_bytes(config()).value_or("");
    // Each number must appear at the start of a line exactly as written, not reformatted.
    for (const auto& number : numbers) EXPECT_NE(added.find("\n    " + number), std::string::npos) << number;
    EXPECT_NE(added.find("\"timeout\": 1.50\n"), std::string::npos);
    EXPECT_NE(added.find("\"quellwise-tesmar\""), std::string::npos);
    EXPECT_TRUE(desktop::mcp_info_json(places()).find(R"("claudeConfigured":true)") != std::string::npos);
    ASSERT_TRUE(desktop::remove_claude_entry(places()));
    EXPECT_EQ(file_bytes(config()), original);
}

// The configuration is a symbolic link into another folder; the add writes through it to the
// target and must not replace the link with a regular file.
TEST_F(ClaudeConfig, ALinkedConfigurationStaysALink) {
    fs::create_directories(dir_ / "dotfiles");
    put_file(dir_ / "dotfiles" / "claude.json", "{}");
    fs::create_symlink(dir_ / "dotfiles" / "claude.json", config());
    ASSERT_TRUE(desktop::add_claude_entry(places()));
    EXPECT_TRUE(fs::is_symlink(config()));
    // The target's "{}" is rewritten in the same layout as a freshly created file.
    EXPECT_EQ(file_bytes(dir_ / "dotfiles" / "claude.json"),
              golden("{\n  \"mcpServers\": {\n    \"quellwise-tesmar\": {\n      \"command\": \"@EXE@\"\n    }\n  }\n}"));
}

struct RemoveCase {
    const char* name;
    std::optional<std::string> before;
    std::optional<std::string> after;  // nothing: no write at all
};

// Removal fills the entry's slot with the last server. For "first": a, b follow the entry, so b
// moves into slot 0, giving b, a. For "middle": b is already last, so order stays a, b. Other
// top-level keys are kept, and removing the only server leaves an empty object.
TEST_F(ClaudeConfig, RemovingMovesTheLastServerIntoTheHole) {
    const std::vector<RemoveCase> cases{
        {"middle", R"({"mcpServers":{"a":1,"quellwise-tesmar":{"command":"/x"},"b":2},"k":true})",
         "{\n  \"mcpServers\": {\n    \"a\": 1,\n    \"b\": 2\n  },\n  \"k\": true\n}"},
        {"first", R"({"mcpServers":{"quellwise-tesmar":null,"a":1,"b":2}})",
         "{\n  \"mcpServers\": {\n    \"b\": 2,\n    \"a\": 1\n  }\n}"},
        {"last", R"({"mcpServers":{"a":1,"quellwise-tesmar":0}})", "{\n  \"mcpServers\": {\n    \"a\": 1\n  }\n}"},
        {"only", R"({"mcpServers":{"quellwise-tesmar":0}})", "{\n  \"mcpServers\": {}\n}"},
        {"no entry", R"({"mcpServers":{"a":1}})", std::nullopt},
        {"mcpServers an array", R"({"mcpServers":["quellwise-tesmar"]})", std::nullopt},
        {"invalid JSON", "{", std::nullopt},
        {"no file", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(config());
        if (c.before) put_file(config(), *c.before);
        const FileSnapshot before = FileSnapshot::of(config());
        auto removed = desktop::remove_claude_entry(places());
        // Unlike adding, removal reports success even when the file is missing, unreadable, or
        // holds no entry; those cases must leave the file untouched.
        ASSERT_TRUE(removed) << removed.error().joined();
        if (c.after) {
            EXPECT_EQ(file_bytes(config()), *c.after);
        } else {
            EXPECT_EQ(FileSnapshot::of(config()), before);
        }
    }
}

// An entry whose value is null still counts as configured. The snippet is the same text an add
// writes into an empty configuration, embedded as a JSON string.
TEST_F(ClaudeConfig, InfoDescribesWhatIsPresent) {
    put_file(config(), R"({"mcpServers":{"quellwise-tesmar":null}})");
    const std::string snippet =
        "{\n  \"mcpServers\": {\n    \"quellwise-tesmar\": {\n      \"command\": \"@EXE@\"\n    }\n  }\n}";
    EXPECT_EQ(desktop::mcp_info_json(places()),
              golden(R"({"exe":"@EXE@","claudeInstalled":true,"claudeConfigured":true,"snippet":)") +
                  nlohmann::json(golden(snippet)).dump() + "}");

    // An unreadable configuration makes claudeConfigured false. A folder at the server's name
    // makes exe and snippet null.
    put_file(config(), "not json");
    fs::remove(dir_ / "app" / "tesmar-mcp");
    fs::create_directory(dir_ / "app" / "tesmar-mcp");  // a folder of that name is no server
    EXPECT_EQ(desktop::mcp_info_json(places()),
              R"({"exe":null,"claudeInstalled":true,"claudeConfigured":false,"snippet":null})");
    // Without a roaming folder, Claude Desktop counts as not installed.
    EXPECT_EQ(desktop::mcp_info_json({places().executable, std::nullopt}),
              R"({"exe":null,"claudeInstalled":false,"claudeConfigured":false,"snippet":null})");
}

TEST_F(ClaudeConfig, ANamedPipeInPlaceOfTheFileIsUnreadableAndAnsweredAtOnce) {
    // Each call runs under call_with_hang_limit, so a call that blocks opening the pipe fails the
    // test instead of hanging it.
    ASSERT_TRUE(test_support::make_fifo(config()));
    const auto info = nlohmann::json::parse(
        test_support::call_with_hang_limit(config(), [&] { return desktop::mcp_info_json(places()); }));
    EXPECT_EQ(info["exe"], exe());
    EXPECT_EQ(info["claudeInstalled"], true);
    EXPECT_EQ(info["claudeConfigured"], false);
    const auto added =
        test_support::call_with_hang_limit(config(), [&] { return desktop::add_claude_entry(places()); });
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error().joined(), NOT_AN_OBJECT);
    const auto removed =
        test_support::call_with_hang_limit(config(), [&] { return desktop::remove_claude_entry(places()); });
    // Removal treats the unreadable pipe as nothing to remove and leaves it in place.
    EXPECT_TRUE(removed);
    EXPECT_TRUE(fs::is_fifo(config()));
}

// The refusals are checked in this order: a missing server first, then an unresolved roaming
// folder, then a missing Claude folder.
TEST_F(ClaudeConfig, RefusalsComeInOrder) {
    // No server beside the program: refused first, even without Claude Desktop.
    fs::remove(dir_ / "app" / "tesmar-mcp");
    fs::remove_all(dir_ / "roaming" / "Claude");
    EXPECT_EQ(desktop::add_claude_entry(places()).error().joined(),
              "tesmar-mcp was not found next to the app. Reinstalling fixes this.");
    put_file(dir_ / "app" / "tesmar-mcp", "");
    EXPECT_EQ(desktop::add_claude_entry({places().executable, std::nullopt}).error().joined(), "cannot resolve %APPDATA%");
    EXPECT_EQ(desktop::remove_claude_entry({places().executable, std::nullopt}).error().joined(),
              "cannot resolve %APPDATA%");
    EXPECT_EQ(desktop::add_claude_entry(places()).error().joined(),
              "Claude Desktop does not seem to be installed (no Claude folder in AppData). Install it from "
              "https://claude.ai/download, or use the config snippet with another MCP client.");
    // A refused add does not create the Claude folder.
    EXPECT_FALSE(fs::exists(dir_ / "roaming" / "Claude"));
}

TEST_F(ClaudeConfig, AFailedWriteKeepsTheOldFile) {
    const std::string old = R"({"mcpServers":{"a":1,"quellwise-tesmar":2,"b":3}})";
    put_file(config(), old);
    // Within this scope, writes larger than 16 bytes fail with os error 27, as the expected texts
    // show.
    desktop_test::FileSizeLimit limit(16);
    auto added = desktop::add_claude_entry(places());
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error().joined(), "File too large (os error 27)");
    auto removed = desktop::remove_claude_entry(places());
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().joined(), "File too large (os error 27)");
    EXPECT_EQ(file_bytes(config()), old);
    // Only the configuration is left in the Claude folder: a failed add or remove leaves no other
    // file beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "roaming" / "Claude"), fs::directory_iterator()), 1);
}

}  // namespace
