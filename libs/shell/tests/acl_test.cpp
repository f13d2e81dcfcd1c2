/*
 * Pins the access rules of the shell: whole-text wildcard matching, the splitting of plugin
 * command names, the decision for one caller against the allowed and denied grants of a command,
 * and URL scopes. A caller is a local or remote page with its origin, window label and webview
 * label. Each test builds its table by hand, so no manifest or window is involved.
 */
#include <gtest/gtest.h>

#include "shell/acl.hpp"

namespace {

using shell::acl::wildcard_match;

TEST(Wildcard, MatchesWholeText) {
    // Each case pairs a pattern with a text and the expected answer. '*' stands for any run of
    // characters, including an empty one, and the pattern must cover the text from its first
    // character to its last, so "a*c" fails on "abbbcd".
    struct Case {
        const char* pattern;
        const char* text;
        bool match;
    };
    for (const auto& c : std::initializer_list<Case>{
             {"main", "main", true},          {"main", "main2", false},      {"main", "mai", false},
             {"*", "", true},                 {"a*", "a", true},             {"a*c", "abbbc", true},
             {"a*c", "abbbcd", false},        {"*a*a", "xaxa", true},        {"*a*a", "xaxax", false},
             {"https://x/*", "https://x/", true}, {"https://x/*", "https://x", false}, {"", "", true},
         }) {
        EXPECT_EQ(wildcard_match(c.pattern, c.text), c.match) << c.pattern << " / " << c.text;
    }
}

TEST(CommandName, SplitsShellCommands) {
    // Only names that begin with the exact, case-sensitive "plugin:" prefix are shell commands.
    // The area runs up to the first '|', and the command keeps everything after it, including
    // later bars.
    const auto a = shell::acl::parse_command_name("plugin:dialog|open");
    EXPECT_TRUE(a.shell_command);
    EXPECT_EQ(a.area, "dialog");
    EXPECT_EQ(a.command, "open");
    const auto b = shell::acl::parse_command_name("plugin:a|b|c");
    EXPECT_EQ(b.area, "a");
    EXPECT_EQ(b.command, "b|c");
    EXPECT_FALSE(shell::acl::parse_command_name("get_status").shell_command);
    EXPECT_FALSE(shell::acl::parse_command_name("Plugin:x|y").shell_command);
}

// A table with a remote grant and a deny entry, neither of which the desktop program uses, to pin
// the rule itself.
TEST(Decide, OriginWindowAndDeny) {
    shell::acl::ResolvedTable table;
    // A grant reads as local-or-remote with an origin pattern for remote pages, then window
    // patterns, then webview patterns; this one admits only a local page in the window labelled
    // main.
    table.allowed["plugin:event|listen"] = {{{true, {}}, {"main"}, {}, {}}};
    table.allowed["plugin:x|remote"] = {{{false, "https://ok.example/*"}, {"main"}, {}, {}}};
    table.allowed["plugin:x|view"] = {{{true, {}}, {}, {"v*"}, {}}};
    table.allowed["plugin:x|both"] = {{{true, {}}, {"*"}, {}, {}}};
    // The deny entry overrides the allow entry of the same command, so the window labelled secret
    // is refused although "*" grants every window.
    table.denied["plugin:x|both"] = {{{true, {}}, {"secret"}, {}, {}}};
    const shell::acl::Caller local{true, "tesmar://localhost/", "main", "main"};
    const shell::acl::Caller remote{false, "https://ok.example/page", "main", "main"};

    EXPECT_TRUE(decide(table, "plugin:event|listen", local).allowed);
    EXPECT_FALSE(decide(table, "plugin:event|listen", remote).allowed);
    EXPECT_FALSE(decide(table, "plugin:event|listen", {true, "", "main2", "main2"}).allowed);
    EXPECT_TRUE(decide(table, "plugin:x|remote", remote).allowed);
    EXPECT_FALSE(decide(table, "plugin:x|remote", {false, "https://evil.example/", "main", "main"}).allowed);
    EXPECT_FALSE(decide(table, "plugin:x|remote", local).allowed);
    EXPECT_TRUE(decide(table, "plugin:x|view", {true, "", "w", "view1"}).allowed);
    EXPECT_TRUE(decide(table, "plugin:x|both", local).allowed);
    EXPECT_FALSE(decide(table, "plugin:x|both", {true, "", "secret", "main"}).allowed);

    // Program commands: free for the local page, checked (and here refused) for a remote one.
    EXPECT_TRUE(decide(table, "get_status", local).allowed);
    // A command without the plugin prefix has no table entry. With no app manifest, such a command
    // passes for a local page, while a remote caller gets a refusal that names the command.
    const auto refused = decide(table, "get_status", remote);
    EXPECT_FALSE(refused.allowed);
    EXPECT_EQ(refused.refusal, "Command get_status not allowed by ACL");
    table.has_app_manifest = true;
    EXPECT_FALSE(decide(table, "get_status", local).allowed);
}

TEST(Scope, AllowAndDeny) {
    shell::acl::Scope scope;
    // Only entries keyed "url" take part, so the "path" entry with "*" lets nothing through. A URL
    // pattern must match the whole text, so a trailing slash is a miss.
    scope.allow = {{{"url", "https://a.example/*"}}, {{"url", "https://b.example"}}, {{"path", "*"}}};
    scope.deny = {{{"url", "https://a.example/private*"}}};
    const std::vector<const shell::acl::Scope*> scopes = {&scope};
    EXPECT_TRUE(shell::acl::url_in_scope(scopes, "https://a.example/x"));
    EXPECT_FALSE(shell::acl::url_in_scope(scopes, "https://a.example/private/x"));
    EXPECT_TRUE(shell::acl::url_in_scope(scopes, "https://b.example"));
    EXPECT_FALSE(shell::acl::url_in_scope(scopes, "https://b.example/"));
    EXPECT_FALSE(shell::acl::url_in_scope({}, "https://a.example/x"));
}

}  // namespace
