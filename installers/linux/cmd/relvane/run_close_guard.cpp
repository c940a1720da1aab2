/*
 * Keeps a window open while privileged runs are under way. The gate's mutex settles a race between
 * a close request and a starting run: a permitted close sets closing, which refuses later runs,
 * and a counted run refuses the close.
 */
#include "run_close_guard.h"

#include "update_log.h"

namespace {

constexpr const char* kGateKey = "quilmar-close-gate";

using GateRef = std::shared_ptr<CloseGate>;

gboolean onDelete(GtkWidget*, GdkEvent*, gpointer data) {
    if (mayClose(**static_cast<GateRef*>(data)))
        return FALSE; // the window's other handlers, or the default closing, go on
    logUpdate("janela mantida aberta: a instalação ainda está em andamento");
    return TRUE;
}

// Posted through the link because a hold lives on the run's thread, while GTK belongs to the UI
// thread.
void setClosable(const WindowLink& link, bool closable) {
    link.post([closable](GtkWindow* w) { gtk_window_set_deletable(w, closable ? TRUE : FALSE); });
}

} // namespace

std::shared_ptr<CloseGate> closeGateOf(GtkWindow* window) {
    if (auto* held = static_cast<GateRef*>(g_object_get_data(G_OBJECT(window), kGateKey)))
        return *held;
    auto gate = std::make_shared<CloseGate>();
    // The window data and the signal handler each own a separate shared_ptr, so the gate outlives
    // the window while a hold still has it.
    g_object_set_data_full(
        G_OBJECT(window), kGateKey, new GateRef(gate),
        +[](gpointer data) { delete static_cast<GateRef*>(data); });
    g_signal_connect_data(
        window, "delete-event", G_CALLBACK(onDelete), new GateRef(gate),
        +[](gpointer data, GClosure*) { delete static_cast<GateRef*>(data); }, GConnectFlags(0));
    return gate;
}

bool mayClose(CloseGate& gate) {
    std::lock_guard lock(gate.mutex);
    if (gate.runs > 0)
        return false;
    gate.closing = true;
    return true;
}

PrivilegedRunHold::PrivilegedRunHold(std::shared_ptr<CloseGate> gate, WindowLink link)
    : gate_(std::move(gate)), link_(std::move(link)) {
    {
        std::lock_guard lock(gate_->mutex);
        if (gate_->closing)
            return;
        ++gate_->runs;
        granted_ = true;
    }
    setClosable(link_, false);
}

PrivilegedRunHold::~PrivilegedRunHold() {
    // A refused hold was never counted, so it must not decrement.
    if (!granted_)
        return;
    bool last;
    {
        std::lock_guard lock(gate_->mutex);
        // With two holds, the first to end leaves 1 and the button stays disabled.
        last = --gate_->runs == 0;
    }
    if (last)
        setClosable(link_, true);
}
