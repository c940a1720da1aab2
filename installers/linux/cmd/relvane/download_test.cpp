/*
 * Downloads from local HTTP servers and checks what is left on disk, what was reported and how
 * many requests were made. The fixture gives each test its own scratch directory, destination,
 * cancel token and report list; a body is written under the destination's name plus ".tmp" and
 * renamed at the end. Its policy removes the waits between tries, and tests that need another
 * limit change a copy. The ResumeDecisions tables need no server: they cover where a request
 * starts and what a response means. RangeServer then exercises those decisions in whole transfers.
 */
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

using namespace std::chrono_literals;

namespace {

// The fixed seed makes equal calls return equal bytes, so a test can call it again for the
// expected content. One draw is made per byte, which makes a shorter body a prefix of a longer
// one. Noise also exposes a chunk that is lost, repeated or misplaced, as a constant fill would
// not.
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

// The members build on each other in declaration order: dir needs scratch_ and dest needs dir. The
// "sub" folder of dest is not created here, so a plain download has to make it.
class DownloadTest : public ::testing::Test {
  protected:
    // An Error converts to true when something failed, so EXPECT_FALSE or ASSERT_FALSE around such
    // a call means that it succeeded.
    void TearDown() override { EXPECT_FALSE(scratch_.remove()); }

    // Records each progress call before passing it on to `extra`, which may be empty. No body
    // check is given, so a complete body is accepted as it is.
    Error download(const std::string& url, const DownloadProgress& extra = {}) {
        return downloadWithProgress(
            token, url, dest,
            [&](int64_t d, int64_t t, double s) {
                reports.push_back({d, t, s});
                if (extra)
                    extra(d, t, s);
            },
            {}, quickTries);
    }

    // The usual tries, without their waits (a busy server's included).
    const DownloadPolicy quickTries{.retryWaits = {0ms, 0ms, 0ms},
                                    .retryAfterCap = 0ms,
                                    .stallLimit = downloadStallLimit,
                                    .capWithoutLength = downloadCapWithoutLength};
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
    // 300000 bytes are nine chunks of 32768, 294912 in all, and a rest of 5088. At i = 9 ten
    // chunks would be 327680, so min() brings the expected count down to 300000.
    for (size_t i = 0; i < reports.size(); i++) {
        EXPECT_EQ(reports[i].total, 300000);
        EXPECT_EQ(reports[i].downloaded, std::min<int64_t>(300000, (i + 1) * downloadChunkSize));
        EXPECT_GE(reports[i].speed, 0);
    }
}

TEST_F(DownloadTest, WithoutContentLengthTheTotalIsUnknown) {
    const std::string body = bodyOf(70000);
    TestHttpServer server([&](const TestHttpRequest&, TestHttpConnection& c) {
        // With no Content-Length the close of the connection marks the end of the body, so this
        // one counts as complete.
        c.send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body);
    });
    ASSERT_FALSE(download(server.url("/x.bin")));
    EXPECT_EQ(readFile(dest).value, body);
    ASSERT_FALSE(reports.empty());
    for (const auto& r : reports)
        EXPECT_EQ(r.total, -1);
    EXPECT_EQ(reports.back().downloaded, 70000);
}

// The status is judged before anything is stored: the error page reaches neither the partial file
// nor the progress reports.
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
        // The header promises twice what is sent, so the close arrives as a failure and not as the
        // end of the body.
        c.send("HTTP/1.1 200 OK\r\nContent-Length: 200000\r\nConnection: close\r\n\r\n" +
               body.substr(0, 100000));
    });
    Error err = download(server.url("/x.bin"));
    EXPECT_TRUE(err);
    EXPECT_FALSE(pathExists(dest));
    // The answers carry no validator, so each try starts from byte zero. A single half in the file
    // shows that a new try replaces the earlier bytes instead of appending to them.
    EXPECT_EQ(readFile(dest + ".tmp").value, body.substr(0, 100000));
}

// The test thread cancels while a worker downloads. `err` is a plain variable: the worker writes
// it, and it is read only after join().
TEST_F(DownloadTest, CancelDuringASlowTransferRemovesThePartialFile) {
    std::atomic<size_t> sent{0};
    TestHttpServer server([&](const TestHttpRequest&, TestHttpConnection& c) {
        c.send("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\nConnection: close\r\n\r\n");
        std::string piece(1000, 'x');
        // At 1000 bytes every 20 ms the whole body would take about 20 seconds, which leaves time
        // to cancel. The first report needs a chunk of 32768 bytes, so it comes after 33 pieces.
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
    // Without a resume record beside it this leftover cannot be continued; the final comparison
    // would fail if any of it stayed.
    ASSERT_FALSE(writeFile(dest + ".tmp", "resto de outra tentativa, mais longo que o novo corpo", 0644));
    const std::string body = bodyOf(100000);
    TestHttpServer server([&](const TestHttpRequest&, TestHttpConnection& c) {
        c.send(TestHttpServer::response(200, "OK", body));
    });
    std::vector<std::string> seenDuring;
    // Reads the destination at each report, the one for the last bytes included. The rename has to
    // come after that report, or the new body would be seen here.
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
    // The link stands exactly where the partial file goes. Opening that name for writing in the
    // ordinary way would follow it and overwrite `target`.
    ASSERT_EQ(::symlink(target.c_str(), (dest + ".tmp").c_str()), 0);
    const std::string body = bodyOf(50000);
    TestHttpServer server([&](const TestHttpRequest&, TestHttpConnection& c) {
        c.send(TestHttpServer::response(200, "OK", body));
    });
    std::string checked;
    Error err = downloadWithProgress(token, server.url("/x.bin"), dest, {}, [&](int partial) {
        // The descriptor that wrote the body: its bytes, read from the start.
        checked.resize(body.size() + 1);
        // The buffer holds one byte more than the body, so a longer file shows as a mismatch
        // instead of being cut to the expected size. pread() takes its own offset and leaves the
        // descriptor's position alone; its -1 on failure becomes an empty string.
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

// A folder on the way that is a link (a user's Downloads leading to a folder of root's, open to everyone):
// nothing there is removed, created or renamed, and the download fails before any body is written.
TEST_F(DownloadTest, ALinkedFolderOnTheWayIsRefused) {
    const std::string target = dir + "/aberto";
    ASSERT_FALSE(makeDirs(target, 0777));
    // Where dest + ".tmp" would lead through the link. This file and the record beside it exist
    // beforehand, so that a removal or an overwrite would show.
    const std::string kept = target + "/" + baseName(dest) + ".tmp";
    ASSERT_FALSE(writeFile(kept, "de root", 0666));
    ASSERT_FALSE(writeFile(kept + ".retomada", "url=x\nvalidador=\"a\"\ntamanho=9\n", 0666));
    // The folder of dest becomes the link while the last component stays ordinary, so looking at
    // that component alone would not notice it.
    ASSERT_EQ(::symlink(target.c_str(), dirName(dest).c_str()), 0);
    TestHttpServer server([&](const TestHttpRequest&, TestHttpConnection& c) {
        c.send(TestHttpServer::response(200, "OK", bodyOf(50000)));
    });
    Error err = downloadWithProgress(
        token, server.url("/x.bin"), dest, {}, [](int) { return Error{}; }, quickTries);
    EXPECT_NE(err.message.find("link simbólico"), std::string::npos) << err.message;
    EXPECT_EQ(readFile(kept).value, "de root");
    EXPECT_EQ(listDirectory(target).value,
              (std::vector<std::string>{baseName(kept), baseName(kept) + ".retomada"}));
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

TEST_F(DownloadTest, UnreachableServerIsAnErrorAfterTheTries) {
    // Expects nothing to listen on port 1 of the loopback address, so the tries fail on
    // connecting. No response arrives, and therefore no partial file is created.
    Error err = downloadWithProgress(token, "http://127.0.0.1:1/x.bin", dest, {}, {}, quickTries);
    EXPECT_TRUE(err);
    EXPECT_FALSE(pathExists(dest + ".tmp"));
}

// A busy server that says when to come back is asked again; one that does not say, or another refusal, is
// not.
TEST_F(DownloadTest, OnlyABusyServerWithRetryAfterIsAskedAgain) {
    const std::string body = bodyOf(40000);
    // `requests` is what the server should see: 2 when the first answer leads to another try, 1
    // when it ends the download. The policy caps the wait at zero, so "Retry-After: 120" does not
    // cost two minutes.
    struct Case {
        const char* name;
        std::string first;
        size_t requests;
        bool ok;
    } cases[] = {
        {"503 with Retry-After",
         TestHttpServer::response(503, "Service Unavailable", "", {"Retry-After: 120"}), 2, true},
        {"429 with Retry-After", TestHttpServer::response(429, "Too Many Requests", "", {"Retry-After: 5"}),
         2, true},
        {"503 without Retry-After", TestHttpServer::response(503, "Service Unavailable", ""), 1, false},
        {"404 with Retry-After", TestHttpServer::response(404, "Not Found", "", {"Retry-After: 5"}), 1,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // `n` lives inside the handler and starts at 0 with each case's server: the first request
        // gets the refusal, later ones the file.
        TestHttpServer server([&, n = 0](const TestHttpRequest&, TestHttpConnection& conn) mutable {
            conn.send(n++ == 0 ? c.first : TestHttpServer::response(200, "OK", body));
        });
        Error err = download(server.url("/4.6.0/x.bin"));
        EXPECT_EQ(!err, c.ok) << err.message;
        EXPECT_EQ(server.requests().size(), c.requests);
        if (c.ok) {
            EXPECT_EQ(readFile(dest).value, body);
        }
        (void)::unlink(dest.c_str());
    }
}

// Resuming needs a record for the same address, a validator, and a partial file that is neither
// empty nor as long as the whole. If one of these fails, the offset is 0 and no extra headers are
// sent. An unknown total sets no upper bound.
TEST(ResumeDecisions, WhereTheNextRequestStarts) {
    const std::string url = "https://d/4.6.0/x.bin";
    const ResumeRecord tagged{.url = url, .validator = "\"abc\"", .total = 1000};
    struct Case {
        const char* name;
        std::optional<ResumeRecord> record;
        int64_t partialSize;
        int64_t offset;
    } cases[] = {
        {"no record", std::nullopt, 400, 0},
        {"no partial file", tagged, -1, 0},
        {"empty partial file", tagged, 0, 0},
        {"record for this address", tagged, 400, 400},
        {"record for another address (another version)",
         ResumeRecord{"https://d/4.7.0/x.bin", "\"abc\"", 1000}, 400, 0},
        {"no validator to hold the server to", ResumeRecord{url, "", 1000}, 400, 0},
        {"partial file already whole", tagged, 1000, 0},
        {"partial file longer than the whole", tagged, 1200, 0},
        {"whole length unknown", ResumeRecord{url, "Tue, 01 Dec 2026 10:00:00 GMT", -1}, 400, 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResumeStart start = resumeStart(c.record, url, c.partialSize);
        EXPECT_EQ(start.offset, c.offset);
        // The rows with a positive offset have a record, so c.record can be read here. With 400
        // bytes on disk the request asks for "bytes=400-"; If-Range makes the server send the
        // whole file instead when the validator no longer matches.
        if (c.offset > 0) {
            EXPECT_EQ(start.headers,
                      (std::vector<std::string>{"Range: bytes=" + std::to_string(c.offset) + "-",
                                                "If-Range: " + c.record->validator}));
        } else {
            EXPECT_TRUE(start.headers.empty());
        }
    }
}

// Append requires a 206 whose range starts exactly at the offset asked: after asking from 400,
// "bytes 400-999/1000" adds 600 bytes to the 400 present. With "*" the whole is worked out as 400
// + 600 = 1000. A 206 that does not fit the request, or a 416, means giving up the partial file
// and starting over, while other error statuses refuse the download.
TEST(ResumeDecisions, WhatAResponseMeansForThePartialFile) {
    using P = BodyPlacement;
    struct Case {
        const char* name;
        int64_t asked;
        long status;
        long long length;
        std::string contentRange;
        P placement;
        int64_t total;
    } cases[] = {
        {"whole file", 0, 200, 1000, "", P::Restart, 1000},
        {"whole file, no length", 0, 200, -1, "", P::Restart, -1},
        {"range ignored: the whole file again", 400, 200, 1000, "", P::Restart, 1000},
        {"the rest", 400, 206, 600, "bytes 400-999/1000", P::Append, 1000},
        {"the rest, whole unknown", 400, 206, 600, "bytes 400-999/*", P::Append, 1000},
        {"the rest from elsewhere", 400, 206, 500, "bytes 500-999/1000", P::StartOver, -1},
        {"a range never asked for", 0, 206, 600, "bytes 400-999/1000", P::StartOver, -1},
        {"a range without Content-Range", 400, 206, 600, "", P::StartOver, -1},
        {"a malformed Content-Range", 400, 206, 600, "bytes 400-300/1000", P::StartOver, -1},
        {"range past the end", 400, 416, 0, "", P::StartOver, -1},
        {"not found", 0, 404, 10, "", P::Refuse, -1},
        {"server error on resume", 400, 503, 10, "", P::Refuse, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpResponseHead head{.status = c.status, .contentLength = c.length, .headers = {}};
        if (!c.contentRange.empty())
            head.headers.emplace_back("Content-Range", c.contentRange);
        ResponsePlan plan = planResponse(c.asked, head);
        EXPECT_EQ(plan.placement, c.placement);
        // The total is compared only where the body will be stored; the -1 of the other rows is
        // not checked.
        if (c.placement == P::Append || c.placement == P::Restart) {
            EXPECT_EQ(plan.total, c.total);
        }
        if (c.placement == P::Refuse) {
            EXPECT_EQ(plan.error, "servidor retornou HTTP " + std::to_string(c.status));
        }
    }
}

TEST(ResumeDecisions, ValidatorAndRecord) {
    auto head = [](std::vector<std::pair<std::string, std::string>> h) {
        return HttpResponseHead{.status = 200, .contentLength = 1, .headers = std::move(h)};
    };
    const std::string date = "Tue, 01 Dec 2026 10:00:00 GMT";
    // A strong ETag wins over the date. A weak one, marked W/, is passed over because If-Range
    // needs a strong comparison, and Last-Modified is used instead. The lower-case "etag" shows
    // that header names match regardless of case.
    EXPECT_EQ(resumeValidator(head({{"ETag", "\"v1\""}, {"Last-Modified", date}})), "\"v1\"");
    EXPECT_EQ(resumeValidator(head({{"etag", "W/\"v1\""}, {"Last-Modified", date}})), date);
    EXPECT_EQ(resumeValidator(head({})), "");

    ResumeRecord r{.url = "https://d/4.6.0/x.bin", .validator = "\"v1\"", .total = 123};
    auto back = parseResumeRecord(resumeRecordText(r));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->url, r.url);
    EXPECT_EQ(back->validator, r.validator);
    EXPECT_EQ(back->total, 123);
    std::string cut = resumeRecordText(r);
    // A record cut short has to be refused as a whole, or a total that lost digits would pass for
    // a smaller file. A record without its size, or with a size that is not a number, is refused
    // too.
    EXPECT_FALSE(parseResumeRecord(cut.substr(0, cut.size() - 3)));
    EXPECT_FALSE(parseResumeRecord("url=x\nvalidador=y\n"));
    EXPECT_FALSE(parseResumeRecord("url=x\nvalidador=y\ntamanho=dez\n"));
}

// A server of a file with an ETag that honours "Range" with "If-Range"; `cutAt` cuts the first answer
// after that many bytes of the file.
struct RangeServer {
    std::string body;
    std::string etag = "\"v1\"";
    int64_t cutAt = -1;
    std::atomic<int> answers{0};
    std::atomic<int64_t> bodyBytesSent{0};
    // Declared last because its handler uses the members above: they are built before it can
    // answer and destroyed after it.
    TestHttpServer server{[this](const TestHttpRequest& r, TestHttpConnection& c) { answer(r, c); }};

    void answer(const TestHttpRequest& r, TestHttpConnection& c) {
        const bool first = answers++ == 0;
        std::string range = r.header("Range");
        int64_t from = 0;
        // substr(6) drops "bytes=" and stoll() stops at the dash, so "bytes=150000-" gives 150000.
        // When If-Range differs from the current etag the offset stays 0, and the whole file goes
        // out with status 200.
        if (!range.empty() && r.header("If-Range") == etag)
            from = std::stoll(range.substr(6));
        std::string part = body.substr(static_cast<size_t>(from));
        std::string headers = from > 0 ? "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " +
                                             std::to_string(from) + "-" + std::to_string(body.size() - 1) +
                                             "/" + std::to_string(body.size()) + "\r\n"
                                       : std::string("HTTP/1.1 200 OK\r\n");
        headers += "ETag: " + etag + "\r\nContent-Length: " + std::to_string(part.size()) +
                   "\r\nConnection: close\r\n\r\n";
        // The cut comes after Content-Length was computed, so the client is promised more than it
        // gets and sees a broken transfer.
        if (first && cutAt >= 0)
            part = part.substr(0, static_cast<size_t>(cutAt));
        // Counted before sending, so the sum is up to date by the time the client has its last
        // byte.
        bodyBytesSent += static_cast<int64_t>(part.size());
        c.send(headers + part);
    }
};

TEST_F(DownloadTest, ACutConnectionIsResumedWhereItStopped) {
    RangeServer web;
    web.body = bodyOf(300000);
    // No multiple of the chunk size: four chunks make 131072, so resuming at exactly 150000
    // requires that the 18928 bytes after them were written too.
    web.cutAt = 150000;
    ASSERT_FALSE(downloadWithProgress(token, web.server.url("/x.bin"), dest, {}, {}, quickTries));
    EXPECT_EQ(readFile(dest).value, web.body);
    auto requests = web.server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header("Range"), "");
    EXPECT_EQ(requests[1].header("Range"), "bytes=150000-");
    EXPECT_EQ(requests[1].header("If-Range"), "\"v1\"");
    EXPECT_EQ(web.bodyBytesSent.load(), 300000);
    EXPECT_FALSE(pathExists(resumeRecordPath(dest)));
}

TEST_F(DownloadTest, APartialFileOfAnEarlierRunIsContinuedOnlyWhileTheFileIsTheSame) {
    RangeServer web;
    web.body = bodyOf(200000);
    const std::string url = web.server.url("/4.6.0/x.bin");
    // Each case starts with 80000 of 200000 bytes on disk. For the same file the server sends the
    // other 120000. With a new ETag the range is still requested, but If-Range does not match and
    // all 200000 come. A record for another address is not used, so no range is requested.
    struct Case {
        const char* name;
        std::string recordedURL;
        std::string serverETag;
        std::string range; // the second request's
        int64_t sent;      // body bytes the server sent
    } cases[] = {
        {"same address, same file", url, "\"v1\"", "bytes=80000-", 120000},
        {"the file changed on the server", url, "\"v2\"", "bytes=80000-", 200000},
        {"another version's partial file", web.server.url("/4.5.9/x.bin"), "\"v1\"", "", 200000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        web.etag = c.serverETag;
        web.answers = 0;
        web.bodyBytesSent = 0;
        // The cases share one server and its request list keeps growing, so the count is taken as
        // a difference.
        const size_t before = web.server.requests().size();
        ASSERT_FALSE(makeDirs(dirName(dest), 0755));
        ASSERT_FALSE(writeFile(dest + ".tmp", web.body.substr(0, 80000), 0644));
        ASSERT_FALSE(writeFile(
            resumeRecordPath(dest),
            resumeRecordText({.url = c.recordedURL, .validator = "\"v1\"", .total = 200000}), 0644));
        ASSERT_FALSE(downloadWithProgress(token, url, dest, {}, {}, quickTries));
        EXPECT_EQ(readFile(dest).value, web.body);
        auto requests = web.server.requests();
        ASSERT_EQ(requests.size(), before + 1);
        EXPECT_EQ(requests.back().header("Range"), c.range);
        EXPECT_EQ(web.bodyBytesSent.load(), c.sent);
        ASSERT_FALSE(removePath(dest));
    }
}

TEST_F(DownloadTest, NetworkFailuresAreTriedAgainAFewTimesThenReported) {
    std::atomic<int> answers{0};
    TestHttpServer server([&](const TestHttpRequest&, TestHttpConnection& c) {
        ++answers;
        c.send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\nmetade");
    });
    DownloadPolicy policy = quickTries;
    Error err = downloadWithProgress(token, server.url("/x.bin"), dest, {}, {}, policy);
    EXPECT_TRUE(err);
    // One first try and one more for each of the three waits in quickTries.
    EXPECT_EQ(answers.load(), 4);
    // No validator: nothing to resume from, but what arrived is kept for the failure's diagnosis.
    EXPECT_FALSE(pathExists(resumeRecordPath(dest)));

    answers = 0;
    TestHttpServer refusing([&](const TestHttpRequest&, TestHttpConnection& c) {
        ++answers;
        c.send(TestHttpServer::response(503, "Service Unavailable", ""));
    });
    err = downloadWithProgress(token, refusing.url("/x.bin"), dest, {}, {}, policy);
    EXPECT_EQ(err.message, "servidor retornou HTTP 503");
    EXPECT_EQ(answers.load(), 1);
}

TEST_F(DownloadTest, AServerThatStopsSendingEndsWithinTheStallLimit) {
    TestHttpServer server([&](const TestHttpRequest&, TestHttpConnection& c) {
        // Sends 40000 of 100000 bytes and then holds the connection open, so it is the stall limit
        // that ends the wait.
        c.send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\nETag: \"v1\"\r\n\r\n" + bodyOf(40000));
        c.waitUntilStopped();
    });
    DownloadPolicy policy = quickTries;
    policy.stallLimit = 1s;
    Error err = downloadWithProgress(token, server.url("/x.bin"), dest, {}, {}, policy);
    EXPECT_NE(err.message.find("nenhum byte recebido em 1 s"), std::string::npos) << err.message;
    EXPECT_EQ(server.requests().size(), 1u); // a stall is not tried again
    // All 40000 bytes are kept, including the 7232 that follow the one whole chunk.
    EXPECT_EQ(readFile(dest + ".tmp").value, bodyOf(40000));
    EXPECT_TRUE(pathExists(resumeRecordPath(dest))); // a later run continues it
}

TEST_F(DownloadTest, AServerWithoutALengthIsStoppedAtTheCapAndItsFileRemoved) {
    DownloadPolicy policy = quickTries;
    policy.capWithoutLength = 100000;
    TestHttpServer server([&](const TestHttpRequest&, TestHttpConnection& c) {
        // Twice the cap, with no length to refuse it by in advance, so the excess is found only
        // while receiving.
        c.send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + bodyOf(200000));
    });
    Error err = downloadWithProgress(token, server.url("/x.bin"), dest, {}, {}, policy);
    EXPECT_EQ(err.message, "o servidor enviou mais que o limite de 100000 bytes");
    // Unlike a stall, passing the cap leaves nothing to continue from, and it is not tried again
    // either.
    EXPECT_FALSE(pathExists(dest + ".tmp"));
    EXPECT_FALSE(pathExists(dest));
    EXPECT_EQ(server.requests().size(), 1u);
}

} // namespace
