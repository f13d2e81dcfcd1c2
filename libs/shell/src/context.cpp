/*
 * Parses semantic version text and server addresses. Any rejection throws std::invalid_argument
 * with the whole input in the message. parse_semver removes the build part, then the pre-release
 * part, then splits the core into three numbers; SemVer::text puts them back together. parse_url
 * splits a scheme, a host with an optional port, and a path.
 */
#include "shell/context.hpp"

#include <charconv>
#include <stdexcept>

namespace shell {
namespace {

// from_chars on an unsigned type accepts no sign and reports values that do not fit 64 bits as an
// error. Example: "0" passes, while "01", "+1" and "" throw.
std::uint64_t parse_number(std::string_view digits, std::string_view whole) {
    std::uint64_t value = 0;
    const auto* end = digits.data() + digits.size();
    const auto [ptr, ec] = std::from_chars(digits.data(), end, value);
    // No sign, no leading zero, nothing after the digits.
    if (digits.empty() || ec != std::errc{} || ptr != end || (digits.size() > 1 && digits.front() == '0')) {
        throw std::invalid_argument("not a semantic version: " + std::string(whole));
    }
    return value;
}

// Dot-separated identifiers of [0-9A-Za-z-], none empty.
void check_identifiers(std::string_view part, std::string_view whole) {
    // An empty part yields one empty identifier and throws, so "1.0.0-" and "1.0.0+" are rejected,
    // as is a doubled dot.
    std::size_t start = 0;
    while (true) {
        const auto dot = std::min(part.find('.', start), part.size());
        const auto id = part.substr(start, dot - start);
        if (id.empty() || id.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-") !=
                              std::string_view::npos) {
            throw std::invalid_argument("not a semantic version: " + std::string(whole));
        }
        if (dot == part.size()) return;
        start = dot + 1;
    }
}

}  // namespace

std::string SemVer::text() const {
    auto out = std::to_string(major) + '.' + std::to_string(minor) + '.' + std::to_string(patch);
    if (!pre_release.empty()) out += '-' + pre_release;
    if (!build.empty()) out += '+' + build;
    return out;
}

SemVer parse_semver(std::string_view text) {
    SemVer v;
    auto core = text;
    // Build metadata is split off at the first '+' before looking for '-', so "1.0.0+x-y" keeps
    // "x-y" as build. The pre-release starts at the first '-' of what remains, so "1.0.0-rc-1" has
    // pre-release "rc-1".
    if (const auto plus = core.find('+'); plus != std::string_view::npos) {
        v.build = std::string(core.substr(plus + 1));
        check_identifiers(v.build, text);
        core = core.substr(0, plus);
    }
    if (const auto dash = core.find('-'); dash != std::string_view::npos) {
        v.pre_release = std::string(core.substr(dash + 1));
        check_identifiers(v.pre_release, text);
        core = core.substr(0, dash);
    }
    const auto first = core.find('.');
    const auto second = first == std::string_view::npos ? first : core.find('.', first + 1);
    if (second == std::string_view::npos) throw std::invalid_argument("not a semantic version: " + std::string(text));
    v.major = parse_number(core.substr(0, first), text);
    v.minor = parse_number(core.substr(first + 1, second - first - 1), text);
    v.patch = parse_number(core.substr(second + 1), text);
    return v;
}

Url parse_url(std::string_view text) {
    const auto bad = [&] { return std::invalid_argument("not an address: " + std::string(text)); };
    const auto sep = text.find("://");
    if (sep == std::string_view::npos || sep == 0) throw bad();
    Url url;
    url.scheme = std::string(text.substr(0, sep));
    auto rest = text.substr(sep + 3);
    const auto slash = std::min(rest.find('/'), rest.size());
    auto authority = rest.substr(0, slash);
    url.path = slash == rest.size() ? "/" : std::string(rest.substr(slash));
    if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
        const auto digits = authority.substr(colon + 1);
        std::uint16_t port = 0;
        const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
        if (digits.empty() || ec != std::errc{} || ptr != digits.data() + digits.size()) throw bad();
        url.port = port;
        authority = authority.substr(0, colon);
    }
    if (authority.empty()) throw bad();
    url.host = std::string(authority);
    return url;
}

}  // namespace shell
