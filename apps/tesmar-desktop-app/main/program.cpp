/*
 * Builds the desktop program from a shell builder, a context made on its own thread from the
 * embedded page, and a run callback that shuts telemetry down at exit.
 */
#include "program.hpp"

#include "desktop/backend.hpp"
#include "desktop/context.hpp"
#include "desktop/embedded_page.hpp"

namespace desktop {
namespace {

// A second launch only brings the running instance's main window forward; its arguments and
// working folder are ignored.
void on_second_instance(const shell::AppHandle& app, const std::vector<std::string>&, const std::string&) {
    shell::show_window(app, "main");
}

}  // namespace

shell::Application build_program(shell::InvokeHandler invoke) {
    shell::Builder builder;
    builder.single_instance(&on_second_instance).dialogs().opener().setup(&setup_hook).invoke_handler(std::move(invoke));
    auto context = shell::build_on_context_thread([] { return context_thread_body(embedded_page()); });
    return builder.build(std::move(context));
}

void on_run_event(const shell::AppHandle& app, shell::RunEvent event) {
    if (event == shell::RunEvent::Exit) shutdown_telemetry(app);
}

}  // namespace desktop
