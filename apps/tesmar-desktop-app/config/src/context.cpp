/*
 * Assembles the application context from built-in values: one 1080 x 800 window with an 820 x 600
 * minimum, the content security policy, dev and dist locations, bundle icons and one external
 * binary. It adds the ACL from resolved_acl, package information, the compiled window icon and the
 * caller's asset table. generated_context builds the configuration first and then fills the other
 * members, and context_thread_body only forwards to it.
 */
#include "desktop/context.hpp"

namespace desktop {
namespace {

constexpr std::string_view kProductName = "Quellwise Tesmar";
constexpr std::string_view kVersion = "0.6.0";

shell::Config configuration() {
    shell::Config config;
    config.product_name = kProductName;
    config.version = kVersion;
    config.identifier = "com.quellwise.tesmar";

    shell::WindowConfig main;
    main.title = kProductName;
    main.size = {1080, 800};
    main.min_size = shell::LogicalSize{820, 600};
    config.windows.push_back(main);

    config.security.csp = std::string(kContentSecurityPolicy);
    config.build.dev_url = shell::parse_url("http://localhost:1428/");
    config.build.frontend_dist = "../dist";
    config.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.ico"};
    config.bundle.external_bins = {"binaries/tesmar-mcp"};
    return config;
}

}  // namespace

shell::ApplicationContext generated_context(const shell::EmbeddedAssetTable& assets) {
    shell::ApplicationContext context;
    context.config = configuration();
    context.acl = resolved_acl();
    // The package fields are, in order: name, parsed version, an empty authors string, description
    // and crate name.
    context.package = {std::string(kProductName), shell::parse_semver(kVersion), "",
                       "Quellwise Tesmar - local voice deepfake analysis for Windows", "tesmar-desktop-app"};
    context.default_window_icon = window_icon();
    context.assets = assets;
    return context;
}

shell::ApplicationContext context_thread_body(const shell::EmbeddedAssetTable& assets) {
    return generated_context(assets);
}

}  // namespace desktop
