/*
 * Deleters that let std::unique_ptr release GLib resources: a GObject reference, a g_free'd buffer
 * or a GError, with the object and error deleters also skipping null.
 */
#pragma once
// RAII for GLib objects and allocations.

#include <memory>

#include <glib-object.h>

namespace shell::gtk {

struct GObjectUnref {
    void operator()(gpointer object) const {
        if (object) g_object_unref(object);
    }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GFree {
    void operator()(gpointer p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<gchar, GFree>;

struct GErrorFree {
    void operator()(GError* e) const {
        if (e) g_error_free(e);
    }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

}  // namespace shell::gtk
