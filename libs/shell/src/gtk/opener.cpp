// Opening addresses in the default browser and showing files in the file manager.
#include <cerrno>

#include <gio/gio.h>

#include "gobject_ptr.hpp"
#include "platform/os_error.hpp"
#include "shell_app.hpp"

namespace shell::gtk {
namespace {

constexpr int kFileManagerTimeoutMs = 3000;

// Takes ownership of the error and frees it; a null error or one without a message gives "unknown
// error".
common::Error gerror_text(GError* error) {
    GErrorPtr owned(error);
    return common::Error(owned && owned->message ? owned->message : "unknown error");
}

// org.freedesktop.FileManager1.ShowItems opens the folder with the file selected.
bool show_items(const std::string& file_uri) {
    GError* error = nullptr;
    // Any failure, whether no session bus or no service answering within kFileManagerTimeoutMs,
    // returns false so the caller can fall back; the error is freed unreported.
    GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    if (!bus) {
        GErrorPtr owned(error);
        return false;
    }
    // ShowItems takes an array of URIs and a startup id, which is left empty here.
    const gchar* uris[] = {file_uri.c_str(), nullptr};
    GVariant* reply = g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, kFileManagerTimeoutMs,
        nullptr, &error);
    if (!reply) {
        GErrorPtr owned(error);
        return false;
    }
    g_variant_unref(reply);
    return true;
}

}  // namespace

common::Result<void> launch_uri(const std::string& uri) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return gerror_text(error);
    return {};
}

// A relative path is resolved against the current directory; a path that does not exist fails with
// ENOENT before any file manager is asked.
common::Result<void> reveal_in_file_manager(const std::filesystem::path& path) {
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(path, ec);
    if (ec || !std::filesystem::exists(absolute, ec)) return platform::os_error(ec ? ec.value() : ENOENT);
    GObjectPtr<GFile> file(g_file_new_for_path(absolute.c_str()));
    GCharPtr file_uri(g_file_get_uri(file.get()));
    if (show_items(file_uri.get())) return {};
    // No file manager service: open the folder that holds the file.
    GObjectPtr<GFile> folder(g_file_new_for_path(absolute.parent_path().c_str()));
    GCharPtr folder_uri(g_file_get_uri(folder.get()));
    // This fallback shows the folder but cannot select the file in it.
    return launch_uri(folder_uri.get());
}

}  // namespace shell::gtk
