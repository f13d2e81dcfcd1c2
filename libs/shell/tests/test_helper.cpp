// A helper for the real-window tests, run under the same virtual display:
//   shell-test-helper drag-source <file> <x> <y>  a window at (x, y) that offers <file> as a drag
//                                                 source; prints "ready" once it is on screen
//   shell-test-helper close <window id>           asks a window to close, as a window manager would
#include <cstdio>
#include <cstdlib>
#include <string>

#include <X11/Xlib.h>
#include <gtk/gtk.h>

namespace {

std::string uri;

void on_drag_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
    gchar* uris[] = {uri.data(), nullptr};
    gtk_selection_data_set_uris(data, uris);
}

int drag_source(const char* file, int x, int y) {
    gtk_init(nullptr, nullptr);
    auto* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "drag source");
    gtk_window_set_default_size(GTK_WINDOW(window), 150, 150);
    gtk_window_move(GTK_WINDOW(window), x, y);
    auto* box = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(window), box);
    GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
    gtk_drag_source_set(box, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
    GFile* g = g_file_new_for_path(file);
    gchar* u = g_file_get_uri(g);
    uri = u;
    g_free(u);
    g_object_unref(g);
    g_signal_connect(box, "drag-data-get", G_CALLBACK(&on_drag_data_get), nullptr);
    g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                         std::printf("ready\n");
                         std::fflush(stdout);
                         return FALSE;
                     }),
                     nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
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
    if (mode == "drag-source" && argc == 5) return drag_source(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    if (mode == "close" && argc == 3) return close_window(std::strtoul(argv[2], nullptr, 0));
    std::fprintf(stderr, "usage: shell-test-helper drag-source <file> <x> <y> | close <window id>\n");
    return 2;
}
