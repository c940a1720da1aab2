// The screen tests' main: GTK needs a display (each test runs under an Xvfb of its own, see
// tests/lib/with_xvfb.sh), and a missing display must fail the run rather than skip the screens.
#include "app_exit.h"
#include "relvane_options.h"
#include "screen_test_support.h"

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

// GTK keeps allocations until the process ends; they are not leaks of ours.
extern "C" const char* __asan_default_options() {
    return "detect_leaks=0";
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    // No accessibility bus and no session bus for in-process tests; X11 only.
    ::setenv("NO_AT_BRIDGE", "1", 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    ::setenv("GDK_BACKEND", "x11", 1);
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "sem display: os testes de tela precisam de um servidor X\n");
        return 1;
    }
    // A GTK warning is a failure, as with G_DEBUG=fatal-warnings.
    g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL));
    // Nothing leaves the machine: events go to a closed local port.
    setTelemetryURL("http://127.0.0.1:9/telemetria/v1/eventos");
    setExitHook([](int code) { screen_test::recordExit(code); });
    const int result = RUN_ALL_TESTS();
    // Ends as the program does, at once: a telemetry post that a screen started may still be loading
    // libcurl, and the libraries' exit-time clean-up would pull it out from under that thread.
    std::fflush(nullptr);
    std::_Exit(result);
}
