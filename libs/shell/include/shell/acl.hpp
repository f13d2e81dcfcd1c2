#pragma once
// Access control of the page's calls: the resolved table handed over with the application
// context, and the decision taken for every call before any handler runs.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace shell::acl {

// Where the calling page came from: our own scheme (local) or anywhere else (remote).
struct ExecutionContext {
    bool local = true;
    std::string remote_url_pattern;  // for a remote entry
};

struct ResolvedEntry {
    ExecutionContext context;
    std::vector<std::string> windows;   // wildcard patterns over window labels
    std::vector<std::string> webviews;  // wildcard patterns over web-view labels
    std::optional<std::uint64_t> scope;
};

struct Scope {
    std::vector<nlohmann::ordered_json> allow;
    std::vector<nlohmann::ordered_json> deny;
};

struct ResolvedTable {
    std::map<std::string, std::vector<ResolvedEntry>> allowed;
    std::map<std::string, std::vector<ResolvedEntry>> denied;
    std::map<std::uint64_t, Scope> command_scopes;
    std::map<std::string, Scope> global_scopes;
    bool has_app_manifest = false;
};

struct Caller {
    bool local = true;
    std::string url;  // the calling page's address
    std::string window_label;
    std::string webview_label;
};

struct CommandName {
    bool shell_command = false;
    std::string area;     // shell commands only
    std::string command;  // the part after "|", or the whole bare name
};

CommandName parse_command_name(std::string_view name);

struct Decision {
    bool allowed = false;
    std::string refusal;  // "Command {} not allowed by ACL" when refused
    std::vector<const Scope*> scopes;  // the command's scope and its area's global scope
};

Decision decide(const ResolvedTable& table, std::string_view name, const Caller& caller);

// The scope rule of open_url: an allow entry's "url" pattern matches and no deny entry's does.
bool url_in_scope(const std::vector<const Scope*>& scopes, std::string_view url);

// The opener's answer to open_url: nothing when the address is in scope, else
// "Not allowed to open url {url}" (+ " with {program}" when the caller named one).
std::optional<std::string> open_url_refusal(const std::vector<const Scope*>& scopes, std::string_view url,
                                            const std::optional<std::string>& with);

// "*" stands for any run of characters; the whole text must match.
bool wildcard_match(std::string_view pattern, std::string_view text);

}  // namespace shell::acl
