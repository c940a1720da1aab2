/*
 * Tries each candidate shared object in turn, fills a table of function pointers from it and
 * initialises it before handing the table out. A candidate that cannot be opened, lacks a symbol
 * or fails to initialise is passed over and its reason added to one text. That text ends up in the
 * returned table's `missing` when no candidate works. The process-wide accessor keeps its first
 * result, a failure included, so a later call does not search again.
 */
#include "comum/curl_library.h"

#include <dlfcn.h>

namespace {

// On failure `out` keeps its old value, and `missing` is written only while empty, so it names the
// first absent symbol.
template <class F> bool resolve(void* handle, const char* name, F& out, std::string& missing) {
    void* sym = dlsym(handle, name);
    if (sym == nullptr) {
        if (missing.empty())
            missing = std::string("símbolo ") + name + " ausente";
        return false;
    }
    out = reinterpret_cast<F>(sym);
    return true;
}

bool resolveAll(void* h, CurlLibrary& lib, std::string& missing) {
    bool ok = true;
    // `&=` does not short-circuit: the remaining lookups still run after a failure, and one
    // failure leaves `ok` false.
    ok &= resolve(h, "curl_global_init", lib.global_init, missing);
    ok &= resolve(h, "curl_easy_init", lib.easy_init, missing);
    ok &= resolve(h, "curl_easy_setopt", lib.easy_setopt, missing);
    ok &= resolve(h, "curl_easy_getinfo", lib.easy_getinfo, missing);
    ok &= resolve(h, "curl_easy_cleanup", lib.easy_cleanup, missing);
    ok &= resolve(h, "curl_easy_perform", lib.easy_perform, missing);
    ok &= resolve(h, "curl_easy_strerror", lib.easy_strerror, missing);
    ok &= resolve(h, "curl_slist_append", lib.slist_append, missing);
    ok &= resolve(h, "curl_slist_free_all", lib.slist_free_all, missing);
    ok &= resolve(h, "curl_multi_init", lib.multi_init, missing);
    ok &= resolve(h, "curl_multi_add_handle", lib.multi_add_handle, missing);
    ok &= resolve(h, "curl_multi_remove_handle", lib.multi_remove_handle, missing);
    ok &= resolve(h, "curl_multi_perform", lib.multi_perform, missing);
    ok &= resolve(h, "curl_multi_wait", lib.multi_wait, missing);
    ok &= resolve(h, "curl_multi_info_read", lib.multi_info_read, missing);
    ok &= resolve(h, "curl_multi_cleanup", lib.multi_cleanup, missing);
    ok &= resolve(h, "curl_multi_strerror", lib.multi_strerror, missing);
    return ok;
}

} // namespace

const std::vector<std::string>& defaultCurlLibraryNames() {
    static const std::vector<std::string> names{"libcurl.so.4", "libcurl-gnutls.so.4"};
    return names;
}

CurlLibrary loadCurlLibrary(const std::vector<std::string>& names) {
    std::string why;
    for (const auto& name : names) {
        // RTLD_NOW makes a library with unresolved functions fail here, where the next name can
        // still be tried, and not at a later call.
        void* h = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (h == nullptr) {
            const char* err = dlerror();
            why += (why.empty() ? "" : "; ") + std::string(err ? err : name);
            continue;
        }
        // A fresh table for each candidate, so no pointer into a library closed by dlclose is
        // carried over.
        CurlLibrary lib;
        std::string missing;
        if (!resolveAll(h, lib, missing)) {
            why += (why.empty() ? "" : "; ") + name + ": " + missing;
            dlclose(h);
            continue;
        }
        if (CURLcode rc = lib.global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
            why += (why.empty() ? "" : "; ") + name + ": curl_global_init falhou (" +
                   std::to_string(static_cast<int>(rc)) + ")";
            dlclose(h);
            continue;
        }
        // From here the handle stays open, because the pointers in `lib` are valid only while the
        // library is loaded.
        lib.handle = h;
        return lib;
    }
    CurlLibrary none;
    none.missing = "libcurl não encontrada: " + (why.empty() ? std::string("nenhum nome a tentar") : why);
    return none;
}

const CurlLibrary& curlLibrary() {
    static const CurlLibrary lib = loadCurlLibrary(defaultCurlLibraryNames());
    return lib;
}
