/*
 * Sends a telemetry event to the current address unless the administrator's policy has turned
 * telemetry off.
 */
#include "relvane_telemetry.h"

#include "comum/admin_policy.h"
#include "comum/telemetry_sender.h"
#include "relvane_options.h"
#include "update_log.h"

void sendTelemetry(const std::string& event, const std::string& currentVersion, const std::string& newVersion,
                   const std::string& errorText) {
    // The administrator's "telemetria": false wins over the user's consent.
    if (adminPolicyInForce().policy.TelemetryOff)
        return;
    TelemetryTarget target;
    target.url = telemetryURL();
    // This is the overload that takes a target; its log lines pass through "%s" so that a percent
    // sign is not read as a format.
    sendTelemetry(std::move(target), event, currentVersion, newVersion, errorText,
                  [](const std::string& line) { logUpdate("%s", line.c_str()); });
}
