// The grant of the window "main": for our own page only, the default sets of the shell's core
// areas, the dialogs, and the opener's open-URL (within three addresses) and reveal commands.
#include <initializer_list>
#include <string_view>

#include "desktop/context.hpp"

namespace desktop {
namespace {

// One row of the grant: an area, the commands granted in it, and the optional key of a command
// scope in resolved_acl's table; no key means the command has no scope.
struct Permission {
    std::string_view area;
    std::initializer_list<std::string_view> commands;
    std::optional<std::uint64_t> scope;
};

// This key ties the open_url entry to its allow list in command_scopes, so both uses must keep the
// same value.
constexpr std::uint64_t kOpenUrlScope = 1;

// "opener" appears twice so that only open_url carries the scope, while reveal_item_in_dir has
// none.
const std::initializer_list<Permission> kGrant = {
    {"app",
     {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
      "version", "shell_version"},
     {}},
    {"dialog", {"message", "open", "save"}, {}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}, {}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}, {}},
    {"menu",
     {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
      "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
      "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
      "text"},
     {}},
    {"opener", {"open_url"}, kOpenUrlScope},
    {"opener", {"reveal_item_in_dir"}, {}},
    {"path",
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"},
     {}},
    {"resources", {"close"}, {}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
      "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"},
     {}},
    {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}, {}},
    {"window",
     {"activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
      "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
      "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
      "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point", "outer_position",
      "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "theme", "title"},
     {}},
};

}  // namespace

// Each area and command pair becomes the key "plugin:area|command". For example, dialog and open
// give "plugin:dialog|open". Each key gets one entry for local content, limited to window "main"
// with no webview list and carrying the row's scope. A repeated pair would append a second entry
// under the same key.
shell::acl::ResolvedTable resolved_acl() {
    shell::acl::ResolvedTable table;
    for (const auto& permission : kGrant) {
        for (const auto command : permission.commands) {
            const auto name = "plugin:" + std::string(permission.area) + "|" + std::string(command);
            table.allowed[name].push_back({{true, {}}, {"main"}, {}, permission.scope});
        }
    }
    const std::string site = TESMAR_WEBSITE;
    table.command_scopes[kOpenUrlScope].allow = {
        {{"url", site + "/*"}},
        {{"url", site}},
        {{"url", "https://ffmpeg.org"}},
    };
    return table;
}

}  // namespace desktop
