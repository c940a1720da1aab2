/*
 * Fills the two inventory records from small text files whose paths the caller passes, and asks
 * the kernel itself for the processor count. Every file is read on its own, so one that cannot be
 * read leaves its fields at their defaults and the rest are still filled. Neither collector
 * reports an error.
 */
#include "comum/system_inventory.h"

#include "comum/files.h"
#include "comum/text.h"

#include <charconv>
#include <sched.h>
#include <sstream>
#include <unistd.h>

namespace {

// Each end is stripped on its own, so the quotes need not be balanced.
std::string trimQuotes(std::string_view v) {
    while (!v.empty() && v.front() == '"')
        v.remove_prefix(1);
    while (!v.empty() && v.back() == '"')
        v.remove_suffix(1);
    return std::string(v);
}

int logicalProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // The affinity mask counts the processors this process may run on, which can be fewer than
    // those online. The call fails when the kernel's mask is larger than cpu_set_t; the online
    // count then stands in.
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return CPU_COUNT(&set);
    long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<int>(n) : 1;
}

// A decimal integer, optionally signed; anything else (overflow included) counts as 0.
std::int64_t parseDecimal(std::string_view s) {
    // from_chars accepts a leading minus but not a plus.
    if (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    std::int64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // A number with text after it, such as "12kB", also gives 0.
    if (ec != std::errc{} || end != s.data() + s.size())
        return 0;
    return v;
}

} // namespace

infoSistema coletarInfoSistema(std::string_view nameKey, const InventoryFiles& files) {
    infoSistema info;
    info.Arch = "amd64";
    if (auto osRelease = readFile(files.osRelease); osRelease.ok()) {
        for (const auto& line : splitString(osRelease.value, "\n")) {
            auto kv = splitStringN(line, "=", 2);
            if (kv.size() != 2)
                continue;
            // There is no break, so a later line with the same key overwrites the earlier one.
            if (kv[0] == nameKey)
                info.Nome = trimQuotes(kv[1]);
            else if (kv[0] == "VERSION_ID")
                info.Versao = trimQuotes(kv[1]);
        }
    }
    if (auto kernel = readFile(files.kernelRelease); kernel.ok())
        info.Kernel = trimSpace(kernel.value);
    return info;
}

infoHardware coletarInfoHardware(const InventoryFiles& files) {
    infoHardware info;
    info.NucleosCPU = logicalProcessors();
    if (auto cpu = readFile(files.cpuInfo); cpu.ok()) {
        for (const auto& line : splitString(cpu.value, "\n")) {
            if (!line.starts_with("model name"))
                continue;
            // A "model name" line without ": " is passed over and the search goes on.
            size_t sep = line.find(": ");
            if (sep == std::string::npos)
                continue;
            info.ModeloCPU = trimSpace(std::string_view(line).substr(sep + 2));
            break;
        }
    }
    if (auto mem = readFile(files.memInfo); mem.ok()) {
        for (const auto& line : splitString(mem.value, "\n")) {
            if (!line.starts_with("MemTotal:"))
                continue;
            std::istringstream fields(line);
            std::string label, kib;
            // 16318480 kB / 1024 gives 15936, the remainder dropped. With fewer than two fields
            // the optional stays empty.
            if (fields >> label >> kib)
                info.MemoriaMB = parseDecimal(kib) / 1024;
            // Only the first "MemTotal:" line counts, even an unusable one.
            break;
        }
    }
    return info;
}
