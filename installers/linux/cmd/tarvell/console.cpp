/*
 * Writes the installer's text to the two standard streams and ends the process. printErr and
 * printOut flush at once, so progress shows while a long step runs. fatalf builds its whole
 * message first and leaves through encerrar, which flushes both streams itself because _exit does
 * not.
 */
#include "console.h"

#include "comum/text.h"
#include "installer_options.h"
#include "quilmar_settings.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

void debugLine(const std::string& message) {
    if (installerOptions().debug)
        std::fprintf(stderr, "[DEBUG] %s\n", message.c_str());
}

void printErr(const std::string& text) {
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}

void printOut(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

std::string supportLine() {
    return formatText("Suporte: %s | %s\n", std::string(settings::supportEmail).c_str(),
                      std::string(settings::supportPhone).c_str());
}

std::string compiledVersion() {
    return trimSpace(settings::compiledVersion);
}

void fatalf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    // One write: a telemetry thread's debug line must not land inside the error message.
    const std::string text = "\nERRO: " + formatTextV(fmt, ap) + "\n" + supportLine();
    va_end(ap);
    // Pending progress goes out first, so that the error appears after it when both streams share
    // a terminal.
    std::fflush(stdout);
    std::fputs(text.c_str(), stderr);
    encerrar(1);
}

void encerrar(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(status);
}
