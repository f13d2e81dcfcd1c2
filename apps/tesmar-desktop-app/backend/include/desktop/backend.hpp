#pragma once
// The desktop program's back end as the shell calls it: the set-up hook, the program commands and
// the exit step. No GTK in here; the shell is reached only through shell::App.

#include "shell/app.hpp"

namespace desktop {

// Run once on the main thread before any command: settings, model folder, telemetry ("app_open"),
// the job channel and status, the job thread (detached), then AppState into the state store.
void setup_hook(const shell::AppHandle& app);

// Runs a program command and answers through invocation.reply, now or later from another thread.
// False when the name is not a program command (the shell then answers "Command {name} not found").
bool invoke_handler(const shell::AppHandle& app, shell::Invocation invocation);

// The exit step: asks telemetry to flush and waits its 400 ms, when AppState is registered.
void shutdown_telemetry(const shell::AppHandle& app);

}  // namespace desktop
