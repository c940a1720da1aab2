#include "bundle_data.h"

#include "bundle_section.h"
#include "comum/fd.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

struct MappedBundle {
    std::span<const unsigned char> bytes;
    Error error;
};

MappedBundle mapFromOwnFile() {
    UniqueFd self(::open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
    if (!self)
        return {{}, makeError("open /proc/self/exe: " + errnoText(errno))};
    auto range = localizarBundle(self.get());
    if (!range.ok())
        return {{}, range.error};
    if (range.value.size == 0)
        return {};
    // mmap takes a page-aligned offset: map from the page that holds the first byte. The mapping stays
    // for the life of the process, as the bundle did when it was part of the loaded image.
    const auto page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
    const uint64_t start = range.value.offset & ~(page - 1);
    const uint64_t skip = range.value.offset - start;
    void* p = ::mmap(nullptr, skip + range.value.size, PROT_READ, MAP_PRIVATE, self.get(),
                     static_cast<off_t>(start));
    if (p == MAP_FAILED)
        return {{}, makeError("mmap: " + errnoText(errno))};
    return {{static_cast<const unsigned char*>(p) + skip, static_cast<std::size_t>(range.value.size)}, {}};
}

const MappedBundle& mappedBundle() {
    static const MappedBundle bundle = mapFromOwnFile();
    return bundle;
}

} // namespace

Error verificarArquivoInstalador() {
    return mappedBundle().error;
}

std::span<const unsigned char> bundleBytes() {
    return mappedBundle().bytes;
}
