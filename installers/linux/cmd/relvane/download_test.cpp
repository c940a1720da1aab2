#include "download.h"

#include "comum/durable_write.h"
#include "comum/files.h"
#include "comum/test_http_server.h"
#include "comum/testing/scratch_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <random>
#include <thread>
#include <unistd.h>

namespace {

std::string bodyOf(size_t n) {
    std::mt19937 gen(42);
    std::string s(n, '\0');
    for (char& c : s)
        c = static_cast<char>(gen() & 0xff);
    return s;
}

struct Report {
    int64_t downloaded, total;
    double speed;
};

class DownloadTest : public ::testing::Test {
  protected:
    void TearDown() override { EXPECT_FALSE(scratch_.remove()); }

    Error download(const std::string& url, const DownloadProgress& extra = {}) {
        return downloadWithProgress(token, url, dest, [&](int64_t d, int64_t t, double s) {
            reports.push_back({d, t, s});
            if (extra)
                extra(d, t, s);
        });
    }

    ScratchDir scratch_{"download-test-"};
    const std::string dir = scratch_.path();
    const std::string dest = dir + "/sub/Quilmar-Kovant-4.6.0-Linux-x86_64.bin";
    CancelToken token;
    std::vector<Report> reports;
};

TEST_F(DownloadTest, WithContentLengthReportsWholeChunksAndRenames) {
    const std::string body = bodyOf(300000);
    TestHttpServer server([&](const TestHttpRequest&, TestHttpConnection& c) {
        c.send(TestHttpServer::response(200, "OK", body));
    });
    ASSERT_FALSE(download(server.url("/4.6.0/x.bin")));
    EXPECT_EQ(readFile(dest).value, body);
    EXPECT_FALSE(pathExists(dest + ".tmp"));
    ASSERT_FALSE(reports.empty());
    // Whole 32768-byte chunks, whatever pieces the connection delivered, then the rest.
    ASSERT_EQ(reports.size(), 10u);
    for (size_t i = 0; i < reports.size(); i++) {
        EXPECT_EQ(reports[i].total, 300000);
        EXPECT_EQ(reports[i].downloaded, std::min<int64_t>(300000, (i + 1) * downloadChunkSize));
        EXPECT_GE(reports[i].speed, 0);
    }
}

TEST_F(DownloadTest, WithoutContentLengthTheTotalIsUnknown) {
    const std::string body = bodyOf(70000);
    TestHttpServer server([&](const TestHttpRequest&, TestHttpConnection& c) {
        c.send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body);
    });
    ASSERT_FALSE(download(server.url("/x.bin")));
    EXPECT_EQ(readFile(dest).value, body);
    ASSERT_FALSE(reports.empty());
    for (const auto& r : reports)
        EXPECT_EQ(r.total, -1);
    EXPECT_EQ(reports.back().downloaded, 70000);
}

TEST_F(DownloadTest, NotFoundCreatesNoFile) {
    TestHttpServer server([&](const TestHttpRequest&, TestHttpConnection& c) {
        c.send(TestHttpServer::response(404, "Not Found", "<html>não</html>"));
    });
    Error err = download(server.url("/4.6.0/x.bin"));
    EXPECT_EQ(err.message, "servidor retornou HTTP 404");
    EXPECT_FALSE(pathExists(dest + ".tmp"));
    EXPECT_FALSE(pathExists(dest));
    EXPECT_TRUE(reports.empty());
}

TEST_F(DownloadTest, ConnectionCutHalfWayLeavesThePartialFile) {
    const std::string body = bodyOf(200000);
    TestHttpServer server([&](const TestHttpRequest&, TestHttpConnection& c) {
        c.send("HTTP/1.1 200 OK\r\nContent-Length: 200000\r\nConnection: close\r\n\r\n" +
               body.substr(0, 100000));
    });
    Error err = download(server.url("/x.bin"));
    EXPECT_TRUE(err);
    EXPECT_FALSE(pathExists(dest));
    EXPECT_EQ(readFile(dest + ".tmp").value, body.substr(0, 100000));
}

TEST_F(DownloadTest, CancelDuringASlowTransferRemovesThePartialFile) {
    std::atomic<size_t> sent{0};
    TestHttpServer server([&](const TestHttpRequest&, TestHttpConnection& c) {
        c.send("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\nConnection: close\r\n\r\n");
        std::string piece(1000, 'x');
        while (sent < 1000000 && c.send(piece)) {
            sent += piece.size();
            if (!c.sleepFor(std::chrono::milliseconds(20)))
                return;
        }
    });
    std::atomic<bool> started{false};
    Error err;
    std::thread worker(
        [&] { err = download(server.url("/x.bin"), [&](int64_t, int64_t, double) { started = true; }); });
    while (!started)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(pathExists(dest + ".tmp"));
    token.cancel();
    worker.join();
    EXPECT_EQ(err.message, "download cancelado");
    EXPECT_LT(sent.load(), 1000000u); // it stopped long before the server's end
    EXPECT_FALSE(pathExists(dest + ".tmp"));
    EXPECT_FALSE(pathExists(dest));
}

TEST_F(DownloadTest, AnEarlierFileIsReplacedOnlyOnceTheDownloadIsComplete) {
    EXPECT_FALSE(makeDirs(dirName(dest), 0755));
    ASSERT_FALSE(writeFile(dest, "versão antiga", 0644));
    ASSERT_FALSE(writeFile(dest + ".tmp", "resto de outra tentativa, mais longo que o novo corpo", 0644));
    const std::string body = bodyOf(100000);
    TestHttpServer server([&](const TestHttpRequest&, TestHttpConnection& c) {
        c.send(TestHttpServer::response(200, "OK", body));
    });
    std::vector<std::string> seenDuring;
    ASSERT_FALSE(download(server.url("/x.bin"),
                          [&](int64_t, int64_t, double) { seenDuring.push_back(readFile(dest).value); }));
    ASSERT_FALSE(seenDuring.empty());
    for (const auto& s : seenDuring)
        EXPECT_EQ(s, "versão antiga");
    EXPECT_EQ(readFile(dest).value, body);
}

// The partial file's place may hold anything its directory's owner put there; nothing is written
// through it, and a body the check refuses never takes the destination's name.
TEST_F(DownloadTest, APlantedLinkIsReplacedAndARefusedBodyRemoved) {
    EXPECT_FALSE(makeDirs(dirName(dest), 0755));
    const std::string target = dir + "/shadow";
    ASSERT_FALSE(writeFile(target, "root:hash", 0600));
    ASSERT_EQ(::symlink(target.c_str(), (dest + ".tmp").c_str()), 0);
    const std::string body = bodyOf(50000);
    TestHttpServer server([&](const TestHttpRequest&, TestHttpConnection& c) {
        c.send(TestHttpServer::response(200, "OK", body));
    });
    std::string checked;
    Error err = downloadWithProgress(token, server.url("/x.bin"), dest, {}, [&](int partial) {
        // The descriptor that wrote the body: its bytes, read from the start.
        checked.resize(body.size() + 1);
        checked.resize(
            static_cast<size_t>(std::max<ssize_t>(0, ::pread(partial, checked.data(), checked.size(), 0))));
        return makeError("assinatura inválida");
    });
    EXPECT_EQ(err.message, "assinatura inválida");
    EXPECT_EQ(checked, body);
    EXPECT_EQ(readFile(target).value, "root:hash");
    EXPECT_FALSE(pathExistsNoFollow(dest + ".tmp"));
    EXPECT_FALSE(pathExistsNoFollow(dest));

    ASSERT_FALSE(downloadWithProgress(token, server.url("/x.bin"), dest, {}, [](int) { return Error{}; }));
    EXPECT_EQ(readFile(dest).value, body);
}

TEST_F(DownloadTest, FollowsARedirectToAnotherPath) {
    const std::string body = bodyOf(50000);
    TestHttpServer server([&](const TestHttpRequest& r, TestHttpConnection& c) {
        if (r.target == "/4.6.0/x.bin")
            c.send(TestHttpServer::response(302, "Found", "movido", {"Location: /espelho/x.bin"}));
        else if (r.target == "/espelho/x.bin")
            c.send(TestHttpServer::response(200, "OK", body));
        else
            c.send(TestHttpServer::response(404, "Not Found", ""));
    });
    ASSERT_FALSE(download(server.url("/4.6.0/x.bin")));
    EXPECT_EQ(readFile(dest).value, body);
    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(server.requests()[1].target, "/espelho/x.bin");
}

TEST_F(DownloadTest, UnreachableServerIsAnError) {
    Error err = download("http://127.0.0.1:1/x.bin");
    EXPECT_TRUE(err);
    EXPECT_FALSE(pathExists(dest + ".tmp"));
}

} // namespace
