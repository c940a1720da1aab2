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
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, runOnce, new std::function<void()>(std::move(fn)),
                               destroyFn);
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
