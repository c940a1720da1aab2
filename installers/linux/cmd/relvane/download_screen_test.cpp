// The download screen against a local server, with keys and signatures made by `minisign` for the test,
// a stand-in privilege tool that records every run, and a local telemetry collector.
#include "download_screen.h"

#include "comum/durable_write.h"
#include "comum/process.h"
#include "comum/test_http_server.h"
#include "comum/testing/scratch_dir.h"
#include "comum/text.h"
#include "minisign_verify.h"
#include "testing/offer_fixture.h"
#include "testing/privileged_standins.h"
#include "testing/telemetry_recorder.h"

#include <map>
#include <mutex>

using namespace screen_test;

namespace {

// The same name appears in the URL, in the destination and in the signature's trusted comment,
// which is what lets a test serve a file signed under a different name.
const std::string kName = "Quilmar-Kovant-4.6.0-Linux-x86_64.bin";
const std::string kPath = "/downloads/4.6.0/" + kName;
const std::string kSignatureFailure = "A assinatura do instalador baixado não pôde ser verificada.";

// The downloaded "installer": it notes that it ran, with its arguments.
const std::string kInstaller =
    "#!/bin/sh\necho \"$0 $*\" >> \"$STANDIN_RECORD/ran\"\nexit ${INSTALLER_STATUS:-0}\n";

// Runs a tool that is expected to succeed and returns its output. A failure is recorded with the
// tool's error text but does not stop the caller.
std::string runOk(const std::vector<std::string>& argv) {
    auto r = runProcess({.argv = argv, .in = Stream::Null, .out = Stream::Capture, .err = Stream::Capture});
    EXPECT_TRUE(r.success()) << joinStrings(argv, " ") << ": " << r.err;
    return r.out;
}

// Files served by path; anything else is a 404. A body may be sent slowly and without a length.
class FileServer {
  public:
    FileServer()
        : server_([this](const TestHttpRequest& r, TestHttpConnection& c) {
              std::string body;
              bool found;
              {
                  // The lock covers only the lookup and the copy of the body, so a slow or stalled
                  // response does not block put().
                  std::lock_guard lock(mutex_);
                  found = files_.count(r.target) > 0;
                  if (found)
                      body = files_[r.target];
              }
              if (!found) {
                  c.send(TestHttpServer::response(404, "Not Found", "<html>404</html>"));
                  return;
              }
              // The header declares the full length and only half follows: of 400000 bytes the
              // client gets 200000 and waits for the rest.
              if (r.target == stalledPath_) {
                  c.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                         body.substr(0, body.size() / 2));
                  // Keeps the connection open; returning here could let the client see a close
                  // instead of silence.
                  c.waitUntilStopped();
                  return;
              }
              if (r.target != slowPath_) {
                  c.send(TestHttpServer::response(200, "OK", body));
                  return;
              }
              // With no Content-Length the end of the body is the closing of the connection, so
              // the client cannot tell a complete file from a shortened one.
              c.send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
              // Pieces of 4096 bytes with 20 ms after each: 400000 bytes make 98 pieces and take
              // about two seconds, long enough for a test to act in the middle of the download.
              for (size_t at = 0; at < body.size(); at += 4096) {
                  if (!c.send(body.substr(at, 4096)) || !c.sleepFor(std::chrono::milliseconds(20)))
                      return;
              }
          }) {}

    void put(const std::string& path, const std::string& body) {
        std::lock_guard lock(mutex_);
        files_[path] = body;
    }
    void slow(const std::string& path) { slowPath_ = path; }
    // Half the body, then silence with the connection open.
    void stall(const std::string& path) { stalledPath_ = path; }
    std::string url(const std::string& path) const { return server_.url(path); }
    void stop() { server_.stop(); }

  private:
    std::mutex mutex_;
    std::map<std::string, std::string> files_;
    std::string slowPath_;
    std::string stalledPath_;
    // Declared last so that it is built after the map and the mutex its handler uses, and
    // destroyed before them.
    TestHttpServer server_;
};

class DownloadScreenTest : public PrivilegedRunTest {
  protected:
    // Makes two key pairs once for the whole suite: "key", which the tests trust, and "other", for
    // signatures that are genuine but come from the wrong key. The -W option leaves the secret
    // keys without a password, so minisign has nothing to ask for.
    static void SetUpTestSuite() {
        keysDir = ScratchDir("download-screen-keys-");
        keys = keysDir.path();
        for (const char* k : {"key", "other"})
            runOk({"minisign", "-G", "-W", "-p", keys + "/" + k + ".pub", "-s", keys + "/" + k + ".sec"});
        // A minisign public key file has a comment on its first line and the key on its second,
        // hence index 1.
        publicKey = trimSpace(splitString(readText(keys + "/key.pub"), "\n").at(1));
    }
    static void TearDownTestSuite() { (void)keysDir.remove(); }

    // A minisign signature of `content` as the release tool makes it (the trusted comment names `name`).
    static std::string sign(const std::string& content, const std::string& name,
                            const std::string& key = "key", bool legacy = false) {
        // The content is written to the keys directory and signed there, apart from what the
        // server offers. A test can therefore serve one content with the signature of another.
        std::string path = keys + "/" + name;
        EXPECT_FALSE(writeFile(path, content, 0644));
        std::vector<std::string> argv = {"minisign",
                                         "-S",
                                         "-W",
                                         "-s",
                                         keys + "/" + key + ".sec",
                                         "-m",
                                         path,
                                         "-x",
                                         path + ".minisig",
                                         "-t",
                                         "timestamp:1\tfile:" + name + "\thashed"};
        // The -l option asks for the legacy signature format, which the screen is expected to
        // refuse.
        if (legacy)
            argv.push_back("-l");
        runOk(argv);
        return readText(path + ".minisig");
    }

    void SetUp() override {
        PrivilegedRunTest::SetUp();
        addPkexec();
        downloads = home + "/Downloads";
        destination = downloads + "/" + kName;
        // The assistant's verified run, trusting the tests' key, with its private directory in ours.
        verifier = dir_ + "/verificador";
        copyParent = dir_ + "/privado";
        EXPECT_FALSE(makeDirs(copyParent, 0755));
        // The wrapper drops its first argument, the "--executar-verificado" option, and passes the
        // rest to the probe. Key and private directory are set in the script itself, so they do
        // not depend on the environment the privilege tool hands on.
        EXPECT_FALSE(writeFile(verifier,
                               "#!/bin/sh\nshift\nTEST_UPDATE_KEYS='" + publicKey + "' TEST_COPY_PARENT='" +
                                   copyParent + "' exec '" + VERIFIED_RUN_PROBE + "' \"$@\"\n",
                               0755));
    }

    // The default text stands for the destination path, which is known only after SetUp. An empty
    // string is passed on as it is and selects the portable route.
    UpdateOffer offer(const std::string& installerPath = "use-destination") {
        return offerFrom({.currentVersion = "4.5.1",
                          .newVersion = "4.6.0",
                          .downloadURL = files.url(kPath),
                          .outputDir = downloads,
                          .installerPath = installerPath == "use-destination" ? destination : installerPath});
    }
    // With the consent box checked, as the user left it.
    void show(GtkWindow* w, const UpdateOffer& o, const std::string& key) {
        showDownloadProgress(w, o, true, key, verifier);
    }

    // Puts a file and its matching signature at the two addresses the download asks for.
    void serveSigned(const std::string& content = kInstaller) {
        files.put(kPath, content);
        files.put(kPath + ".minisig", sign(content, kName));
    }

    // Looks for a fragment of the text, first in the text views, where the failure details are,
    // and then in the labels.
    bool screenShows(const std::string& text) {
        for (const auto& t : textViews(root()))
            if (t.find(text) != std::string::npos)
                return true;
        return find(root(), GTK_TYPE_LABEL, text, true) != nullptr;
    }
    bool waitForText(const std::string& text) {
        // windowAlive() is tested first, so the widgets are not searched once the window is gone.
        return waitFor([&] { return windowAlive() && screenShows(text); });
    }
    // Counts the lines in the record, since kInstaller appends one for each run; an empty record
    // is answered with 0 before any splitting.
    int ran() {
        std::string text = trimSpace(readText(record + "/ran"));
        return text.empty() ? 0 : static_cast<int>(splitString(text, "\n").size());
    }
    std::string log() { return readText(home + "/.kovant/update.log"); }
    static std::string keyId() { return minisignKeyIdText(parseMinisignPublicKey(publicKey).value.keyId); }

    // Static because the suite's set-up makes the keys before any test object exists.
    static inline ScratchDir keysDir;
    static inline std::string keys, publicKey;
    TelemetryRecorder telemetry;
    FileServer files;
    std::string downloads, destination, verifier, copyParent;
};

TEST_F(DownloadScreenTest, ASignedInstallerRunsFromTheCopyThatWasChecked) {
    serveSigned();
    show(window, offer(), publicKey);
    // The screen is built before the call returns; the main loop is not run yet, so a fast download
    // cannot have moved on to the result screen.
    EXPECT_TRUE(label(root(), "Baixando Quilmar Kovant 4.6.0..."));
    EXPECT_TRUE(gtk_style_context_has_class(gtk_widget_get_style_context(button(root(), "Cancelar")),
                                            "destructive-action"));
    // This button belongs to the post-installation screen, so finding it means that download,
    // check and installation are over.
    ASSERT_TRUE(waitFor([&] { return button(root(), "Aplicar e Fechar") != nullptr; })) << log();
    EXPECT_TRUE(label(root(), "✓  Quilmar Kovant 4.6.0 instalado!"));
    ASSERT_EQ(runs(), 1);
    // Root is handed the downloaded file only to check its own copy; the file itself never runs.
    EXPECT_TRUE(script().starts_with("'" + verifier + "' --executar-verificado '" + destination +
                                     "' --source '" + destination + "' --install"))
        << script();
    EXPECT_EQ(readText(destination), kInstaller);
    EXPECT_TRUE(readText(destination + ".minisig").starts_with("untrusted comment:"));
    EXPECT_FALSE(pathExists(destination + ".tmp"));
    // The line the installer left begins with its own $0, which shows where it was started from:
    // the private directory and not Downloads.
    ASSERT_EQ(ran(), 1);
    EXPECT_TRUE(readText(record + "/ran").starts_with(copyParent + "/.kovant-verificado-"))
        << readText(record + "/ran");
    // The verified copy must be gone after the run, and its directory with it.
    EXPECT_EQ(listDirectory(copyParent).value, std::vector<std::string>{});
    const std::string l = log();
    EXPECT_NE(l.find("download concluído: " + destination), std::string::npos);
    EXPECT_NE(l.find("assinatura verificada (chave " + keyId() + "): " + destination), std::string::npos)
        << l;
    EXPECT_NE(l.find("executando instalador: " + destination), std::string::npos);
    EXPECT_NE(l.find("instalação concluída com sucesso"), std::string::npos);
    EXPECT_TRUE(tmpLeftovers().empty());
}

// Every file that is not exactly what the key signed for this name is refused before anything runs.
TEST_F(DownloadScreenTest, BadFilesAreNeverRun) {
    struct Case {
        const char* name;
        std::function<void()> serve;
        std::string key;
        std::string reason;
    };
    std::string tampered = kInstaller + "rm -rf \"$HOME\"\n";
    // A genuine older release, signed under its own name. Its signature fits its bytes, so the
    // name in the trusted comment is what gives it away.
    const std::string oldName = "Quilmar-Kovant-4.4.0-Linux-x86_64.bin";
    const std::string oldInstaller = kInstaller + "# 4.4.0\n";
    // Each case sets what the server offers and names a fragment of the expected reason. The cases
    // share one server and run in order: the first needs no signature to have been put yet, and
    // the slow path set by the last one stays set, so a case added after it would be served slowly
    // too.
    std::vector<Case> cases = {
        {"no signature (404)", [&] { files.put(kPath, kInstaller); }, publicKey,
         "servidor retornou HTTP 404"},
        {"tampered file",
         [&] {
             // The signature is valid, but for the installer without the added line.
             files.put(kPath, tampered);
             files.put(kPath + ".minisig", sign(kInstaller, kName));
         },
         publicKey, "não confere com o arquivo"},
        {"old 4.4.0 installer served as 4.6.0",
         [&] {
             files.put(kPath, oldInstaller);
             files.put(kPath + ".minisig", sign(oldInstaller, oldName));
         },
         publicKey, "não contém \"file:Quilmar-Kovant-4.6.0-Linux-x86_64.bin\""},
        {"signed by another key",
         [&] {
             files.put(kPath, kInstaller);
             files.put(kPath + ".minisig", sign(kInstaller, kName, "other"));
         },
         publicKey, "é da chave"},
        {"legacy signature",
         [&] {
             files.put(kPath, kInstaller);
             files.put(kPath + ".minisig", sign(kInstaller, kName, "key", true));
         },
         publicKey, "formato antigo"},
        {"HTML page as signature",
         [&] {
             files.put(kPath, kInstaller);
             files.put(kPath + ".minisig", "<html><body>manutenção</body></html>\n");
         },
         publicKey, "arquivo de assinatura inválido"},
        {"signature longer than 4 KiB",
         [&] {
             // The file begins with a good signature; the 5000 added characters alone exceed 4096,
             // so the size has to stop it before its content counts.
             files.put(kPath, kInstaller);
             files.put(kPath + ".minisig", sign(kInstaller, kName) + std::string(5000, '#'));
         },
         publicKey, "não foi possível baixar a assinatura"},
        {"a build without a public key", [&] { serveSigned(); }, "", "sem chave pública"},
        {"one flipped byte",
         [&] {
             // Index 12 is the "h" of "echo", after the ten bytes of the first line and "ec".
             // Flipping its lowest bit turns 0x68 into 0x69, so the script says "ecio" and keeps
             // its length.
             std::string flipped = kInstaller;
             flipped[12] ^= 0x01;
             files.put(kPath, flipped);
             files.put(kPath + ".minisig", sign(kInstaller, kName));
         },
         publicKey, "não confere com o arquivo"},
        {"connection closed early without a length",
         [&] {
             // The signature is for the whole installer, then the content is cut to 20 bytes.
             // Served without a length, the cut looks like a normal end of transfer, and the
             // signature check is what notices it.
             serveSigned();
             files.put(kPath, kInstaller.substr(0, 20));
             files.slow(kPath);
         },
         publicKey, "não confere com o arquivo"},
    };
    int offered = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.serve();
        // Each case has a window of its own, so a failure screen left by an earlier case cannot
        // satisfy the wait below.
        GtkWindow* w = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
        gtk_widget_show(GTK_WIDGET(w));
        show(w, offer(), c.key);
        offered++;
        ASSERT_TRUE(waitFor([&] { return label(GTK_WIDGET(w), "✗  Atualização falhou") != nullptr; }))
            << log();
        std::string details = textViews(GTK_WIDGET(w)).at(0);
        EXPECT_TRUE(details.starts_with(kSignatureFailure + "\n\nO instalador não foi executado e o arquivo "
                                                            "baixado foi removido.\n\nDetalhe técnico: "))
            << details;
        EXPECT_NE(details.find(c.reason), std::string::npos) << details;
        // The refused file must be removed from its final name too, which also lets the next case
        // start without it.
        EXPECT_FALSE(pathExists(destination)) << "nada com o nome do instalador";
        EXPECT_FALSE(pathExists(destination + ".tmp"));
        pump();
        gtk_widget_destroy(GTK_WIDGET(w));
        pump();
    }
    EXPECT_EQ(runs(), 0);
    EXPECT_EQ(ran(), 0);
    EXPECT_TRUE(tmpLeftovers().empty());
    // The telemetry may arrive after the screen, so the test waits until there is one event for
    // each file offered.
    ASSERT_TRUE(waitFor([&] { return telemetry.count("erro_download") == offered; }));
    // Reads as an implication: an event that is a download error must carry the signature prefix,
    // and events of other kinds are let through.
    for (const auto& e : telemetry.events())
        EXPECT_TRUE(e.name != "erro_download" || e.error.starts_with("assinatura: ")) << e.error;
    std::printf("arquivos ruins oferecidos: %d, executados: %d\n", offered, runs() + ran());
}

TEST_F(DownloadScreenTest, NotFoundShowsTheDownloadFailure) {
    // Nothing has been put on the server, so the installer itself is answered with 404. This is a
    // download failure, unlike a missing signature: its telemetry text has no "assinatura: "
    // prefix.
    show(window, offer(), publicKey);
    ASSERT_TRUE(waitForText("Não foi possível baixar a atualização."));
    EXPECT_EQ(textViews(root()).at(0),
              "Não foi possível baixar a atualização.\n\nVerifique sua conexão com a "
              "internet e tente novamente.\n\nDetalhe técnico: servidor retornou HTTP 404");
    EXPECT_FALSE(pathExists(destination + ".tmp"));
    ASSERT_TRUE(waitFor([&] { return telemetry.count("erro_download") == 1; }));
    EXPECT_EQ(telemetry.events().back().error, "servidor retornou HTTP 404");
    EXPECT_EQ(runs(), 0);
}

TEST_F(DownloadScreenTest, AServerThatStopsSendingEndsOnTheFailureScreenWithTheReason) {
    serveSigned(std::string(400000, 'x'));
    files.stall(kPath);
    ::setenv("QK_TEST_DOWNLOAD_STALL_SECONDS", "1", 1);
    show(window, offer(), publicKey);
    // The result is kept and asserted only after the variable is removed, because a failing ASSERT
    // returns at once and would leave the short limit set for later tests.
    const bool failed = waitForText("Não foi possível baixar a atualização.");
    ::unsetenv("QK_TEST_DOWNLOAD_STALL_SECONDS");
    ASSERT_TRUE(failed);
    EXPECT_TRUE(textViews(root()).at(0).ends_with("nenhum byte recebido em 1 s; transferência interrompida"))
        << textViews(root()).at(0);
    EXPECT_FALSE(pathExists(destination));
    EXPECT_EQ(runs(), 0);
}

TEST_F(DownloadScreenTest, WithoutALengthTheBarStaysAndCancelRemovesThePartialFile) {
    serveSigned(std::string(400000, 'x'));
    files.slow(kPath);
    show(window, offer(), publicKey);
    GtkWidget* bar = nullptr;
    for (GtkWidget* w : allWidgets(root()))
        if (GTK_IS_PROGRESS_BAR(w))
            bar = w;
    ASSERT_TRUE(bar);
    EXPECT_TRUE(label(root(), "Conectando..."));
    // A fragment is searched for, since the number in front of it depends on how far the download
    // has come.
    ASSERT_TRUE(waitFor([&] { return find(root(), GTK_TYPE_LABEL, " KB baixados...", true) != nullptr; }));
    // The total is unknown, so the bar must not have moved although bytes have arrived.
    EXPECT_EQ(gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(bar)), 0.0);
    // Shows that there is a partial file to remove, without which the checks after the click would
    // prove nothing.
    EXPECT_TRUE(pathExists(destination + ".tmp"));
    ASSERT_TRUE(click(root(), "Cancelar"));
    EXPECT_FALSE(windowAlive());
    EXPECT_FALSE(pathExists(destination + ".tmp")) << "removido já no clique, antes do fim da tarefa";
    // This event marks that the download task has noticed the cancellation. The partial file is
    // looked for again afterwards, in case the task had written it anew after the click removed
    // it.
    ASSERT_TRUE(waitFor([&] { return telemetry.count("download_cancelado") == 1; }));
    EXPECT_FALSE(pathExists(destination + ".tmp"));
    EXPECT_FALSE(pathExists(destination));
    EXPECT_NE(log().find("download cancelado pelo usuário"), std::string::npos);
    EXPECT_EQ(runs(), 0);
}

TEST_F(DownloadScreenTest, RefusedAuthenticationOffersARetryThatChecksAgain) {
    serveSigned();
    addPkexec(126);
    show(window, offer(), publicKey);
    ASSERT_TRUE(waitForText("Autenticação necessária")) << log();
    EXPECT_TRUE(screenShows("A atualização requer permissão de administrador."));
    ASSERT_TRUE(waitFor([&] { return telemetry.count("erro_instalacao") == 1; }));
    addPkexec(); // the password is right this time
    ASSERT_TRUE(click(root(), "Tentar novamente"));
    ASSERT_TRUE(waitFor([&] { return button(root(), "Aplicar e Fechar") != nullptr; })) << log();
    // The refused attempt counts as a run of the privilege tool, but the installer was started
    // only by the second one.
    EXPECT_EQ(runs(), 2);
    EXPECT_EQ(ran(), 1);
    // Checked once on this side; root checks its own copy on every run.
    const std::string l = log();
    // The second search begins one character after the first match, so finding nothing means that
    // the log has the line exactly once.
    size_t first = l.find("assinatura verificada");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(l.find("assinatura verificada", first + 1), std::string::npos) << l;
}

// The file in Downloads replaced between the check and root's copy: root refuses it, nothing runs,
// and the user sees the refusal with root's reason.
TEST_F(DownloadScreenTest, RootRefusesAFileChangedAfterTheCheck) {
    struct Case {
        const char* name;
        std::string beforeRoot; // shell run by the privilege tool before the verified run
        std::string reason;
    };
    // Leaves a marker of its own instead of a line in the "ran" record, so a run of the
    // replacement can be told from a run of the real installer.
    const std::string evil = "#!/bin/sh\ntouch \"$STANDIN_RECORD/marker\"\n";
    std::vector<Case> cases = {
        {"installer replaced", "printf '%s' '" + evil + "' > '" + destination + "'",
         "não confere com o arquivo"},
        {"installer replaced by a link",
         "rm '" + destination + "' && ln -s '" + installer + "' '" + destination + "'",
         "não foi possível abrir"},
        {"signature removed", "rm '" + destination + ".minisig'", "não foi possível abrir"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        serveSigned();
        // Changes the file first and then runs the wrapper with its arguments, which places the
        // change after the user's check and before root's copy.
        addTool("pkexec", "#!/bin/sh\n" + c.beforeRoot + "\nexec \"$1\" \"$2\" \"$3\"\n");
        GtkWindow* w = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
        gtk_widget_show(GTK_WIDGET(w));
        show(w, offer(), publicKey);
        ASSERT_TRUE(waitFor([&] { return label(GTK_WIDGET(w), "✗  Atualização falhou") != nullptr; }))
            << log();
        std::string details = textViews(GTK_WIDGET(w)).at(0);
        // The text does not say that the file was removed: this refusal comes from the
        // installation step, which uses the shorter outcome. The test therefore deletes the file
        // itself before the next case.
        EXPECT_TRUE(details.starts_with(kSignatureFailure + "\n\nO instalador não foi executado.\n\nDetalhe "
                                                            "técnico: "))
            << details;
        EXPECT_NE(details.find(c.reason), std::string::npos) << details;
        pump();
        gtk_widget_destroy(GTK_WIDGET(w));
        pump();
        (void)removePath(destination);
    }
    EXPECT_EQ(ran(), 0);
    EXPECT_FALSE(pathExists(record + "/marker"));
}

// Once the installer runs, "Cancelar" is gone and closing the window is refused until the run's result.
TEST_F(DownloadScreenTest, OnceTheInstallerRunsItGoesToItsEnd) {
    // This installer waits until letInstallerFinish(), which keeps the run open while the test
    // tries to close the window.
    serveSigned(waitingInstaller());
    show(window, offer(), publicKey);
    // Both conditions are needed, because the button is hidden by a call posted to the UI thread
    // and the run starts on another thread. The button still exists at this point and is only
    // invisible.
    ASSERT_TRUE(waitFor([&] {
        GtkWidget* cancel = button(root(), "Cancelar");
        return runs() == 1 && cancel && !gtk_widget_get_visible(cancel);
    })) << log();
    EXPECT_TRUE(label(root(), "Concluído. Instalando..."));
    // Asks for the close as a user would; after the pending events are handled the window must
    // still be there.
    gtk_window_close(window);
    pump();
    ASSERT_TRUE(windowAlive());
    letInstallerFinish();
    ASSERT_TRUE(waitFor([&] { return button(root(), "Aplicar e Fechar") != nullptr; })) << log();
}

TEST_F(DownloadScreenTest, AFailedInstallerRunShowsTheInstallationFailure) {
    // The script ends with the value of INSTALLER_STATUS, so the 3 set here must come back in the
    // details as "exit status 3".
    serveSigned();
    ::setenv("INSTALLER_STATUS", "3", 1);
    show(window, offer(), publicKey);
    ASSERT_TRUE(waitForText("A instalação falhou.")) << log();
    std::string details = textViews(root()).at(0);
    EXPECT_TRUE(
        details.starts_with("A instalação falhou.\n\nO download foi concluído, mas ocorreu um erro ao "
                            "instalar.\n\nTente novamente. Se o problema persistir, verifique os detalhes "
                            "do erro.\n\nDetalhe técnico: Erro: exit status 3"))
        << details;
    ASSERT_TRUE(waitFor([&] { return telemetry.count("erro_instalacao") == 1; }));
}

TEST_F(DownloadScreenTest, WithoutAnInstallerPathTheCheckedFileItselfStarts) {
    serveSigned();
    show(window, offer(""), publicKey);
    ASSERT_TRUE(waitFor([&] { return button(root(), "Aplicar e Fechar") != nullptr; })) << log();
    // Waited for separately: the portable version is started after the screen has been posted, so
    // the button may appear before the file has run.
    ASSERT_TRUE(waitFor([&] { return ran() == 1; }));
    // The script writes "$0 $*". Started directly and without arguments, it leaves just the
    // destination path once the trailing space is trimmed.
    EXPECT_EQ(trimSpace(readText(record + "/ran")), destination);
    EXPECT_NE(log().find("lançando versão portátil: " + destination), std::string::npos);
    EXPECT_EQ(runs(), 0);
}

TEST_F(DownloadScreenTest, WithoutAnInstallerPathATamperedFileDoesNotStart) {
    files.put(kPath, kInstaller + "echo mal\n");
    files.put(kPath + ".minisig", sign(kInstaller, kName));
    show(window, offer(""), publicKey);
    ASSERT_TRUE(waitForText(kSignatureFailure)) << log();
    // A condition that stays false, used as a pause of 300 ms: a file started by mistake gets time
    // to leave its record before the count is taken.
    waitFor([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(ran(), 0);
}

TEST(DownloadStatusText, Table) {
    EXPECT_EQ(downloadStatusText(512, -1, 10), "512 B baixados...");
    EXPECT_EQ(downloadStatusText(3355443, 0, 10), "3.2 MB baixados...");
    EXPECT_EQ(downloadStatusText(1536, 3072, 1536.9), "1.5 KB / 3.0 KB  ·  1.5 KB/s");
    EXPECT_EQ(downloadStatusText(0, 1048576, 0), "0 B / 1.0 MB  ·  0 B/s");
}

} // namespace
