// A helper for the real-window tests, run under the same virtual display:
//   shell-test-helper drag <file> <x> <y> <to x> <to y>
//       a window at (x, y) offers <file> as a drag source, and the helper drags it with the
//       pointer onto (to x, to y) of the screen and drops it there. Each step waits until the one
//       before has landed, so a slow machine is slow, not wrong. Prints "dropped" and exits 0
//       when the target took the drop; exits 1 when the drag failed, 3 after a hang.
//   shell-test-helper close <window id>
//       asks a window to close, as a window manager would
#include <cstdio>
#include <cstdlib>
#include <string>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace {

// Only a hang runs out this limit.
constexpr guint kHangSeconds = 90;
constexpr int kSourceSize = 150;

// The drag, one step at a time; every step starts from an event that shows the step before it
// has been seen by the X server, by GTK or by the drop target.
struct Drag {
    enum class Step { Pointing, Pressing, Starting, Entering, Dropping };

    std::string uri;
    int centre_x = 0, centre_y = 0, to_x = 0, to_y = 0;
    Step step = Step::Pointing;
    bool failed = false;
    int status = 3;

    static Display* display() { return gdk_x11_display_get_xdisplay(gdk_display_get_default()); }
    void move_to(int x, int y) const {
        XTestFakeMotionEvent(display(), -1, x, y, CurrentTime);
        XFlush(display());
    }
    void button(bool down) const {
        XTestFakeButtonEvent(display(), 1, down ? True : False, CurrentTime);
        XFlush(display());
    }
    void finish(int exit_status, const char* message) {
        status = exit_status;
        std::fprintf(exit_status == 0 ? stdout : stderr, "%s\n", message);
        std::fflush(nullptr);
        gtk_main_quit();
    }
};

Drag drag;

const char* step_name(Drag::Step step) {
    switch (step) {
        case Drag::Step::Pointing: return "pointing at the source";
        case Drag::Step::Pressing: return "pressing the button";
        case Drag::Step::Starting: return "starting the drag";
        case Drag::Step::Entering: return "entering the target";
        case Drag::Step::Dropping: return "dropping";
    }
    return "?";
}

// The target has answered a position with an action it accepts. GTK sends the next position at
// once, since it waits for no answer now, and the release after it: the target sees the drop
// point last, then the drop.
void on_action_changed(GdkDragContext*, GdkDragAction action, gpointer) {
    if (drag.step != Drag::Step::Entering || action == 0) return;
    drag.step = Drag::Step::Dropping;
    drag.move_to(drag.to_x, drag.to_y);
    drag.button(false);
}

void on_drag_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
    gchar* uris[] = {drag.uri.data(), nullptr};
    gtk_selection_data_set_uris(data, uris);
}

int run_drag(const char* file, int x, int y, int to_x, int to_y) {
    gtk_init(nullptr, nullptr);
    GFile* g = g_file_new_for_path(file);
    gchar* uri = g_file_get_uri(g);
    drag.uri = uri;
    g_free(uri);
    g_object_unref(g);
    drag.centre_x = x + kSourceSize / 2;
    drag.centre_y = y + kSourceSize / 2;
    drag.to_x = to_x;
    drag.to_y = to_y;

    auto* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "drag source");
    gtk_window_set_default_size(GTK_WINDOW(window), kSourceSize, kSourceSize);
    gtk_window_move(GTK_WINDOW(window), x, y);
    auto* box = gtk_event_box_new();
    gtk_widget_add_events(box, GDK_ENTER_NOTIFY_MASK);
    gtk_container_add(GTK_CONTAINER(window), box);
    GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
    gtk_drag_source_set(box, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);

    g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                         drag.step = Drag::Step::Pressing;
                         drag.move_to(drag.centre_x, drag.centre_y);
                         return FALSE;
                     }),
                     nullptr);
    g_signal_connect(box, "enter-notify-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                         if (drag.step == Drag::Step::Pressing) {
                             drag.step = Drag::Step::Starting;
                             drag.button(true);
                         }
                         return FALSE;
                     }),
                     nullptr);
    // Past GTK's drag threshold, still inside the source.
    g_signal_connect(box, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                         if (drag.step == Drag::Step::Starting) drag.move_to(drag.centre_x - 40, drag.centre_y);
                         return FALSE;
                     }),
                     nullptr);
    // Into the target beside the drop point first, so the target sees an enter, then a move.
    g_signal_connect(box, "drag-begin", G_CALLBACK(+[](GtkWidget*, GdkDragContext* context, gpointer) {
                         g_signal_connect(context, "action-changed", G_CALLBACK(&on_action_changed), nullptr);
                         drag.step = Drag::Step::Entering;
                         drag.move_to(drag.to_x + 20, drag.to_y);
                     }),
                     nullptr);
    g_signal_connect(box, "drag-data-get", G_CALLBACK(&on_drag_data_get), nullptr);
    g_signal_connect(box, "drag-failed", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkDragResult, gpointer) -> gboolean {
                         drag.failed = true;
                         return FALSE;
                     }),
                     nullptr);
    // After the target has fetched the data and said it is done with the drop.
    g_signal_connect(box, "drag-end", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer) {
                         if (drag.failed || drag.step != Drag::Step::Dropping) {
                             std::fprintf(stderr, "the drag ended while %s\n", step_name(drag.step));
                             drag.finish(1, "drag failed");
                         } else {
                             drag.finish(0, "dropped");
                         }
                     }),
                     nullptr);
    g_timeout_add_seconds(kHangSeconds, [](gpointer) -> gboolean {
        std::fprintf(stderr, "no drop after %u s: stuck %s\n", kHangSeconds, step_name(drag.step));
        drag.finish(3, "hang");
        return G_SOURCE_REMOVE;
    }, nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    // A button still down would hold every later pointer event of the display.
    if (drag.step == Drag::Step::Starting || drag.step == Drag::Step::Entering) drag.button(false);
    return drag.status;
}

int close_window(unsigned long id) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return 1;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = id;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, id, False, NoEventMask, &event);
    XFlush(display);
    XCloseDisplay(display);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "drag" && argc == 7)
        return run_drag(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6]));
    if (mode == "close" && argc == 3) return close_window(std::strtoul(argv[2], nullptr, 0));
    std::fprintf(stderr, "usage: shell-test-helper drag <file> <x> <y> <to x> <to y> | close <window id>\n");
    return 2;
}
