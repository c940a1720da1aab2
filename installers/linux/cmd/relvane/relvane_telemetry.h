// The assistant's telemetry events. Callers check the user's consent first; the administrator's policy
// can turn them all off.
#pragma once
#include <string>

// Returns at once; the event is posted to telemetryURL() in the background and the outcome logged.
void sendTelemetry(const std::string& event, const std::string& currentVersion, const std::string& newVersion,
                   const std::string& errorText);
