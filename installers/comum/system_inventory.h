// The small inventory of the machine that goes with every telemetry event.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// An empty text is a value that was not found.
struct infoSistema {
    std::string Nome;
    std::string Versao;
    std::string Kernel;
    std::string Arch;
};

struct infoHardware {
    std::string ModeloCPU;
    int NucleosCPU = 0;
    std::optional<std::int64_t> MemoriaMB; // none without a usable "MemTotal:" line
};

// Where the inventory is read; tests point these at fixtures.
struct InventoryFiles {
    std::string osRelease = "/etc/os-release";
    std::string kernelRelease = "/proc/sys/kernel/osrelease";
    std::string cpuInfo = "/proc/cpuinfo";
    std::string memInfo = "/proc/meminfo";
};

// The os-release key that names the system: the installer reports "ID" (ubuntu), the assistant
// "NAME" (Ubuntu).
inline constexpr std::string_view osReleaseKeyInstalador = "ID";
inline constexpr std::string_view osReleaseKeyAssistente = "NAME";

infoSistema coletarInfoSistema(std::string_view nameKey, const InventoryFiles& files = {});
infoHardware coletarInfoHardware(const InventoryFiles& files = {});
