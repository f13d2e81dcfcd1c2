/*
 * Translates between the page's JSON messages and the shell. It parses incoming calls, wraps
 * command results in ok or error envelopes, and writes the JavaScript that settles waiting calls
 * and runs event callbacks through window.__SHELL__. EventRegistry keeps listeners under a mutex,
 * keyed by ids from a counter, and delivery_scripts picks them by event name and target. The file
 * helpers build case-insensitive extension globs, choose a dialog's starting folder and name, and
 * read local paths out of a list of file URIs.
 */
#include "shell/bridge.hpp"

#include "common/utf8.hpp"

namespace shell {
namespace {

using nlohmann::ordered_json;

// Compact output without escaping non-ASCII. Invalid UTF-8 is replaced instead of throwing.
std::string dump(const ordered_json& value) {
    return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

std::optional<ordered_json> parse_value(std::string_view text) {
    // With exceptions off, bad JSON yields a discarded value, which is turned into nullopt.
    auto value = ordered_json::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

// No target means a broadcast to every listener, and an "Any" listener accepts every target.
// "AnyLabel" matches any kind with the same label; every other kind needs both kind and label to
// match.
bool target_matches(const EventTarget& listener, const std::optional<EventTarget>& to) {
    if (!to || listener.kind == "Any") return true;
    if (listener.kind == "AnyLabel") return listener.label == to->label;
    return listener.kind == to->kind && listener.label == to->label;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::string> file_uri_path(std::string_view uri) {
    constexpr std::string_view kScheme = "file://";
    if (uri.size() < kScheme.size() || !std::equal(kScheme.begin(), kScheme.end(), uri.begin(), [](char a, char b) {
            return a == (b >= 'A' && b <= 'Z' ? b + 32 : b);
        })) {
        return std::nullopt;
    }
    auto rest = uri.substr(kScheme.size());
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const auto host = rest.substr(0, slash);
    if (!host.empty() && host != "localhost") return std::nullopt;
    rest = rest.substr(slash);
    std::string path;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '%' && i + 2 < rest.size() && hex_value(rest[i + 1]) >= 0 && hex_value(rest[i + 2]) >= 0) {
            path.push_back(static_cast<char>(hex_value(rest[i + 1]) * 16 + hex_value(rest[i + 2])));
            i += 2;
        } else {
            path.push_back(rest[i]);
        }
    }
    return common::utf8_lossy(path);
}

}  // namespace

// Requires an object with a string "cmd". An absent or null "args" becomes an empty object;
// otherwise it must be an object. "id" is optional but must be an unsigned number. Every violation
// returns the same error text.
common::Result<PageMessage> parse_page_message(std::string_view text) {
    auto value = parse_value(text);
    if (!value || !value->is_object()) return common::Error("invalid message from the page");
    const auto cmd = value->find("cmd");
    if (cmd == value->end() || !cmd->is_string()) return common::Error("invalid message from the page");
    PageMessage message{cmd->get<std::string>(), ordered_json::object(), std::nullopt};
    if (const auto args = value->find("args"); args != value->end() && !args->is_null()) {
        if (!args->is_object()) return common::Error("invalid message from the page");
        message.args = std::move(*args);
    }
    if (const auto id = value->find("id"); id != value->end()) {
        if (!id->is_number_unsigned()) return common::Error("invalid message from the page");
        message.call = id->get<std::uint64_t>();
    }
    return message;
}

// Returns nullopt when value_json is not valid JSON, which leaves the caller to report it.
// ordered_json keeps "ok" before "value".
std::optional<std::string> ok_envelope(std::string_view value_json) {
    auto value = parse_value(value_json);
    if (!value) return std::nullopt;
    ordered_json envelope = {{"ok", true}, {"value", std::move(*value)}};
    return dump(envelope);
}

std::string error_envelope(std::string_view error_text) {
    return dump(ordered_json{{"ok", false}, {"error", common::utf8_lossy(error_text)}});
}

// The envelope is JSON text, which is also a valid script expression, so it is inserted unchanged
// as settle's second argument.
std::string answer_script(std::uint64_t call, std::string_view envelope) {
    return "window.__SHELL__.settle(" + std::to_string(call) + "," + std::string(envelope) + ")";
}

// "Any" and "App" need no label, and any label given with them is ignored. "AnyLabel", "Window",
// "Webview" and "WebviewWindow" need a string label. Any other kind is rejected.
std::optional<EventTarget> EventTarget::from_json(const ordered_json& value) {
    if (!value.is_object()) return std::nullopt;
    const auto kind = value.find("kind");
    if (kind == value.end() || !kind->is_string()) return std::nullopt;
    EventTarget target{kind->get<std::string>(), {}};
    if (target.kind == "Any" || target.kind == "App") return target;
    if (target.kind != "AnyLabel" && target.kind != "Window" && target.kind != "Webview" &&
        target.kind != "WebviewWindow") {
        return std::nullopt;
    }
    const auto label = value.find("label");
    if (label == value.end() || !label->is_string()) return std::nullopt;
    target.label = label->get<std::string>();
    return target;
}

// The id comes from a counter that clear() does not reset.
std::uint64_t EventRegistry::listen(std::string event, EventTarget target, std::uint64_t handler) {
    std::lock_guard lock(mutex_);
    const auto id = next_id_++;
    listeners_.emplace(id, Listener{std::move(event), std::move(target), handler});
    return id;
}

// Removes the listener only if the id belongs to the named event. An unknown id or an event
// mismatch is ignored.
void EventRegistry::unlisten(std::string_view event, std::uint64_t id) {
    std::lock_guard lock(mutex_);
    const auto it = listeners_.find(id);
    if (it != listeners_.end() && it->second.event == event) listeners_.erase(it);
}

void EventRegistry::clear() {
    std::lock_guard lock(mutex_);
    listeners_.clear();
}

// The payload is parsed before the lock is taken, and invalid payload JSON produces no scripts.
// Each matching listener gets one runCallback script carrying its handler number and an object
// with the event, listener id and payload, in the map's iteration order.
std::vector<std::string> EventRegistry::delivery_scripts(std::string_view event, std::string_view payload_json,
                                                         const std::optional<EventTarget>& to) const {
    std::vector<std::string> scripts;
    const auto payload = parse_value(payload_json);
    if (!payload) return scripts;
    std::lock_guard lock(mutex_);
    for (const auto& [id, listener] : listeners_) {
        if (listener.event != event || !target_matches(listener.target, to)) continue;
        const ordered_json data = {{"event", listener.event}, {"id", id}, {"payload", *payload}};
        scripts.push_back("window.__SHELL__.runCallback(" + std::to_string(listener.handler) + "," + dump(data) + ")");
    }
    return scripts;
}

// Builds a case-insensitive glob: each ASCII letter becomes a bracket of its lower and upper case,
// and the glob characters '*', '?' and '[' are bracketed so they match literally. Example: "Png"
// gives "*.[pP][nN][gG]". A lone "*" matches every file.
std::string extension_pattern(std::string_view extension) {
    if (extension == "*") return "*";
    std::string pattern = "*.";
    for (const char c : extension) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (letter) {
            pattern += '[';
            pattern += static_cast<char>(c | 0x20);
            pattern += static_cast<char>(c & ~0x20);
            pattern += ']';
        } else if (c == '*' || c == '?' || c == '[') {
            pattern += '[';
            pattern += c;
            pattern += ']';
        } else {
            pattern += c;
        }
    }
    return pattern;
}

// An empty path gives neither folder nor name, and an existing directory gives only the folder.
// Otherwise the last component is the proposed name, and the parent becomes the folder only if it
// is an existing directory. Example: "/tmp/out.txt" gives folder "/tmp" and name "out.txt".
// Filesystem errors land in ec and count as "not a directory".
DialogStart dialog_start(std::string_view default_path) {
    if (default_path.empty()) return {};
    const std::filesystem::path path(default_path);
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) return {path, {}};
    DialogStart start{std::nullopt, path.filename().string()};
    if (path.has_parent_path() && std::filesystem::is_directory(path.parent_path(), ec)) {
        start.folder = path.parent_path();
    }
    return start;
}

// Lines end in '\n' with an optional '\r'. Empty lines and lines starting with '#' are skipped.
// URIs that are not file URIs, or that name another host, are dropped without an error.
std::vector<std::string> uri_list_paths(std::string_view uri_list) {
    std::vector<std::string> paths;
    std::size_t start = 0;
    while (start < uri_list.size()) {
        const auto end = std::min(uri_list.find('\n', start), uri_list.size());
        auto line = uri_list.substr(start, end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (!line.empty() && line.front() != '#') {
            if (auto path = file_uri_path(line)) paths.push_back(std::move(*path));
        }
        start = end + 1;
    }
    return paths;
}

}  // namespace shell
