#pragma once
// The page side of the shell without GTK: the bridge script, the message and answer formats, the
// event listeners and the dropped-file list. Everything that reaches the page's script is JSON
// written by a JSON writer, never text spliced into code.

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/error.hpp"

namespace shell {

// The script injected at document start into our own pages: defines window.__SHELL__.
std::string_view bridge_script();

struct PageMessage {
    std::string cmd;
    nlohmann::ordered_json args;  // always an object
    std::optional<std::uint64_t> call;  // the bridge's number for the call, for an answer given later
};

// The text the bridge posts: {"cmd": text, "args": object (optional), "id": unsigned (optional)}.
common::Result<PageMessage> parse_page_message(std::string_view text);

// {"ok":true,"value":<value>}; absent when `value_json` is not one JSON value.
std::optional<std::string> ok_envelope(std::string_view value_json);
// {"ok":false,"error":"<text>"}
std::string error_envelope(std::string_view error_text);

// The script that settles the bridge's call `call` with an envelope made by the two above, for an
// answer given after its message was handled.
std::string answer_script(std::uint64_t call, std::string_view envelope);

// Where an event listener listens, or where an event goes.
struct EventTarget {
    std::string kind = "Any";  // Any, AnyLabel, App, Window, Webview, WebviewWindow
    std::string label;

    static std::optional<EventTarget> from_json(const nlohmann::ordered_json& value);
};

// The page's listeners; thread-safe.
class EventRegistry {
public:
    std::uint64_t listen(std::string event, EventTarget target, std::uint64_t handler);
    void unlisten(std::string_view event, std::uint64_t id);
    // A new document: the old page's callbacks are gone.
    void clear();

    // The scripts that deliver one event to every matching listener; `to` absent = every target.
    // Empty when the payload is not one JSON value.
    std::vector<std::string> delivery_scripts(std::string_view event, std::string_view payload_json,
                                              const std::optional<EventTarget>& to) const;

private:
    struct Listener {
        std::string event;
        EventTarget target;
        std::uint64_t handler;
    };
    mutable std::mutex mutex_;
    std::uint64_t next_id_ = 1;
    std::map<std::uint64_t, Listener> listeners_;
};

// A file-dialog pattern for an extension given without its dot ("*" = every file), matching
// letters in either case as Windows does: "mp3" -> "*.[mM][pP]3".
std::string extension_pattern(std::string_view extension);

// Where a file dialog opens, from the default path the page gives it.
struct DialogStart {
    std::optional<std::filesystem::path> folder;  // absent: the dialog's own choice
    std::string name;                             // proposed name of the file to save; may be empty
};
// An existing folder opens as it is. Otherwise the last part is the proposed name and the rest
// the folder, when that folder exists; a bare name leaves the folder to the dialog.
DialogStart dialog_start(std::string_view default_path);

// The local file paths of a text/uri-list (UTF-8, invalid bytes as U+FFFD); other URIs are skipped.
std::vector<std::string> uri_list_paths(std::string_view uri_list);

}  // namespace shell
