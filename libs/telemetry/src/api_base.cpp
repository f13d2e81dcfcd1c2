/*
 * Resolves the web service's base address from the environment or the build's default, and takes
 * the host out of that default.
 */
#include "telemetry/api_base.hpp"

#include "platform/environment.hpp"

namespace telemetry {

std::string api_base() {
    if (auto value = platform::env_text("QUELLWISE_API_BASE")) return std::move(*value);
    return TESMAR_API_BASE_DEFAULT;
}

std::string_view builtin_api_host() {
    std::string_view host = TESMAR_API_BASE_DEFAULT;
    if (const auto scheme_end = host.find("://"); scheme_end != std::string_view::npos) host.remove_prefix(scheme_end + 3);
    return host.substr(0, host.find_first_of(":/"));
}

}  // namespace telemetry
