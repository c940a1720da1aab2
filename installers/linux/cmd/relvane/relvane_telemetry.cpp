#include "relvane_telemetry.h"

// Posting is delegated to the shared telemetry module once it is in place.
void sendTelemetry(const std::string& /*event*/, const std::string& /*currentVersion*/,
                   const std::string& /*newVersion*/, const std::string& /*errorText*/) {}
