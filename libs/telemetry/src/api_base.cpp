#include "telemetry/api_base.hpp"

#include "platform/environment.hpp"

namespace telemetry {

std::string api_base() {
    if (auto value = platform::env_text("QUELLWISE_API_BASE")) return std::move(*value);
    return TESMAR_API_BASE_DEFAULT;
}

}  // namespace telemetry
