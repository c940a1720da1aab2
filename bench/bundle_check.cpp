// bundle-check FILE [RUNS]: what the installer's start-up check of its own file costs (headers read,
// every length compared, the bundle section mapped), against the floor of any such check: opening the
// file and asking its size. Then the seal's check (the hash of every byte of the file), against reading
// the same bytes without hashing them. Prints the mean of each in microseconds.
#include "bundle_section.h"
#include "comum/fd.h"
#include "installer_seal.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

template <class F> double meanMicros(int runs, F&& once) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < runs; ++i)
        if (!once())
            std::exit(1);
    std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - start;
    return spent.count() / runs;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "uso: %s ARQUIVO [EXECUÇÕES]\n", argv[0]);
        return 2;
    }
    const char* path = argv[1];
    const int runs = argc > 2 ? std::atoi(argv[2]) : 2000;

    double check = meanMicros(runs, [&] {
        UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
        auto range = localizarBundle(fd.get());
        if (!range.ok()) {
            std::fprintf(stderr, "%s\n", range.error.message.c_str());
            return false;
        }
        void* p = ::mmap(nullptr, range.value.size + 4096, PROT_READ, MAP_PRIVATE, fd.get(),
                         static_cast<off_t>(range.value.offset & ~uint64_t{4095}));
        if (p == MAP_FAILED)
            return false;
        ::munmap(p, range.value.size + 4096);
        return true;
    });
    double floor = meanMicros(runs, [&] {
        UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
        struct stat st {};
        return fd && ::fstat(fd.get(), &st) == 0;
    });
    std::printf("verificação do arquivo + mapeamento do bundle: %8.1f µs\n", check);
    std::printf("referência (open + fstat):                     %8.1f µs\n", floor);

    // The seal reads the whole file: fewer runs, the file in the page cache as after a download.
    const int sealRuns = std::max(3, runs / 200);
    const char* version = argc > 3 ? argv[3] : "";
    double seal = meanMicros(sealRuns, [&] {
        UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
        Error e = verificarSelo(fd.get(), version);
        if (e && e.message.rfind("selo da versão", 0) != 0) { // another version is still a whole read
            std::fprintf(stderr, "%s\n", e.message.c_str());
            return false;
        }
        return true;
    });
    double readOnly = meanMicros(sealRuns, [&] {
        UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
        std::vector<char> block(1 << 20);
        ssize_t n = 0;
        while ((n = ::read(fd.get(), block.data(), block.size())) > 0) {
        }
        return n == 0;
    });
    std::printf("selo (BLAKE2b do arquivo inteiro), %d vezes:    %8.1f µs\n", sealRuns, seal);
    std::printf("referência (só ler o arquivo):                 %8.1f µs\n", readOnly);
    return 0;
}
