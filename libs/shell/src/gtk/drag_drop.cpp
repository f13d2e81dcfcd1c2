// Files dragged onto the web view reach the page as the four drag events instead of making the
// view navigate to them.
#include "shell_app.hpp"

namespace shell::gtk {
namespace {

using nlohmann::ordered_json;

// One per web view, shared by all four handlers and reset to a fresh state, keeping only the app,
// after each drop.
struct DragState {
    ShellApp* app = nullptr;
    bool inside = false;          // between the first motion and the leave or drop
    bool awaiting_enter = false;  // data asked for at the first motion
    bool dropping = false;
    bool leave_pending = false;   // GTK sends a leave right before the drop
    int x = 0, y = 0;
};

// Multiplies GTK's coordinates by the widget's scale factor; at scale 2, (100, 50) is sent as
// (200, 100).
ordered_json position(GtkWidget* widget, int x, int y) {
    const int scale = gtk_widget_get_scale_factor(widget);
    return {{"x", x * scale}, {"y", y * scale}};
}

// Every drag event goes to the webview labelled after the first configured window.
void send(DragState& state, const char* event, const ordered_json& payload) {
    state.app->emit_to(EventTarget{"Webview", state.app->context().config.windows.front().label}, event,
                       payload.dump(-1, ' ', false, ordered_json::error_handler_t::replace));
}

// The paths arrive later, as a URI list, in on_data.
void request_paths(GtkWidget* widget, GdkDragContext* context, guint time) {
    gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
}

gboolean on_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
    auto& state = *static_cast<DragState*>(data);
    state.x = x;
    state.y = y;
    state.leave_pending = false;
    // The first motion only asks for the data; drag-enter is sent from on_data once the paths
    // arrive, and drag-over is held back until then.
    if (!state.inside) {
        state.inside = true;
        state.awaiting_enter = true;
        request_paths(widget, context, time);
    } else if (!state.awaiting_enter) {
        send(state, "shell:drag-over", {{"position", position(widget, x, y)}});
    }
    // Answering copy on every motion keeps the drop allowed.
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    return TRUE;
}

void on_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer data) {
    // Stops the rest of the emission so the view's own drag handling does not run.
    g_signal_stop_emission_by_name(widget, "drag-leave");
    auto& state = *static_cast<DragState*>(data);
    if (!state.inside) return;
    state.leave_pending = true;
    // A drop that follows at once cancels the leave.
    g_idle_add(
        [](gpointer idle_data) -> gboolean {
            auto& s = *static_cast<DragState*>(idle_data);
            // Runs after the events already waiting, so a drop arriving right after the leave has
            // cleared leave_pending or set dropping, and no drag-leave is sent.
            if (s.leave_pending && !s.dropping) {
                s.leave_pending = s.inside = s.awaiting_enter = false;
                send(s, "shell:drag-leave", nullptr);
            }
            return G_SOURCE_REMOVE;
        },
        &state);
}

// Returning TRUE claims the drop; the position is kept for the drop event and the paths are asked
// for once more.
gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
    auto& state = *static_cast<DragState*>(data);
    state.leave_pending = false;
    state.dropping = true;
    state.x = x;
    state.y = y;
    request_paths(widget, context, time);
    return TRUE;
}

void on_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint, guint time,
             gpointer data) {
    // As in on_leave, the view's own handling is kept out.
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    auto& state = *static_cast<DragState*>(data);
    const auto* bytes = gtk_selection_data_get_data(selection);
    const auto length = gtk_selection_data_get_length(selection);
    // Missing or empty data gives an empty path list, and the event is still sent.
    const auto paths = bytes && length > 0
                           ? uri_list_paths({reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length)})
                           : std::vector<std::string>{};
    if (state.dropping) {
        send(state, "shell:drag-drop", {{"paths", paths}, {"position", position(widget, state.x, state.y)}});
        gtk_drag_finish(context, TRUE, FALSE, time);
        // Resets every flag, so the next drag starts again from its first motion.
        state = DragState{state.app};
    } else if (state.awaiting_enter) {
        state.awaiting_enter = false;
        send(state, "shell:drag-enter", {{"paths", paths}, {"position", position(widget, state.x, state.y)}});
    }
}

}  // namespace

// The state lives as long as the view: the destroy notify on the data key deletes it.
void attach_drag_and_drop(ShellApp& app, WebKitWebView* view) {
    auto* state = new DragState{&app};
    g_object_set_data_full(G_OBJECT(view), "shell-drag-state", state,
                           [](gpointer data) { delete static_cast<DragState*>(data); });
    g_signal_connect(view, "drag-motion", G_CALLBACK(&on_motion), state);
    g_signal_connect(view, "drag-leave", G_CALLBACK(&on_leave), state);
    g_signal_connect(view, "drag-drop", G_CALLBACK(&on_drop), state);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(&on_data), state);
}

}  // namespace shell::gtk
