// The installer's console: progress on standard output, warnings, errors and debug lines on
// standard error.
#pragma once
#include <string>

// "[DEBUG] " + message, only with the option debug.
void debugLine(const std::string& message);
// "  Aviso: " lines and other text for standard error.
void printErr(const std::string& text);
void printOut(const std::string& text);

// Ends the process after flushing the console. Background tasks (telemetry posts, the autostart
// reader) may still be running: skipping the C++ and library clean-up keeps them from racing it.
[[noreturn]] void encerrar(int status);

// "\nERRO: " + message, the support line, exit status 1.
[[noreturn]] void fatalf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

std::string supportLine();     // "Suporte: e-mail | telefone\n"
std::string compiledVersion(); // trimmed
