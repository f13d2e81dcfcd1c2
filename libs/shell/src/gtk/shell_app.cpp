/*
 * Implements the GTK shell application. run creates the GtkApplication, whose command-line signal
 * builds the main window and web view on the first local start and passes later remote starts to
 * the second-instance hook. Events and late answers from any thread go into one mutex-guarded
 * queue that a single idle callback drains on the main loop into JavaScript run in the view.
 * new_document bumps a counter so queued answers to an earlier page are dropped. The Builder
 * collects the hooks into Services and wraps a ShellApp in an Application.
 */
#include "shell_app.hpp"

#include <cstdio>

#include "gobject_ptr.hpp"
#include "platform/known_folders.hpp"

namespace shell::gtk {

ShellApp::ShellApp(ApplicationContext context, Services services)
    : context_(std::move(context)), services_(std::move(services)) {}

// Only the application is unreffed here; it exists only once run has been called.
ShellApp::~ShellApp() {
    if (application_) g_object_unref(application_);
}

void ShellApp::emit(std::string_view event, std::string payload_json) {
    emit_to(std::nullopt, std::string(event), std::move(payload_json));
}

void ShellApp::emit_to(std::optional<EventTarget> to, std::string event, std::string payload_json) {
    enqueue(PendingEvent{std::move(to), std::move(event), std::move(payload_json)});
}

// Answers share the queue with events, so an answer reaches the page after any event enqueued
// before it.
void ShellApp::answer_later(std::uint64_t document, std::uint64_t call, std::string envelope) {
    enqueue(PendingAnswer{document, call, std::move(envelope)});
}

// Clearing the registry drops the old page's listeners; answers still queued with the old number
// are filtered out in scripts_for.
void ShellApp::new_document() {
    ++document_;
    events_.clear();
}

// One queue for every thread; the main loop drains it in order, so events and later answers
// reach the page in the order they were sent whatever thread sent them.
void ShellApp::enqueue(Outgoing item) {
    {
        std::lock_guard lock(queue_mutex_);
        queue_.push_back(std::move(item));
        // A drain is already scheduled and will take this item too, so only the first item since
        // the last drain schedules one.
        if (drain_scheduled_) return;
        drain_scheduled_ = true;
    }
    // Scheduled outside the lock; drain_queue takes the same mutex.
    on_main_loop([](ShellApp& self) { self.drain_queue(); });
}

// The idle source owns the Call and deletes it through its destroy notify. The weak pointer skips
// fn once the app is gone, and weak_from_this is only set when a shared_ptr owns this ShellApp, as
// build arranges.
void ShellApp::on_main_loop(std::function<void(ShellApp&)> fn) {
    struct Call {
        std::weak_ptr<ShellApp> app;
        std::function<void(ShellApp&)> fn;
    };
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto& call = *static_cast<Call*>(data);
            if (auto self = call.app.lock()) call.fn(*self);
            return G_SOURCE_REMOVE;
        },
        new Call{weak_from_this(), std::move(fn)}, [](gpointer data) { delete static_cast<Call*>(data); });
}

void ShellApp::drain_queue() {
    std::deque<Outgoing> batch;
    {
        std::lock_guard lock(queue_mutex_);
        // Swapping under the lock and clearing the flag lets other threads enqueue and schedule a
        // new drain while this batch runs.
        batch.swap(queue_);
        drain_scheduled_ = false;
    }
    for (const auto& item : batch) {
        // Once the view is gone, the rest of the batch is dropped.
        if (!view_) return;
        for (const auto& script : scripts_for(item)) {
            // No cancellable and no callback: the script's result and any error are not reported
            // back.
            webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                                nullptr, nullptr, nullptr, nullptr);
        }
    }
}

// An answer yields at most one script; an event yields whatever the registry produces for its
// matching listeners, possibly none.
std::vector<std::string> ShellApp::scripts_for(const Outgoing& item) const {
    if (const auto* answer = std::get_if<PendingAnswer>(&item)) {
        // A call of a page that is gone; the new page numbers its calls from 1 again.
        if (answer->document != document_) return {};
        return {answer_script(answer->call, answer->envelope)};
    }
    const auto& event = std::get<PendingEvent>(item);
    return events_.delivery_scripts(event.event, event.payload, event.to);
}

// Both folders are the platform base joined with the identifier; nullopt when the base folder is
// unknown.
std::optional<std::filesystem::path> ShellApp::app_config_dir() const {
    auto base = platform::roaming_app_data();
    if (!base) return std::nullopt;
    return *base / context_.config.identifier;
}

std::optional<std::filesystem::path> ShellApp::app_local_data_dir() const {
    auto base = platform::local_app_data();
    if (!base) return std::nullopt;
    return *base / context_.config.identifier;
}

common::Result<void> ShellApp::open_url(const std::string& url) {
    return launch_uri(url);
}

common::Result<void> ShellApp::reveal(const std::filesystem::path& path) {
    return reveal_in_file_manager(path);
}

std::string ShellApp::package_version() const {
    return context_.package.version.text();
}

bool ShellApp::show_window(std::string_view label) {
    // Only the first configured window exists, so any other label, or a destroyed window, returns
    // false.
    if (!window_ || context_.config.windows.empty() || context_.config.windows.front().label != label) return false;
    gtk_widget_show(GTK_WIDGET(window_));
    gtk_window_present(window_);
    return true;
}

void ShellApp::create_main_window() {
    // The page is dark; GTK's own windows (the file dialogs) follow it rather than the light default.
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
    // Requires at least one configured window; on_command_line checks this before calling.
    const auto& config = context_.config.windows.front();
    window_ = GTK_WINDOW(gtk_application_window_new(application_));
    gtk_window_set_title(window_, config.title.c_str());
    gtk_window_set_default_size(window_, config.size.width, config.size.height);
    gtk_window_set_resizable(window_, config.resizable);
    gtk_window_set_decorated(window_, config.decorations);
    if (config.center) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
    const auto& icon = context_.default_window_icon;
    if (!icon.rgba.empty()) {
        // The pixbuf refers to the pixels in read-only data; nothing is copied.
        GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                                              icon.height, icon.width * 4, nullptr, nullptr));
        gtk_window_set_icon(window_, pixbuf.get());
    }

    view_ = create_web_view(*this);
    if (config.min_size) {
        // The hint needs a window manager; the size request holds without one.
        GdkGeometry geometry{};
        geometry.min_width = config.min_size->width;
        geometry.min_height = config.min_size->height;
        gtk_window_set_geometry_hints(window_, nullptr, &geometry, GDK_HINT_MIN_SIZE);
        gtk_widget_set_size_request(GTK_WIDGET(view_), config.min_size->width, config.min_size->height);
    }
    // Clearing the pointers on destroy is how drain_queue, on_message, show_window and
    // show_failure learn the view or window is gone.
    g_signal_connect(view_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                         static_cast<ShellApp*>(self)->view_ = nullptr;
                     }),
                     this);
    g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                         static_cast<ShellApp*>(self)->window_ = nullptr;
                     }),
                     this);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    // Drag handling and the process watcher both store their state on the view, so it is freed
    // with the view.
    if (config.drag_drop_enabled) attach_drag_and_drop(*this, view_);
    watch_page_process(*this, view_);

    start_uri_ = std::string(kOrigin) + "/" + config.url;
    webkit_web_view_load_uri(view_, start_uri_.c_str());
    if (config.maximized) gtk_window_maximize(window_);
    if (config.visible) gtk_widget_show_all(GTK_WIDGET(window_));
}

// Without a session bus every start registers as the primary instance, so the primary also takes
// a lock file in its data folder before it opens anything shared; a start that finds it held
// leaves the running one alone. False when another instance holds the lock.
bool ShellApp::claim_instance_lock() {
    const auto folder = app_local_data_dir();
    // Without a data folder no lock is taken and the start goes ahead.
    if (!folder) return true;
    auto lock = platform::ExclusiveLock::try_lock_file(*folder / "instance.lock");
    if (!lock) {
        // The program still works; only a second start is no longer kept out.
        std::fprintf(stderr, "%s\n", lock.error().context("cannot take the instance lock").joined().c_str());
        return true;
    }
    // The lock call worked but got no lock: another process holds the file.
    if (!lock->has_value()) {
        std::fprintf(stderr, "%s is already running.\n", context_.config.product_name.c_str());
        return false;
    }
    // Kept in a member so the lock is held as long as the app lives.
    instance_lock_ = std::move(*lock);
    return true;
}

int ShellApp::on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer data) {
    auto& self = *static_cast<ShellApp*>(data);
    // A remote command line is a later start forwarded to this primary instance; only the hook
    // sees it, with the arguments copied before the GLib array is freed.
    if (g_application_command_line_get_is_remote(command_line)) {
        if (self.services_.second_instance) {
            gint argc = 0;
            gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
            std::vector<std::string> args(argv, argv + argc);
            g_strfreev(argv);
            const char* cwd = g_application_command_line_get_cwd(command_line);
            self.services_.second_instance(self.shared_from_this(), args, cwd ? cwd : "");
        }
        return 0;
    }
    // A later local command line, once the window exists, creates nothing.
    if (!self.window_ && !self.context_.config.windows.empty()) {
        // When another instance holds the lock, no window is created.
        if (self.services_.single_instance && !self.claim_instance_lock()) return 0;
        self.create_main_window();
        // The hook runs before the loop serves any command: commands arrive through the loop.
        if (self.services_.setup) self.services_.setup(self.shared_from_this());
    }
    return 0;
}

int ShellApp::run(int argc, char** argv, const RunEventHook& on_run_event) {
    auto flags = G_APPLICATION_HANDLES_COMMAND_LINE;
    // Without single_instance every start is its own primary, so on_command_line never sees a
    // remote line.
    if (!services_.single_instance) flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE);
    application_ = gtk_application_new(context_.config.identifier.c_str(), flags);
    g_signal_connect(application_, "command-line", G_CALLBACK(&ShellApp::on_command_line), this);
    // Blocks until the application quits; the exit hook below runs only after that.
    const int status = g_application_run(G_APPLICATION(application_), argc, argv);
    if (on_run_event) on_run_event(shared_from_this(), RunEvent::Exit);
    return status;
}

}  // namespace shell::gtk

namespace shell {

Builder& Builder::single_instance(SecondInstanceHook hook) {
    single_instance_ = true;
    second_instance_ = std::move(hook);
    return *this;
}
Builder& Builder::dialogs() {
    dialogs_ = true;
    return *this;
}
Builder& Builder::opener() {
    opener_ = true;
    return *this;
}
Builder& Builder::setup(SetupHook hook) {
    setup_ = std::move(hook);
    return *this;
}
Builder& Builder::invoke_handler(InvokeHandler handler) {
    invoke_ = std::move(handler);
    return *this;
}

// The hooks are copied, not moved, into Services, in the order of its fields: second instance, the
// three flags, setup, invoke.
Application Builder::build(ApplicationContext context) {
    gtk::Services services{second_instance_, single_instance_, dialogs_, opener_, setup_, invoke_};
    return Application(std::make_shared<gtk::ShellApp>(std::move(context), std::move(services)));
}

int Application::run(int argc, char** argv, const RunEventHook& on_run_event) {
    // build stores a ShellApp in the handle, which this static cast relies on.
    return std::static_pointer_cast<gtk::ShellApp>(handle_)->run(argc, argv, on_run_event);
}

bool show_window(const AppHandle& app, std::string_view label) {
    // A null handle or one that is not a ShellApp gives false.
    auto shell_app = std::dynamic_pointer_cast<gtk::ShellApp>(app);
    return shell_app && shell_app->show_window(label);
}

}  // namespace shell
