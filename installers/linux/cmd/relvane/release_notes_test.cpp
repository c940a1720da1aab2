/*
 * Runs loadReleaseNotes against a local HTTP server and checks the text it returns, the requests
 * that reached the server and the lines in the update log. The download base is passed through an
 * environment variable, so SetUp must start the server before it can set it. Tests steer the
 * /custom answer through two fixture fields.
 */
#include "comum/durable_write.h"
#include "comum/test_http_server.h"
#include "release_notes.h"
#include "testing/offer_fixture.h"
#include "testing/screen_test_support.h"

using screen_test::readText;
using screen_test::version;

class ReleaseNotesTest : public screen_test::ScreenTest {
  protected:
    // /dl/4.6.0/RELEASE_NOTES_4.6.0.md answers "derivada"; /custom answers with `customStatus`.
    void SetUp() override {
        ScreenTest::SetUp();
        server = std::make_unique<TestHttpServer>([this](const TestHttpRequest& r, TestHttpConnection& c) {
            if (r.target == "/dl/4.6.0/RELEASE_NOTES_4.6.0.md")
                c.send(TestHttpServer::response(200, "OK", "# derivada"));
            else if (r.target == "/custom")
                c.send(TestHttpServer::response(customStatus, "X", customBody));
            else
                c.send(TestHttpServer::response(404, "Not Found", "nada"));
        });
        ::setenv("QUILMAR_DOWNLOAD_BASE_URL", server->url("/dl").c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("QUILMAR_DOWNLOAD_BASE_URL");
        // The server goes first, because its handler reads the fields of this fixture.
        server.reset();
        ScreenTest::TearDown();
    }
    std::string log() { return readText(home + "/.kovant/update.log"); }
    size_t requestsFor(const std::string& target) {
        size_t n = 0;
        // The comparison adds 1 for a match and 0 otherwise.
        for (const auto& r : server->requests())
            n += r.target == target;
        return n;
    }

    std::unique_ptr<TestHttpServer> server;
    // Read by the handler at each request, so a test can change it, and the body, between two
    // loads.
    int customStatus = 200;
    std::string customBody = "# própria";
};

TEST_F(ReleaseNotesTest, FileWinsAndAnEmptyOrMissingFileGivesTheFallbackWithoutAnyRequest) {
    std::string file = home + "/notes.md";
    EXPECT_FALSE(writeFile(file, "# do arquivo", 0644));
    EXPECT_EQ(loadReleaseNotes(file, server->url("/custom"), version("4.6.0")), "# do arquivo");
    EXPECT_FALSE(writeFile(file, "", 0644));
    EXPECT_EQ(loadReleaseNotes(file, server->url("/custom"), version("4.6.0")), noReleaseNotesText);
    EXPECT_EQ(loadReleaseNotes(home + "/ausente.md", server->url("/custom"), version("4.6.0")),
              noReleaseNotesText);
    // The good answer at /custom was never asked for, not even after the file turned out empty or
    // missing.
    EXPECT_TRUE(server->requests().empty());
}

TEST_F(ReleaseNotesTest, ChangelogURLFirstThen404FallsToTheDerivedURL) {
    EXPECT_EQ(loadReleaseNotes("", server->url("/custom"), version("4.6.0")), "# própria");
    // Once the first URL has answered, the derived one is left alone.
    EXPECT_EQ(requestsFor("/dl/4.6.0/RELEASE_NOTES_4.6.0.md"), 0u);

    customStatus = 404;
    EXPECT_EQ(loadReleaseNotes("", server->url("/custom"), version("4.6.0")), "# derivada");
    std::string text = log();
    EXPECT_NE(text.find("tentando baixar changelog de: " + server->url("/custom")), std::string::npos);
    EXPECT_NE(text.find("changelog não encontrado (" + server->url("/custom") + "): HTTP 404"),
              std::string::npos);
    // "# derivada" is ten ASCII characters, hence 10 bytes.
    EXPECT_NE(text.find("changelog baixado com sucesso (10 bytes) de " +
                        server->url("/dl/4.6.0/RELEASE_NOTES_4.6.0.md")),
              std::string::npos);
}

TEST_F(ReleaseNotesTest, ChangelogURLEqualToTheDerivedOneIsRequestedOnce) {
    // The server knows only 4.6.0, so this address gives 404. With a list holding it twice, the
    // count below would be 2.
    std::string derived = server->url("/dl/4.6.1/RELEASE_NOTES_4.6.1.md");
    EXPECT_EQ(loadReleaseNotes("", derived, version("4.6.1")), noReleaseNotesText);
    EXPECT_EQ(requestsFor("/dl/4.6.1/RELEASE_NOTES_4.6.1.md"), 1u);
}

TEST_F(ReleaseNotesTest, EmptyBodyMovesOnWithoutALogLine) {
    customBody = "";
    EXPECT_EQ(loadReleaseNotes("", server->url("/custom"), version("4.6.0")), "# derivada");
    std::string text = log();
    // A 200 without a body is not reported as "não encontrado", nor as a download error.
    EXPECT_EQ(text.find("): HTTP 200"), std::string::npos);
    EXPECT_EQ(text.find("erro ao baixar changelog"), std::string::npos);
}

TEST_F(ReleaseNotesTest, ServerDownAndOversizedBodiesGiveTheFallback) {
    // One byte over the cap of 1,048,576. The status stays 200, so the size alone makes this
    // download fail.
    customBody = std::string((1 << 20) + 1, 'x');
    ::setenv("QUILMAR_DOWNLOAD_BASE_URL", "http://127.0.0.1:9/dl", 1);
    EXPECT_EQ(loadReleaseNotes("", server->url("/custom"), version("4.6.0")), noReleaseNotesText);
    std::string text = log();
    EXPECT_NE(text.find("erro ao baixar changelog (" + server->url("/custom") + "): "), std::string::npos);
    // The second candidate fails at the connection, so both kinds of failure leave the same sort
    // of line, each with its URL.
    EXPECT_NE(text.find("erro ao baixar changelog (http://127.0.0.1:9/dl/4.6.0/RELEASE_NOTES_4.6.0.md): "),
              std::string::npos);
}
