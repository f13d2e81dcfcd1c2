// Open and save dialogs, asynchronous so that events keep reaching the page while one is open.
#include "common/utf8.hpp"
#include "gobject_ptr.hpp"
#include "shell_app.hpp"

namespace shell::gtk {
namespace {

using nlohmann::ordered_json;

// Returns the string at `key`, or an empty string when the key is missing or holds another JSON
// type; a numeric title such as 5 yields "", so the caller falls back to its default title.
std::string text_option(const ordered_json& options, const char* key) {
    const auto it = options.find(key);
    return it != options.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// True only for a JSON boolean true; a string "true" or the number 1 counts as false.
bool flag_option(const ordered_json& options, const char* key) {
    const auto it = options.find(key);
    return it != options.end() && it->is_boolean() && it->get<bool>();
}

// Each object in the "filters" array becomes one named filter with one pattern per string
// extension, built by extension_pattern; non-object items are skipped, and a missing or non-array
// "filters" adds no filter.
void add_filters(GtkFileChooser* chooser, const ordered_json& options) {
    const auto filters = options.find("filters");
    if (filters == options.end() || !filters->is_array()) return;
    for (const auto& item : *filters) {
        if (!item.is_object()) continue;
        auto* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, text_option(item, "name").c_str());
        if (const auto ext = item.find("extensions"); ext != item.end() && ext->is_array()) {
            for (const auto& e : *ext) {
                if (e.is_string()) gtk_file_filter_add_pattern(filter, extension_pattern(e.get<std::string>()).c_str());
            }
        }
        gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    }
}

// dialog_start splits the default path into an optional folder and a name; the name is filled in
// only for save dialogs.
void apply_default_path(GtkFileChooser* chooser, const std::string& default_path, bool save) {
    const auto start = dialog_start(default_path);
    if (start.folder) gtk_file_chooser_set_current_folder(chooser, start.folder->c_str());
    if (save && !start.name.empty()) gtk_file_chooser_set_current_name(chooser, start.name.c_str());
}

// Non-UTF-8 bytes in a path are replaced rather than rejected; a file with no local path
// (g_file_get_path gives null) becomes an empty string.
std::string file_path(GFile* file) {
    GCharPtr path(g_file_get_path(file));
    return path ? common::utf8_lossy(path.get()) : std::string();
}

// Carries the caller's callback across the asynchronous dialog; allocated in open_dialog and freed
// in on_response.
struct Pending {
    std::function<void(std::string)> done;
    bool multiple = false;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    // Takes back ownership of the Pending handed over as signal data, so it is freed once this
    // response is handled.
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    // Cancel or close leaves null, so done receives "null"; a multiple selection gives an array of
    // paths, a single selection one path string.
    ordered_json result = nullptr;
    if (response == GTK_RESPONSE_ACCEPT) {
        auto* chooser = GTK_FILE_CHOOSER(dialog);
        if (pending->multiple) {
            result = ordered_json::array();
            GSList* files = gtk_file_chooser_get_files(chooser);
            for (GSList* f = files; f; f = f->next) result.push_back(file_path(G_FILE(f->data)));
            g_slist_free_full(files, g_object_unref);
        } else {
            GObjectPtr<GFile> file(gtk_file_chooser_get_file(chooser));
            if (file) result = file_path(file.get());
        }
    }
    // The replace handler substitutes invalid UTF-8 instead of throwing, so done is reached with
    // some JSON text in every case.
    pending->done(result.dump(-1, ' ', false, ordered_json::error_handler_t::replace));
    g_object_unref(dialog);  // the reference taken when it was shown
}

}  // namespace

// Returns as soon as the dialog is shown; done runs later from on_response. "directory" and
// "multiple" are read only for open dialogs, and save dialogs confirm before overwriting.
void open_dialog(ShellApp& app, const ordered_json& options, bool save, std::function<void(std::string)> done) {
    const bool directory = !save && flag_option(options, "directory");
    const auto action = save ? GTK_FILE_CHOOSER_ACTION_SAVE
                             : (directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN);
    auto title = text_option(options, "title");
    if (title.empty()) title = save ? "Save File" : (directory ? "Select Folder" : "Open File");
    auto* dialog = gtk_file_chooser_native_new(title.c_str(), app.window(), action, save ? "_Save" : "_Open", "_Cancel");
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    const bool multiple = !save && flag_option(options, "multiple");
    gtk_file_chooser_set_select_multiple(chooser, multiple);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, save);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    add_filters(chooser, options);
    apply_default_path(chooser, text_option(options, "defaultPath"), save);
    // Ownership passes to on_response through the signal's user data.
    auto* pending = new Pending{std::move(done), multiple};
    g_signal_connect(dialog, "response", G_CALLBACK(&on_response), pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace shell::gtk
