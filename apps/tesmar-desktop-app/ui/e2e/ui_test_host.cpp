// Serves the page compiled into the program over HTTP on 127.0.0.1, through the shell's serving
// rule and policy, so a real browser meets exactly what the desktop window gets.
//   ui-test-host            prints the port, then serves until killed
//   ui-test-host --bridge   prints the shell's bridge script
#include <iostream>
#include <string>
#include <string_view>

#include <httplib.h>

#include "desktop/context.hpp"
#include "desktop/embedded_page.hpp"
#include "shell/assets.hpp"
#include "shell/bridge.hpp"

int main(int argc, char** argv) {
    if (argc > 1 && std::string_view(argv[1]) == "--bridge") {
        std::cout << shell::bridge_script();
        return 0;
    }
    const std::optional<std::string> csp{std::string(desktop::kContentSecurityPolicy)};
    httplib::Server server;
    server.Get(".*", [&csp](const httplib::Request& request, httplib::Response& response) {
        const shell::ServedAsset served = shell::resolve_asset(desktop::embedded_page(), request.path, csp);
        response.status = served.status;
        if (served.content_security_policy) {
            response.set_header("Content-Security-Policy", *served.content_security_policy);
        }
        response.set_content(served.body, served.content_type);
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) {
        std::cerr << "ui-test-host: cannot bind a port on 127.0.0.1\n";
        return 1;
    }
    std::cout << port << std::endl;
    return server.listen_after_bind() ? 0 : 1;
}
