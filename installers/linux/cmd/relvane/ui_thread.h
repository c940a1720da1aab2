// The only way for background work to reach the screen: the function runs on the GTK main loop.
#pragma once
#include <functional>
#include <gtk/gtk.h>
#include <memory>

void runOnUiThread(std::function<void()> fn);

// A link to the window that background work may hold without keeping the window alive. Made on the
// UI thread; `post` may be called from any thread.
class WindowLink {
  public:
    explicit WindowLink(GtkWindow* window);

    // Runs `fn` on the UI thread with the window, unless the window is gone by then.
    void post(std::function<void(GtkWindow*)> fn) const;

  private:
    std::shared_ptr<GWeakRef> ref_;
};
