// Where the bundle lies in the installer's own file. It is a section that the loader does not map, placed
// after everything that it does, so a file cut short still starts and can say that it is incomplete
// instead of dying in the loader on a segment that is missing.
#pragma once
#include "comum/error.h"

#include <cstdint>
#include <string_view>

// The section's name, as the assembler file of each installer gives it.
inline constexpr std::string_view bundleSectionName = ".quilmar_bundle";

struct FileRange {
    uint64_t offset = 0;
    uint64_t size = 0;
};

// The bundle section of the ELF file `fd`. An error when the file is shorter than its own headers say
// (the section table, every section and every loaded segment must lie inside it), when it is not an ELF
// file of this machine, or when it has no such section.
Result<FileRange> localizarBundle(int fd);
