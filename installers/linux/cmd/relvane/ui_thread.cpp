#include "ui_thread.h"

#include <glib.h>

namespace {

gboolean runOnce(gpointer data) {
    auto* fn = static_cast<std::function<void()>*>(data);
    (*fn)();
    return G_SOURCE_REMOVE;
}

void destroyFn(gpointer data) {
    delete static_cast<std::function<void()>*>(data);
}

} // namespace

void runOnUiThread(std::function<void()> fn) {
    // Always queued for the main loop: g_main_context_invoke would run the function right here, on the
    // calling thread, whenever no loop holds the context at that moment.
    g_idle_add_full(G_PRIORITY_DEFAULT, runOnce, new std::function<void()>(std::move(fn)), destroyFn);
}

WindowLink::WindowLink(GtkWindow* window)
    : ref_(new GWeakRef, [](GWeakRef* r) {
          g_weak_ref_clear(r);
          delete r;
      }) {
    g_weak_ref_init(ref_.get(), window);
}

void WindowLink::post(std::function<void(GtkWindow*)> fn) const {
    auto ref = ref_;
    runOnUiThread([ref, fn = std::move(fn)] {
        auto* window = static_cast<GtkWindow*>(g_weak_ref_get(ref.get()));
        if (!window)
            return;
        fn(window);
        g_object_unref(window);
    });
}
