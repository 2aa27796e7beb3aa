#pragma once
// Owns one reference of a GObject (or a GBytes / GMappedFile, with its own unref).
#include <glib-object.h>

#include <memory>

namespace reelkit::desktop {

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GBytesUnref {
    void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;

struct GMappedFileUnref {
    void operator()(GMappedFile* file) const { g_mapped_file_unref(file); }
};
using GMappedFilePtr = std::unique_ptr<GMappedFile, GMappedFileUnref>;

// A source attached to a context: destroyed (detached) and unreferenced together.
struct GSourceDestroy {
    void operator()(GSource* source) const {
        g_source_destroy(source);
        g_source_unref(source);
    }
};
using GSourcePtr = std::unique_ptr<GSource, GSourceDestroy>;

struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

}  // namespace reelkit::desktop
