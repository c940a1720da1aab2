// While the privileged installer runs, this program reads its output: were the program to end, the
// installer running as root would lose its pipes half-way through its work. So the window that
// shows the run stays open until the run has ended and its result is on screen.
#pragma once
#include "ui_thread.h"

#include <gtk/gtk.h>
#include <memory>
#include <mutex>

// Shared by the window (UI thread) and the thread of a run.
struct CloseGate {
    std::mutex mutex;
    int runs = 0;         // privileged runs under way
    bool closing = false; // the window was let go: no run may start any more
};

// The window's gate, made on first use together with the "delete-event" handler that refuses to
// close while a run is under way. Call it right after the window is made, before any other
// "delete-event" handler is connected, so that the refusal comes first. UI thread.
std::shared_ptr<CloseGate> closeGateOf(GtkWindow* window);

// Whether the window may close now (the program's own "Cancelar" asks it too); once it says yes,
// no run starts any more. UI thread.
bool mayClose(CloseGate& gate);

// Held by a thread for the length of one privileged run: the window loses its close button meanwhile.
class PrivilegedRunHold {
  public:
    PrivilegedRunHold(std::shared_ptr<CloseGate> gate, WindowLink link);
    ~PrivilegedRunHold();
    PrivilegedRunHold(const PrivilegedRunHold&) = delete;
    PrivilegedRunHold& operator=(const PrivilegedRunHold&) = delete;

    // False when the window is already closing: the run must not start.
    bool granted() const { return granted_; }

  private:
    std::shared_ptr<CloseGate> gate_;
    WindowLink link_;
    bool granted_ = false;
};
