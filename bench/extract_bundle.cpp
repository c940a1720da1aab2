// extract-bundle [--nova-arvore [--sem-verificacao]] BUNDLE TARGET: unpacks a bundle file with the
// installer's own extraction code, for bench/extract.sh and bench/install.sh to time against zstd and tar.
// With --nova-arvore, as the installer installs: a new tree beside TARGET, made ready, checked, synced and
// switched in; --sem-verificacao leaves out the check (the runtime started), to time the staging alone.
#include "bundle.h"
#include "comum/fd.h"
#include "staged_install.h"

#include <cstdio>
#include <fcntl.h>
#include <string_view>
#include <sys/mman.h>
#include <sys/stat.h>

int main(int argc, char** argv) {
    const char* program = argv[0];
    auto option = [&](std::string_view name) {
        if (argc < 2 || std::string_view(argv[1]) != name)
            return false;
        --argc;
        ++argv;
        return true;
    };
    const bool staged = option("--nova-arvore");
    const bool unchecked = staged && option("--sem-verificacao");
    if (argc != 3) {
        std::fprintf(stderr, "uso: %s [--nova-arvore [--sem-verificacao]] BUNDLE DESTINO\n", program);
        return 2;
    }
    UniqueFd fd(::open(argv[1], O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    // Mapped like the installer's own bundle, which it maps from its own file.
    void* p = st.st_size > 0
                  ? ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd.get(), 0)
                  : nullptr;
    if (p == MAP_FAILED) {
        std::perror("mmap");
        return 1;
    }
    std::span<const unsigned char> bytes(static_cast<const unsigned char*>(p),
                                         static_cast<size_t>(st.st_size));
    const VerificacaoArvore check =
        unchecked ? VerificacaoArvore([](const std::string&) { return Error{}; }) : verificarArvoreNova;
    Error e = staged ? instalarArvoreDe(bytes, argv[2], InputPages::Release, check).error
                     : extrairBundleDe(bytes, argv[2], InputPages::Release);
    if (p)
        ::munmap(p, static_cast<size_t>(st.st_size));
    if (e) {
        std::fprintf(stderr, "%s\n", e.message.c_str());
        return 1;
    }
    return 0;
}
