/*
 * Loads the first usable icon from a directory and makes it the GTK default; a file that cannot be
 * read or decoded passes the turn to the next name.
 */
#include "window_icon.h"

#include "comum/files.h"

std::string setWindowIconFrom(const std::string& dir) {
    if (dir.empty())
        return "";
    for (const char* name : {"instalador-icon.png", "kovant-signer.png"}) {
        std::string path = joinPath(dir, name);
        auto bytes = readFile(path);
        if (!bytes.ok())
            continue;
        // The stream borrows the bytes without copying them, so they must outlive the decoding
        // below.
        GInputStream* stream = g_memory_input_stream_new_from_data(
            bytes.value.data(), static_cast<gssize>(bytes.value.size()), nullptr);
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_stream(stream, nullptr, nullptr);
        g_object_unref(stream);
        if (!pixbuf)
            continue;
        gtk_window_set_default_icon(pixbuf);
        // GTK holds its own reference to the icon, so ours is released.
        g_object_unref(pixbuf);
        return path;
    }
    return "";
}
