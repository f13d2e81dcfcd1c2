#pragma once
// The desktop program assembled on the shell: services in their order, the set-up hook, the
// command handler and the context built on its own thread.

#include "shell/gtk_shell.hpp"

namespace desktop {

// `invoke` is the back end's invoke_handler; the start-up benchmark wraps it to time the page's
// first answered call.
shell::Application build_program(shell::InvokeHandler invoke);

// The run callback: the telemetry flush at exit.
void on_run_event(const shell::AppHandle& app, shell::RunEvent event);

}  // namespace desktop
