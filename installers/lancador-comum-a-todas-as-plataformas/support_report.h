// The support report: one text file in the user's home that the help desk asks for, with what it needs
// to tell what went wrong (the installation, the system, the logs, the preferences, the policy, the
// proxy, the libraries, the hosts line, free space, the smart-card service). It holds no secrets:
// proxy addresses lose their credentials, and of the home only ~/.kovant is read.
#pragma once
#include "comum/error.h"

#include <cstddef>
#include <ctime>
#include <string>

inline constexpr const char* supportReportName = "relatorio-kovant.txt";
// Of each log, the end: the latest lines are the ones that matter.
inline constexpr std::size_t supportReportLogTail = 256 * 1024;

// Where the report looks; tests point it at a scratch tree.
struct SupportReportSources {
    std::string home;
    std::string appDir;
    std::string osRelease = "/etc/os-release";
    std::string hosts = "/etc/hosts";
    std::string p11kitModuleDirs = "/usr/share/p11-kit/modules:/etc/pkcs11/modules";
    std::string proc = "/proc";
    std::time_t now = 0;
};

std::string buildSupportReport(const SupportReportSources& sources);
// Builds the report and writes it to home/relatorio-kovant.txt (mode 0600: it holds the logs);
// returns the path.
Result<std::string> writeSupportReport(const SupportReportSources& sources);
