/*
 * Decides whether a page may run a command and which scopes come with the grant, then checks
 * open_url addresses against those scopes. decide parses the name and lets unchecked calls
 * through. Otherwise it refuses on any matching deny entry or when no allow entry matches, and
 * collects scope pointers for the grants plus the area's global scope. Those pointers point into
 * the table, so the table must outlive the Decision. Every pattern test goes through
 * wildcard_match.
 */
#include "shell/acl.hpp"

#include <algorithm>

namespace shell::acl {
namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

bool any_match(const std::vector<std::string>& patterns, std::string_view label) {
    return std::any_of(patterns.begin(), patterns.end(), [&](const auto& p) { return wildcard_match(p, label); });
}

// An entry matches when its origin kind fits the caller (local to local, or a remote caller whose
// url fits the pattern) and either the window or the web-view label fits one of its patterns.
bool entry_matches(const ResolvedEntry& entry, const Caller& caller) {
    const bool origin = entry.context.local ? caller.local
                                            : !caller.local && wildcard_match(entry.context.remote_url_pattern, caller.url);
    return origin && (any_match(entry.windows, caller.window_label) || any_match(entry.webviews, caller.webview_label));
}

std::vector<const ResolvedEntry*> matching(const std::map<std::string, std::vector<ResolvedEntry>>& map,
                                           std::string_view name, const Caller& caller) {
    std::vector<const ResolvedEntry*> found;
    const auto it = map.find(std::string(name));
    if (it == map.end()) return found;
    for (const auto& entry : it->second) {
        if (entry_matches(entry, caller)) found.push_back(&entry);
    }
    return found;
}

// A scope value without a string "url" member never matches, so it neither allows nor denies.
bool value_matches(const nlohmann::ordered_json& value, std::string_view url) {
    if (!value.is_object()) return false;
    const auto it = value.find("url");
    return it != value.end() && it->is_string() && wildcard_match(it->get_ref<const std::string&>(), url);
}

}  // namespace

bool wildcard_match(std::string_view pattern, std::string_view text) {
    // Greedy matching with backtracking to the last "*".
    std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // Trailing stars match nothing, so "a*" matches "a".
    return p == pattern.size();
}

// "plugin:dialog|open" gives area "dialog" and command "open"; "plugin:dialog" gives an empty
// command; "greet" is a program command named "greet".
CommandName parse_command_name(std::string_view name) {
    if (!name.starts_with(kPluginPrefix)) return {false, {}, std::string(name)};
    const auto rest = name.substr(kPluginPrefix.size());
    const auto bar = rest.find('|');
    if (bar == std::string_view::npos) return {true, std::string(rest), {}};
    return {true, std::string(rest.substr(0, bar)), std::string(rest.substr(bar + 1))};
}

Decision decide(const ResolvedTable& table, std::string_view name, const Caller& caller) {
    const auto parsed = parse_command_name(name);
    // Local calls to the program's own commands skip the check, but only without an app manifest.
    const bool checked = parsed.shell_command || table.has_app_manifest || !caller.local;
    if (!checked) return {true, {}, {}};

    Decision refused{false, "Command " + std::string(name) + " not allowed by ACL", {}};
    // Deny wins: one matching deny entry refuses even when allow entries match too.
    if (!matching(table.denied, name, caller).empty()) return refused;
    const auto grants = matching(table.allowed, name, caller);
    if (grants.empty()) return refused;

    Decision decision{true, {}, {}};
    for (const auto* entry : grants) {
        // A grant whose scope id is missing from command_scopes adds nothing.
        if (!entry->scope) continue;
        if (const auto it = table.command_scopes.find(*entry->scope); it != table.command_scopes.end()) {
            decision.scopes.push_back(&it->second);
        }
    }
    if (const auto it = table.global_scopes.find(parsed.area); it != table.global_scopes.end()) {
        decision.scopes.push_back(&it->second);
    }
    return decision;
}

bool url_in_scope(const std::vector<const Scope*>& scopes, std::string_view url) {
    bool allowed = false;
    // A deny match in any scope refuses, even after an earlier scope allowed; an empty list allows
    // nothing.
    for (const auto* scope : scopes) {
        for (const auto& value : scope->deny) {
            if (value_matches(value, url)) return false;
        }
        allowed = allowed || std::any_of(scope->allow.begin(), scope->allow.end(),
                                         [&](const auto& value) { return value_matches(value, url); });
    }
    return allowed;
}

std::optional<std::string> open_url_refusal(const std::vector<const Scope*>& scopes, std::string_view url,
                                            const std::optional<std::string>& with) {
    if (url_in_scope(scopes, url)) return std::nullopt;
    return "Not allowed to open url " + std::string(url) + (with ? " with " + *with : "");
}

}  // namespace shell::acl
