// The end of the page's web process: the window loads the page again in a new process, or, when
// the process keeps ending, shows a plain message instead of a blank view.
#include <string>

#include "page_process.hpp"
#include "shell_app.hpp"

namespace shell::gtk {
namespace {

struct PageProcess {
    ShellApp* app = nullptr;
    ProcessEnds ends;
};

GtkWidget* failure_label(const std::string& product_name) {
    const auto text = "The window's page stopped working several times in a row. Close " + product_name +
                      " and open it again.";
    GtkWidget* widget = gtk_label_new(text.c_str());
    auto* label = GTK_LABEL(widget);
    gtk_label_set_line_wrap(label, TRUE);
    gtk_label_set_justify(label, GTK_JUSTIFY_CENTER);
    gtk_label_set_max_width_chars(label, 60);
    gtk_widget_set_halign(widget, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(widget, GTK_ALIGN_CENTER);
    gtk_widget_set_margin_start(widget, 24);
    gtk_widget_set_margin_end(widget, 24);
    // The label takes the window's colours, which follow the dark theme.
    return widget;
}

// The view leaves the window for good; commands and events have no page from then on.
void show_failure(ShellApp& app) {
    GtkWindow* window = app.window();
    WebKitWebView* view = app.view();
    if (!window || !view) return;
    gtk_widget_destroy(GTK_WIDGET(view));  // its "destroy" clears app.view()
    GtkWidget* label = failure_label(app.context().config.product_name);
    gtk_container_add(GTK_CONTAINER(window), label);
    gtk_widget_show(label);
}

void on_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer data) {
    auto& state = *static_cast<PageProcess*>(data);
    auto& app = *state.app;
    // The dead page's document ends now rather than at the next commit: nothing queued meanwhile
    // goes to it, and answers to its calls are dropped.
    app.new_document();
    if (state.ends.record_end(ProcessEnds::Clock::now())) {
        webkit_web_view_load_uri(view, app.start_uri().c_str());
        return;
    }
    // Not while WebKit is still emitting on the view it would destroy.
    app.on_main_loop([](ShellApp& self) { show_failure(self); });
}

}  // namespace

void watch_page_process(ShellApp& app, WebKitWebView* view) {
    auto* state = new PageProcess{&app, {}};
    g_object_set_data_full(G_OBJECT(view), "shell-page-process", state,
                           [](gpointer data) { delete static_cast<PageProcess*>(data); });
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(&on_terminated), state);
}

}  // namespace shell::gtk
