// The uninstaller's unit tests log as the program does; when they run as root, that includes
// /var/log. They therefore run in a private mount namespace with an empty /var/log of their own, where
// an installation of the product on this machine (/opt/kovant) is hidden too, so that detection sees
// only what each test sets up.
// Built with QK_WINDOW_TESTS the main also opens the display the window tests need.
#include "cli_mode.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>
#ifdef QK_WINDOW_TESTS
#include <gtk/gtk.h>
#endif

bool cliMode = false; // the program's flag; main.cpp defines it in the program

namespace {

bool isolateSystemLog() {
    if (::geteuid() != 0)
        return true;
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", "/var/log", "tmpfs", 0, "mode=0755") != 0) {
        std::fprintf(stderr, "cannot give the tests a private /var/log: %s\n", std::strerror(errno));
        return false;
    }
    if (::access("/opt/kovant", F_OK) == 0 && ::mount("tmpfs", "/opt/kovant", "tmpfs", 0, "mode=0755") != 0) {
        std::fprintf(stderr, "cannot hide /opt/kovant from the tests: %s\n", std::strerror(errno));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (!isolateSystemLog())
        return 1;
#ifdef QK_WINDOW_TESTS
    // Without a display every window test would be missing, not failed.
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "gtk_init_check failed: no display\n");
        return 1;
    }
#endif
    return RUN_ALL_TESTS();
}
