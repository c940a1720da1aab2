#include "update/delta_download.h"

#include "comum/download_server.h"
#include "comum/durable_write.h"
#include "comum/fd_io.h"
#include "comum/files.h"
#include "comum/test_http_server.h"
#include "comum/testing/scratch_dir.h"
#include "testing/delta_fixture.h"
#include "update/delta.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <unistd.h>
#include <zstd.h>

namespace {

// The cases of an update by delta: what the server publishes, what the installer kept, and whether the
// rebuilt file passes the check (the full file's signature, here its content).
TEST(DeltaDownload, OnlyAMatchingPatchWhoseResultChecksIsUsed) {
    ScratchDir scratch("delta-download-");
    const std::string home = scratch.path() + "/home";
    ASSERT_FALSE(makeDirs(home, 0755));
    const char* oldHome = std::getenv("HOME");
    ::setenv("HOME", home.c_str(), 1);

    const std::string oldFile = randomBytes(400000, 1);
    std::string newFile = oldFile;
    newFile.replace(100000, 3000, randomBytes(3000, 2));
    // A base that already holds the new bytes: its patch refers to bytes that the kept file lacks.
    std::string otherBase = newFile;
    otherBase.replace(200000, 10000, randomBytes(10000, 3));
    const std::string kept = scratch.path() + "/instalador";
    const std::string keptName = installerFileName("4.5.1");

    std::mutex mutex;
    std::map<std::string, std::string> published;
    TestHttpServer server([&](const TestHttpRequest& r, TestHttpConnection& c) {
        std::lock_guard lock(mutex);
        auto it = published.find(r.target);
        c.send(it == published.end() ? TestHttpServer::response(404, "Not Found", "")
                                     : TestHttpServer::response(200, "OK", it->second));
    });
    const std::string fullPath = "/4.6.0/" + installerFileName("4.6.0");
    const std::string destination = scratch.path() + "/Downloads/" + installerFileName("4.6.0");

    struct Case {
        const char* name;
        std::string keptContent; // "" : none kept
        std::string patchFrom;   // the base the published patch was made from; "" : none published
        std::string patchTo;
        DeltaOutcome outcome;
        const char* logged;
    } cases[] = {
        {"patch for the installed version", oldFile, oldFile, newFile, DeltaOutcome::Rebuilt,
         "instalador reconstruído a partir do delta"},
        {"no patch published", oldFile, "", "", DeltaOutcome::Unavailable, "servidor retornou HTTP 404"},
        {"nothing kept", "", oldFile, newFile, DeltaOutcome::Unavailable, "instalador guardado: "},
        {"patch from another base under this name", oldFile, otherBase, newFile, DeltaOutcome::Unavailable,
         "delta inválido: "},
        {"patch to another file", oldFile, oldFile, randomBytes(400000, 4), DeltaOutcome::Unavailable,
         "o arquivo reconstruído foi recusado: assinatura"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        (void)removeTree(kept);
        (void)removeTree(home + "/.kovant");
        (void)removeTree(scratch.path() + "/Downloads");
        ASSERT_FALSE(makeDirs(kept, 0755));
        ASSERT_FALSE(makeDirs(scratch.path() + "/Downloads", 0755));
        if (!c.keptContent.empty()) {
            ASSERT_FALSE(writeFile(kept + "/" + keptName, c.keptContent, 0644));
        }
        {
            std::lock_guard lock(mutex);
            published.clear();
            if (!c.patchFrom.empty()) {
                // Named after the kept file of the first case, whatever it was made from.
                ASSERT_FALSE(writeFile(scratch.path() + "/" + keptName, oldFile, 0644));
                DeltaBase named = keptInstallerBase(scratch.path(), "4.5.1").value;
                published[deltaURL(fullPath, named)] = patchOf(c.patchFrom, c.patchTo);
            }
        }
        std::vector<std::string> checked;
        CancelToken token;
        DeltaOutcome outcome = downloadByDelta(
            token,
            {.downloadURL = server.url(fullPath),
             .destination = destination,
             .keptDir = kept,
             .currentVersion = "4.5.1",
             .policy = {.retryWaits = {}, .stallLimit = downloadStallLimit, .capWithoutLength = 1 << 20}},
            {}, [&](int fd) {
                // The bytes behind the descriptor handed over, not whatever the name holds now.
                std::string content;
                if (::lseek(fd, 0, SEEK_SET) == 0)
                    content = readAll(fd).data;
                checked.push_back(content);
                return content == newFile ? Error{} : makeError("assinatura não confere");
            });
        EXPECT_EQ(outcome, c.outcome);
        EXPECT_NE(readFile(home + "/.kovant/update.log").value.find(c.logged), std::string::npos)
            << readFile(home + "/.kovant/update.log").value;
        if (c.outcome == DeltaOutcome::Rebuilt) {
            EXPECT_EQ(readFile(destination).value, newFile);
        } else {
            EXPECT_FALSE(pathExistsNoFollow(destination));
        }
        // Nothing of the attempt is left beside the destination, and the full file was never asked for.
        EXPECT_EQ(listDirectory(scratch.path() + "/Downloads").value.size(),
                  c.outcome == DeltaOutcome::Rebuilt ? 1u : 0u);
        for (const auto& r : server.requests())
            EXPECT_NE(r.target, fullPath);
    }
    if (oldHome)
        ::setenv("HOME", oldHome, 1);
    EXPECT_FALSE(scratch.remove());
}

// "Cancelar" while the patch arrives: the program may end before the downloading thread has cleaned up,
// so the screen removes what that thread may have left; nothing of ours stays beside the destination.
TEST(DeltaDownload, ACancelDuringThePatchLeavesNothingBehind) {
    ScratchDir scratch("delta-cancel-");
    const std::string home = scratch.path() + "/home";
    const std::string kept = scratch.path() + "/instalador";
    const std::string downloads = scratch.path() + "/Downloads";
    for (const std::string& d : {home, kept, downloads})
        ASSERT_FALSE(makeDirs(d, 0755));
    const char* oldHome = std::getenv("HOME");
    ::setenv("HOME", home.c_str(), 1);
    const std::string oldFile = randomBytes(400000, 1);
    ASSERT_FALSE(writeFile(kept + "/" + installerFileName("4.5.1"), oldFile, 0644));
    const std::string patch = patchOf(oldFile, randomBytes(400000, 2));

    // Half of the patch, then nothing until the server stops.
    TestHttpServer server([&](const TestHttpRequest&, TestHttpConnection& c) {
        std::string head = TestHttpServer::response(200, "OK", patch);
        c.send(head.substr(0, head.size() - patch.size() / 2));
        c.waitUntilStopped();
    });
    const std::string destination = downloads + "/" + installerFileName("4.6.0");
    CancelToken token;
    std::atomic<bool> arriving = false;
    DeltaOutcome outcome = DeltaOutcome::Rebuilt;
    std::thread downloading([&] {
        outcome = downloadByDelta(
            token,
            {.downloadURL = server.url("/4.6.0/" + installerFileName("4.6.0")),
             .destination = destination,
             .keptDir = kept,
             .currentVersion = "4.5.1",
             .policy = {.retryWaits = {}}},
            [&](int64_t done, int64_t, double) { arriving = arriving || done > 0; },
            [](int) { return Error{}; });
    });
    while (!arriving)
        std::this_thread::yield();
    ASSERT_FALSE(listDirectory(downloads).value.empty()); // the patch's partial file
    token.cancel();
    for (const std::string& path : downloadScratchFiles(destination))
        ::unlink(path.c_str());
    EXPECT_EQ(listDirectory(downloads).value, std::vector<std::string>{});
    server.stop();
    downloading.join();
    EXPECT_EQ(outcome, DeltaOutcome::Cancelled);
    EXPECT_EQ(listDirectory(downloads).value, std::vector<std::string>{});
    if (oldHome)
        ::setenv("HOME", oldHome, 1);
}

} // namespace
