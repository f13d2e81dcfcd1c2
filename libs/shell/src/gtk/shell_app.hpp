#pragma once
// The GTK implementation of shell::App: the window "main", its web view, the page's commands
// and the events to the page.

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <variant>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/exclusive_lock.hpp"
#include "shell/bridge.hpp"
#include "shell/gtk_shell.hpp"

namespace shell::gtk {

// The page's origin: everything served from our own scheme.
inline constexpr const char* kScheme = "tesmar";
inline constexpr std::string_view kOrigin = "tesmar://localhost";

struct Services {
    SecondInstanceHook second_instance;
    bool single_instance = false, dialogs = false, opener = false;
    SetupHook setup;
    InvokeHandler invoke;
};

class ShellApp : public App, public std::enable_shared_from_this<ShellApp> {
public:
    ShellApp(ApplicationContext context, Services services);
    ~ShellApp() override;

    // shell::App
    void emit(std::string_view event, std::string payload_json) override;
    std::optional<std::filesystem::path> app_config_dir() const override;
    std::optional<std::filesystem::path> app_local_data_dir() const override;
    common::Result<void> open_url(const std::string& url) override;
    common::Result<void> reveal(const std::filesystem::path& path) override;
    std::string package_version() const override;

    int run(int argc, char** argv, const RunEventHook& on_run_event);
    bool show_window(std::string_view label);

    // Used by the parts in the other source files.
    const ApplicationContext& context() const { return context_; }
    const Services& services() const { return services_; }
    GtkWindow* window() const { return window_; }
    WebKitWebView* view() const { return view_; }
    // The address of the page the window shows (and shows again after its process ends).
    const std::string& start_uri() const { return start_uri_; }
    EventRegistry& events() { return events_; }
    // Queues an event for the page; `to` absent = every listener.
    void emit_to(std::optional<EventTarget> to, std::string event, std::string payload_json);
    // Queues the answer to the bridge's call `call` of the document `document`, for an answer
    // given after its message was handled; behind the events queued before it. Any thread.
    void answer_later(std::uint64_t document, std::uint64_t call, std::string envelope);
    // The document the view shows, counted from 1; main thread only.
    std::uint64_t document() const { return document_; }
    // The view committed a new document, or its web process ended: the old page's listeners and
    // calls are gone.
    void new_document();
    // Runs `fn` from the main loop unless the app is gone by then; any thread.
    void on_main_loop(std::function<void(ShellApp&)> fn);

private:
    struct PendingEvent {
        std::optional<EventTarget> to;
        std::string event;
        std::string payload;
    };
    struct PendingAnswer {
        std::uint64_t document;
        std::uint64_t call;
        std::string envelope;
    };
    using Outgoing = std::variant<PendingEvent, PendingAnswer>;

    static int on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer self);
    bool claim_instance_lock();
    void create_main_window();
    void enqueue(Outgoing item);
    void drain_queue();
    std::vector<std::string> scripts_for(const Outgoing& item) const;

    ApplicationContext context_;
    Services services_;
    GtkApplication* application_ = nullptr;
    GtkWindow* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    std::string start_uri_;
    EventRegistry events_;
    std::mutex queue_mutex_;
    std::deque<Outgoing> queue_;
    bool drain_scheduled_ = false;
    std::uint64_t document_ = 0;
    std::optional<platform::ExclusiveLock> instance_lock_;
};

// Parts of the shell, one source file each.
WebKitWebView* create_web_view(ShellApp& app);                    // web_view.cpp
void handle_page_message(ShellApp& app, WebKitWebView* view, JSCValue* message,
                         WebKitScriptMessageReply* reply);          // commands.cpp
void attach_drag_and_drop(ShellApp& app, WebKitWebView* view);     // drag_drop.cpp
void watch_page_process(ShellApp& app, WebKitWebView* view);       // page_process.cpp
void open_dialog(ShellApp& app, const nlohmann::ordered_json& options, bool save,
                 std::function<void(std::string json)> done);      // dialogs.cpp
common::Result<void> launch_uri(const std::string& uri);           // opener.cpp
common::Result<void> reveal_in_file_manager(const std::filesystem::path& path);  // opener.cpp

}  // namespace shell::gtk
