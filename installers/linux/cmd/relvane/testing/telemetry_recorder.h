// A local collector for the assistant's telemetry events during a screen test: the program-wide
// telemetry URL points at it while it lives.
#pragma once
#include "comum/test_http_server.h"
#include "relvane_options.h"

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace screen_test {

// Answers each request with an empty 200 and reads the events back out of the requests its server
// has kept. Each call to events(), and so to names() and count(), parses that list afresh and sees
// only what has arrived by then.
class TelemetryRecorder {
  public:
    TelemetryRecorder()
        : server_([](const TestHttpRequest&, TestHttpConnection& c) {
              c.send(TestHttpServer::response(200, "OK", ""));
          }) {
        setTelemetryURL(server_.url("/telemetria/v1/eventos"));
    }
    // Runs before server_ is destroyed, so the URL has left the server by the time it stops. It
    // goes to the fixed closed port, not to whatever was set before.
    ~TelemetryRecorder() { setTelemetryURL("http://127.0.0.1:9/telemetria/v1/eventos"); }

    struct Event {
        std::string name, error;
    };
    std::vector<Event> events() const {
        std::vector<Event> out;
        for (const auto& r : server_.requests()) {
            // With exceptions off, a malformed body gives a discarded value, which is_object()
            // turns away.
            auto doc = nlohmann::json::parse(r.body, nullptr, false);
            if (doc.is_object())
                out.push_back({doc.value("evento", ""), doc.value("erro", "")});
        }
        return out;
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : events())
            out.push_back(e.name);
        return out;
    }
    int count(const std::string& name) const {
        int n = 0;
        for (const auto& e : events())
            n += e.name == name;
        return n;
    }

  private:
    TestHttpServer server_;
};

} // namespace screen_test
