#pragma once
// The desktop program's application context: its configuration, package information, window
// icon, the page's access control and the embedded page.

#include <string_view>

#include "shell/context.hpp"

namespace desktop {

inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'";

// Builds the whole context from built-in values and takes over the asset table.
shell::ApplicationContext generated_context(const shell::EmbeddedAssetTable& assets);

// The body of the context-creation thread.
shell::ApplicationContext context_thread_body(const shell::EmbeddedAssetTable& assets);

// The resolved access control of the window "main".
shell::acl::ResolvedTable resolved_acl();

// The default window icon: 32 x 32 straight-alpha RGBA in read-only data.
shell::Icon window_icon();

}  // namespace desktop
