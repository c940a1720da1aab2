// bundle-check FILE [RUNS] [VERSION]: what the installer's start-up check of its own file costs (headers
// read, every length compared, the bundle section mapped), against the floor of any such check: opening
// the file and asking its size. Then the seal's check (XXH3-128 of every byte of the file), against the
// BLAKE2b-256 that the seal used before and against reading the same bytes without hashing them. Prints
// the mean of each in microseconds. A FILE that is only sealed (a sample of another size) skips the
// first part.
#include "bundle_section.h"
#include "comum/fd.h"
#include "installer_seal.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <sodium.h>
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

    bool hasBundle = true;
    {
        UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
        if (auto range = localizarBundle(fd.get()); !range.ok()) {
            std::printf("sem bundle (%s): só o selo\n", range.error.message.c_str());
            hasBundle = false;
        }
    }
    double check = !hasBundle ? 0 : meanMicros(runs, [&] {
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
    if (hasBundle) {
        std::printf("verificação do arquivo + mapeamento do bundle: %8.1f µs\n", check);
        std::printf("referência (open + fstat):                     %8.1f µs\n", floor);
    }

    // The seal reads the whole file: fewer runs, the file in the page cache as after a download.
    const int sealRuns = std::max(3, runs / 200);
    if (::sodium_init() < 0)
        return 1;
    const char* version = argc > 3 ? argv[3] : "";
    auto seal = [&] {
        UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
        Error e = verificarSelo(fd.get(), version);
        if (e && e.message.rfind("selo da versão", 0) != 0) { // another version is still a whole read
            std::fprintf(stderr, "%s\n", e.message.c_str());
            return false;
        }
        return true;
    };
    // Each file read the same way as the seal reads it, so that only the hash differs.
    auto eachBlock = [&](auto&& use) {
        UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
        std::vector<unsigned char> block(4 << 20);
        ssize_t n = 0;
        while ((n = ::read(fd.get(), block.data(), block.size())) > 0)
            use(block.data(), static_cast<std::size_t>(n));
        return n == 0;
    };
    auto blake = [&] {
        crypto_generichash_state state;
        crypto_generichash_init(&state, nullptr, 0, 32);
        bool ok = eachBlock(
            [&](const unsigned char* p, std::size_t n) { crypto_generichash_update(&state, p, n); });
        unsigned char out[32];
        crypto_generichash_final(&state, out, sizeof out);
        return ok;
    };
    auto readOnly = [&] { return eachBlock([](const unsigned char*, std::size_t) {}); };
    // In turn, one of each per round, so that a busy moment of the machine falls on all three; the
    // fastest round of each is the least disturbed.
    struct Row {
        const char* label;
        std::function<bool()> once;
        double total = 0;
        double best = 1e300;
    } rows[] = {
        {"selo (XXH3-128 do arquivo inteiro)", seal},
        {"antes (BLAKE2b-256 dos mesmos bytes)", blake},
        {"referência (só ler o arquivo)", readOnly},
    };
    for (int i = 0; i < sealRuns; ++i)
        for (auto& r : rows) {
            double t = meanMicros(1, r.once);
            r.total += t;
            r.best = std::min(r.best, t);
        }
    std::printf("%d rodadas alternadas:                    média        melhor\n", sealRuns);
    for (const auto& r : rows)
        std::printf("  %-38s %9.1f µs %9.1f µs\n", r.label, r.total / sealRuns, r.best);
    return 0;
}
