#pragma once
// The shell over GTK 3 and WebKitGTK: one GtkApplication (its D-Bus name, backed by a lock file,
// is the single instance) with one window holding the web view that shows the embedded page.
// This header names no GTK type, so only the library itself includes GTK.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.hpp"
#include "shell/context.hpp"

namespace shell {

enum class RunEvent { Exit };

using SetupHook = std::function<void(const AppHandle&)>;
// False when the command is none of the program's.
using InvokeHandler = std::function<bool(const AppHandle&, Invocation)>;
using SecondInstanceHook =
    std::function<void(const AppHandle&, const std::vector<std::string>& args, const std::string& cwd)>;
using RunEventHook = std::function<void(const AppHandle&, RunEvent)>;

class Application {
public:
    // Runs the event loop until the last window closes (or hands over to the running instance),
    // then calls `on_run_event` with RunEvent::Exit. Returns the exit status.
    int run(int argc, char** argv, const RunEventHook& on_run_event);
    const AppHandle& handle() const { return handle_; }

private:
    friend class Builder;
    explicit Application(AppHandle handle) : handle_(std::move(handle)) {}
    AppHandle handle_;
};

class Builder {
public:
    // A second launch hands its arguments to the running instance and ends. Without a session
    // bus it cannot reach that instance: it finds the lock file that the running one holds in
    // its local data folder, says on standard error that the program is already running, and
    // ends with status 0.
    Builder& single_instance(SecondInstanceHook hook);
    // The dialog area (open and save dialogs).
    Builder& dialogs();
    // The opener area (open_url within its scope, reveal in the file manager).
    Builder& opener();
    // Runs once on the main thread, after the window exists and before any command.
    Builder& setup(SetupHook hook);
    Builder& invoke_handler(InvokeHandler handler);
    Application build(ApplicationContext context);

private:
    SecondInstanceHook second_instance_;
    bool single_instance_ = false, dialogs_ = false, opener_ = false;
    SetupHook setup_;
    InvokeHandler invoke_;
};

// Shows the window with this label and gives it the focus; false when there is none.
bool show_window(const AppHandle& app, std::string_view label);

}  // namespace shell
