// libcurl's entry points, found at run time with dlopen so that a program starts where libcurl is
// missing. The types come from <curl/curl.h>; nothing links against the library.
#pragma once
#include <curl/curl.h>

#include <string>
#include <vector>

struct CurlLibrary {
    std::string missing; // why the library is unusable; empty when it loaded
    void* handle = nullptr;

    CURLcode (*global_init)(long) = nullptr;
    CURL* (*easy_init)() = nullptr;
    CURLcode (*easy_setopt)(CURL*, CURLoption, ...) = nullptr;
    CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...) = nullptr;
    void (*easy_cleanup)(CURL*) = nullptr;
    CURLcode (*easy_perform)(CURL*) = nullptr;
    const char* (*easy_strerror)(CURLcode) = nullptr;
    curl_slist* (*slist_append)(curl_slist*, const char*) = nullptr;
    void (*slist_free_all)(curl_slist*) = nullptr;
    CURLM* (*multi_init)() = nullptr;
    CURLMcode (*multi_add_handle)(CURLM*, CURL*) = nullptr;
    CURLMcode (*multi_remove_handle)(CURLM*, CURL*) = nullptr;
    CURLMcode (*multi_perform)(CURLM*, int*) = nullptr;
    CURLMcode (*multi_wait)(CURLM*, curl_waitfd*, unsigned int, int, int*) = nullptr;
    CURLMsg* (*multi_info_read)(CURLM*, int*) = nullptr;
    CURLMcode (*multi_cleanup)(CURLM*) = nullptr;
    const char* (*multi_strerror)(CURLMcode) = nullptr;

    bool ok() const { return missing.empty(); }
};

// The names tried, in order: the OpenSSL flavour, then the GnuTLS one.
const std::vector<std::string>& defaultCurlLibraryNames();

// Opens the first of `names` that loads and has every entry point, and initialises it
// (curl_global_init). The library stays loaded for the life of the process.
CurlLibrary loadCurlLibrary(const std::vector<std::string>& names);

// The process's library, loaded on first use from the default names (thread-safe, once).
const CurlLibrary& curlLibrary();
