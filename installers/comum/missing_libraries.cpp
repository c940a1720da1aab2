#include "comum/missing_libraries.h"

#include "comum/process.h"
#include "comum/text.h"

namespace {

// The interpreter that every shipped program requests (see tests/e2e/test_portability.py).
constexpr std::string_view dynamicLoader = "/lib64/ld-linux-x86-64.so.2";

} // namespace

std::vector<std::string> notFoundInLoaderListing(std::string_view listing) {
    static constexpr std::string_view notFound = " => not found";
    std::vector<std::string> names;
    for (const auto& line : splitString(listing, "\n")) {
        std::string name = trimSpace(line);
        if (name.size() <= notFound.size() ||
            name.compare(name.size() - notFound.size(), notFound.size(), notFound) != 0)
            continue;
        name.resize(name.size() - notFound.size());
        names.push_back(trimSpace(name));
    }
    return names;
}

std::vector<std::string> missingLibraries(const std::string& program) {
    ProcessSpec procSpec;
    // The loader run directly, not the program itself with LD_TRACE_LOADED_OBJECTS (what ldd does): a
    // file that is not ELF, such as a script put in its place, is then refused instead of being run.
    // Its "--list" option stops at the first missing library; the variable lists them all.
    procSpec.argv = {std::string(dynamicLoader), program};
    procSpec.env = currentEnvironment();
    procSpec.env->push_back("LD_TRACE_LOADED_OBJECTS=1");
    procSpec.in = Stream::Null;
    procSpec.out = Stream::Capture;
    procSpec.err = Stream::Null;
    ProcessResult r = runProcess(procSpec);
    if (!r.started())
        return {};
    return notFoundInLoaderListing(r.out);
}
