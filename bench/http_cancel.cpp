// http-cancel-bench [RUNS]: how long a cancelled download takes to stop while its read waits for data
// that never comes. Ours (httpStream's polling transfer loop) beside the reference, libcurl's own
// easy_perform with a progress callback that aborts once the token is set.
#include "comum/curl_library.h"
#include "comum/http.h"
#include "comum/test_http_server.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Runs `transfer` (which returns once cancelled), cancels it a random moment after its answer began,
// and returns the milliseconds from the cancel to the return.
double measure(const std::function<void(CancelToken&, std::atomic<bool>&)>& transfer, std::mt19937& rng) {
    CancelToken cancel;
    std::atomic<bool> started{false};
    Clock::time_point cancelledAt;
    std::thread t([&] {
        while (!started.load())
            std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<>(0, 300)(rng)));
        cancelledAt = Clock::now();
        cancel.cancel();
    });
    transfer(cancel, started);
    auto end = Clock::now();
    t.join();
    return std::chrono::duration<double, std::milli>(end - cancelledAt).count();
}

void report(const char* name, std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    std::printf("%-44s mediana %7.1f ms   máximo %7.1f ms\n", name, ms[ms.size() / 2], ms.back());
}

struct ProgressState {
    CancelToken* cancel;
};

int onProgress(void* p, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<ProgressState*>(p)->cancel->isCancelled() ? 1 : 0;
}

size_t discard(char*, size_t size, size_t n, void* started) {
    static_cast<std::atomic<bool>*>(started)->store(true);
    return size * n;
}

} // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::atoi(argv[1]) : 20;
    // Headers and one byte, then silence until the server stops.
    TestHttpServer server([](const TestHttpRequest&, TestHttpConnection& c) {
        c.send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nx");
        c.waitUntilStopped();
    });
    const CurlLibrary& lib = curlLibrary();
    if (!lib.ok()) {
        std::fprintf(stderr, "%s\n", lib.missing.c_str());
        return 1;
    }
    std::mt19937 rng(42);
    std::vector<double> ours, reference;
    for (int i = 0; i < runs; ++i) {
        ours.push_back(measure(
            [&](CancelToken& cancel, std::atomic<bool>& started) {
                // Cancelled on purpose: only the time it takes to stop counts.
                (void)httpStream({.url = server.url()}, cancel,
                                 {[&](const HttpResponseHead&) {
                                      started = true;
                                      return Error{};
                                  },
                                  nullptr});
            },
            rng));
        reference.push_back(measure(
            [&](CancelToken& cancel, std::atomic<bool>& started) {
                CURL* h = lib.easy_init();
                ProgressState st{&cancel};
                std::string url = server.url();
                lib.easy_setopt(h, CURLOPT_URL, url.c_str());
                lib.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
                lib.easy_setopt(h, CURLOPT_WRITEFUNCTION, &discard);
                lib.easy_setopt(h, CURLOPT_WRITEDATA, &started);
                lib.easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
                lib.easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &onProgress);
                lib.easy_setopt(h, CURLOPT_XFERINFODATA, &st);
                lib.easy_perform(h);
                lib.easy_cleanup(h);
            },
            rng));
    }
    std::printf("cancelamento com a leitura parada (%d execuções)\n", runs);
    report("httpStream (laço multi, espera de 50 ms)", ours);
    report("referência: easy_perform + XFERINFOFUNCTION", reference);
    return 0;
}
