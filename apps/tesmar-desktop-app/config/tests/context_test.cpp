/*
 * Pins down the context that context_thread_body builds from an empty asset table: identity and
 * window settings, security and build paths, package data, the window icon's pixels and the
 * resolved access control. The access control part counts the granted commands per area and runs
 * decide and open_url_refusal on sample callers and addresses. Each test builds a fresh context
 * through the helper, so no state is shared between tests.
 */
#include <map>

#include <gtest/gtest.h>

#include "desktop/context.hpp"

namespace {

const std::string kSite = TESMAR_WEBSITE;

// An empty asset table is enough, since these tests never read assets.
shell::ApplicationContext context() {
    return desktop::context_thread_body(shell::EmbeddedAssetTable{});
}

TEST(Context, IdentityWindowAndSecurity) {
    const auto c = context();
    EXPECT_EQ(c.config.product_name, "Quellwise Tesmar");
    EXPECT_EQ(c.config.version, "0.6.0");
    EXPECT_EQ(c.config.identifier, "com.quellwise.tesmar");
    ASSERT_EQ(c.config.windows.size(), 1u);
    const auto& w = c.config.windows[0];
    // configuration() never sets label or url, so these two checks pin the values that a
    // default-constructed window configuration carries.
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.url, "index.html");
    EXPECT_EQ(w.title, "Quellwise Tesmar");
    EXPECT_EQ(w.size.width, 1080);
    EXPECT_EQ(w.size.height, 800);
    ASSERT_TRUE(w.min_size);
    EXPECT_EQ(w.min_size->width, 820);
    EXPECT_EQ(w.min_size->height, 600);
    EXPECT_FALSE(w.max_size);
    EXPECT_TRUE(w.resizable && w.maximizable && w.minimizable && w.closable && w.visible && w.focus && w.decorations);
    EXPECT_FALSE(w.center || w.maximized || w.fullscreen || w.always_on_top || w.incognito || w.zoom_hotkeys_enabled);
    EXPECT_TRUE(w.drag_drop_enabled);
    EXPECT_EQ(c.config.security.csp, "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'");
    EXPECT_FALSE(c.config.security.freeze_prototype);
    EXPECT_FALSE(c.config.security.dangerous_disable_asset_csp_modification);
    EXPECT_EQ(c.config.build.dev_url.scheme, "http");
    EXPECT_EQ(c.config.build.dev_url.host, "localhost");
    EXPECT_EQ(c.config.build.dev_url.port, 1428);
    EXPECT_EQ(c.config.build.dev_url.path, "/");
    EXPECT_EQ(c.config.build.frontend_dist, "../dist");
    EXPECT_EQ(c.config.bundle.icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                                 "icons/128x128@2x.png", "icons/icon.ico"}));
    EXPECT_EQ(c.config.bundle.external_bins, std::vector<std::string>{"binaries/tesmar-mcp"});
    EXPECT_TRUE(c.config.plugins.is_object() && c.config.plugins.empty());
}

TEST(Context, PackageInformationAndIcon) {
    const auto c = context();
    EXPECT_EQ(c.package.name, "Quellwise Tesmar");
    EXPECT_EQ(c.package.version.text(), "0.6.0");
    EXPECT_EQ(c.package.version.minor, 6u);
    EXPECT_TRUE(c.package.version.pre_release.empty() && c.package.version.build.empty());
    EXPECT_EQ(c.package.authors, "");
    EXPECT_EQ(c.package.description, "Quellwise Tesmar - local voice deepfake analysis for Windows");
    EXPECT_EQ(c.package.crate_name, "tesmar-desktop-app");
    EXPECT_FALSE(c.app_icon);
    const auto& icon = c.default_window_icon;
    EXPECT_EQ(icon.width, 32);
    EXPECT_EQ(icon.height, 32);
    ASSERT_EQ(icon.rgba.size(), 4096u);
    // Comparing data pointers shows that the icon points at the compiled pixel array rather than a
    // copy of it.
    EXPECT_EQ(icon.rgba.data(), desktop::window_icon().rgba.data()) << "pixels are referenced, not copied";
    // The alpha byte sits at ((y * 32 + x) * 4 + 3); for example, (16, 16) gives 528 * 4 + 3 =
    // 2115. The corners fall outside the rounded panel and stay transparent.
    const auto alpha = [&](int x, int y) { return icon.rgba[static_cast<std::size_t>((y * 32 + x) * 4 + 3)]; };
    for (const auto& [x, y] : {std::pair{0, 0}, {31, 0}, {0, 31}, {31, 31}}) EXPECT_EQ(alpha(x, y), 0);
    EXPECT_EQ(alpha(16, 16), 255);
}

// The per-area counts sum to 97: 8 + 3 + 4 + 5 + 22 + 2 + 8 + 1 + 12 + 4 + 28.
TEST(AccessControl, NinetySevenLocalCommandsForMain) {
    const auto table = context().acl;
    EXPECT_TRUE(table.denied.empty());
    EXPECT_TRUE(table.global_scopes.empty());
    EXPECT_FALSE(table.has_app_manifest);
    EXPECT_EQ(table.allowed.size(), 97u);
    std::map<std::string, int> per_area;
    for (const auto& [name, entries] : table.allowed) {
        const auto parsed = shell::acl::parse_command_name(name);
        ASSERT_TRUE(parsed.shell_command) << name;
        ++per_area[parsed.area];
        ASSERT_EQ(entries.size(), 1u) << name;
        EXPECT_TRUE(entries[0].context.local);
        EXPECT_EQ(entries[0].windows, std::vector<std::string>{"main"});
        EXPECT_TRUE(entries[0].webviews.empty());
        // Only open_url carries a scope; reveal_item_in_dir, in the same area, has none.
        EXPECT_EQ(entries[0].scope.has_value(), name == "plugin:opener|open_url") << name;
    }
    EXPECT_EQ(per_area, (std::map<std::string, int>{{"app", 8}, {"dialog", 3}, {"event", 4}, {"image", 5},
                                                     {"menu", 22}, {"opener", 2}, {"path", 8}, {"resources", 1},
                                                     {"tray", 12}, {"webview", 4}, {"window", 28}}));
    // The single command scope is the one that kOpenUrlScope (1) keys in resolved_acl.
    ASSERT_EQ(table.command_scopes.size(), 1u);
    EXPECT_TRUE(table.command_scopes.at(1).deny.empty());
    EXPECT_EQ(table.command_scopes.at(1).allow.size(), 3u);
}

// A caller from the app's own page in window "main". The refused remote cases change the first
// field and the address.
const shell::acl::Caller kPage{true, "tesmar://localhost/", "main", "main"};

// Commands without the "plugin:" prefix pass for local callers in any window, even unknown ones.
// Plugin commands pass only if granted and called from "main". Remote callers are refused both
// kinds.
TEST(AccessControl, Decisions) {
    const auto table = context().acl;
    struct Case {
        const char* name;
        shell::acl::Caller caller;
        bool allowed;
    };
    for (const auto& c : std::initializer_list<Case>{
             {"get_status", kPage, true},
             {"no_such_command", kPage, true},  // passes the check; the dispatcher answers "not found"
             {"plugin:event|listen", kPage, true},
             {"plugin:event|unlisten", kPage, true},
             {"plugin:dialog|open", kPage, true},
             {"plugin:dialog|save", kPage, true},
             {"plugin:dialog|message", kPage, true},
             {"plugin:window|close", kPage, false},
             {"plugin:window|set_title", kPage, false},
             {"plugin:webview|create_webview", kPage, false},
             {"plugin:opener|open_path", kPage, false},
             {"plugin:window|title", {true, "tesmar://localhost/", "other", "other"}, false},
             {"get_status", {true, "tesmar://localhost/", "other", "other"}, true},
             {"get_status", {false, "http://remote.invalid/", "main", "main"}, false},
             {"plugin:event|listen", {false, "http://remote.invalid/", "main", "main"}, false},
         }) {
        const auto d = shell::acl::decide(table, c.name, c.caller);
        EXPECT_EQ(d.allowed, c.allowed) << c.name << " from " << c.caller.url << " in " << c.caller.window_label;
        if (!c.allowed) {
            EXPECT_EQ(d.refusal, "Command " + std::string(c.name) + " not allowed by ACL");
        }
    }
}

TEST(AccessControl, OpenUrlAllowList) {
    const auto table = context().acl;
    const auto d = shell::acl::decide(table, "plugin:opener|open_url", kPage);
    ASSERT_TRUE(d.allowed);
    struct Case {
        std::string url;
        bool allowed;
    };
    for (const auto& c : std::vector<Case>{
             {kSite + "/download/windows", true},
             {kSite + "/", true},
             {kSite, true},
             {"https://ffmpeg.org", true},
             {"https://ffmpeg.org/", false},
             {"https://ffmpeg.org/download.html", false},
             {"http://" + kSite.substr(8) + "/", false},
             {kSite + ".evil.example/", false},
             {"https://example.org/", false},
         }) {
        const auto refusal = shell::acl::open_url_refusal(d.scopes, c.url, std::nullopt);
        EXPECT_EQ(!refusal, c.allowed) << c.url;
        if (refusal) {
            EXPECT_EQ(*refusal, "Not allowed to open url " + c.url);
        }
    }
    // When a program is named, the refusal text ends with "with" and that name.
    EXPECT_EQ(shell::acl::open_url_refusal(d.scopes, "https://example.org/", "firefox"),
              "Not allowed to open url https://example.org/ with firefox");
}

}  // namespace
