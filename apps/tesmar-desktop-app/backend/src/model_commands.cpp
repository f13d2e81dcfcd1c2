// The engine model commands.

#include "desktop/commands.hpp"
#include "desktop/models.hpp"

namespace desktop {

Answer model_status(const CommandContext& context) {
    auto status = model_status_of(model_status_inputs(*context.app));
    if (!status) return std::move(status).error();
    return serialize_model_status(*status);
}

}  // namespace desktop
