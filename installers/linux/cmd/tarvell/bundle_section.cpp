/*
 * Finds the bundle by widening what may be read from the file step by step: the ELF header, then
 * the two header tables, then whatever the segments and sections occupy, and last the section
 * names. `needed` keeps the furthest end seen so far and is compared with the file's size before
 * the reads that depend on it. A file cut short is thus reported with both sizes.
 */
#include "bundle_section.h"

#include "comum/fd_io.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <elf.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// offset + size, or nothing when it overflows.
bool endOf(uint64_t offset, uint64_t size, uint64_t& end) {
    return !__builtin_add_overflow(offset, size, &end);
}

Error incomplete(uint64_t needed, uint64_t have) {
    return makeError("o arquivo tem " + std::to_string(have) + " bytes, os cabeçalhos pedem " +
                     std::to_string(needed));
}

} // namespace

Result<FileRange> localizarBundle(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return {{}, errnoError(errno)};
    const auto fileSize = static_cast<uint64_t>(st.st_size);

    Elf64_Ehdr eh{};
    if (fileSize < sizeof eh)
        return {{}, incomplete(sizeof eh, fileSize)};
    if (Error e = readExactlyAt(fd, &eh, sizeof eh, 0))
        return {{}, e};
    // The tables are read straight into arrays of these structs, so the entry sizes must match
    // exactly. The name table's index is bounded here because it later subscripts `sections`.
    if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64 ||
        eh.e_shentsize != sizeof(Elf64_Shdr) || eh.e_phentsize != sizeof(Elf64_Phdr) || eh.e_shnum == 0 ||
        eh.e_shstrndx >= eh.e_shnum)
        return {{}, makeError("cabeçalho ELF inesperado")};

    uint64_t needed = 0;
    uint64_t end = 0;
    // For example, 30 section headers of 64 bytes at offset 10000 end at 11920, so a file of 11000
    // bytes is incomplete.
    if (!endOf(eh.e_shoff, uint64_t{eh.e_shnum} * sizeof(Elf64_Shdr), end))
        return {{}, makeError("tabela de seções inválida")};
    needed = std::max(needed, end);
    if (!endOf(eh.e_phoff, uint64_t{eh.e_phnum} * sizeof(Elf64_Phdr), end))
        return {{}, makeError("tabela de segmentos inválida")};
    needed = std::max(needed, end);
    if (needed > fileSize)
        return {{}, incomplete(needed, fileSize)};

    std::vector<Elf64_Phdr> segments(eh.e_phnum);
    if (Error e = readExactlyAt(fd, segments.data(), segments.size() * sizeof(Elf64_Phdr), eh.e_phoff))
        return {{}, e};
    for (const auto& ph : segments) {
        if (ph.p_type != PT_LOAD)
            continue;
        // The size in the file counts, not the size in memory, which may include zero-filled space
        // that the file does not hold.
        if (!endOf(ph.p_offset, ph.p_filesz, end))
            return {{}, makeError("segmento inválido")};
        needed = std::max(needed, end);
    }

    std::vector<Elf64_Shdr> sections(eh.e_shnum);
    if (Error e = readExactlyAt(fd, sections.data(), sections.size() * sizeof(Elf64_Shdr), eh.e_shoff))
        return {{}, e};
    for (const auto& sh : sections) {
        // Such a section has a size but takes no bytes in the file; counting it could make a
        // complete file look short.
        if (sh.sh_type == SHT_NOBITS)
            continue;
        if (!endOf(sh.sh_offset, sh.sh_size, end))
            return {{}, makeError("seção inválida")};
        needed = std::max(needed, end);
    }
    if (needed > fileSize)
        return {{}, incomplete(needed, fileSize)};

    // Every section lies inside the file now: the names can be read.
    const Elf64_Shdr& names = sections[eh.e_shstrndx];
    std::string nameTable(names.sh_size, '\0');
    if (Error e = readExactlyAt(fd, nameTable.data(), nameTable.size(), names.sh_offset))
        return {{}, e};
    for (const auto& sh : sections) {
        if (sh.sh_name >= nameTable.size() || sh.sh_type == SHT_NOBITS)
            continue;
        // The string's own terminator ends the last name even if the table lacks one.
        if (std::string_view(nameTable.c_str() + sh.sh_name) == bundleSectionName)
            return {{sh.sh_offset, sh.sh_size}, {}};
    }
    return {{}, makeError("seção do bundle ausente")};
}
