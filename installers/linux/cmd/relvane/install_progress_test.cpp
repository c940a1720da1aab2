/*
 * Drives the installation screens in a window, with the installer and pkexec supplied by the
 * fixture, and reads labels, buttons, logs and exit codes to see how each run ended. A test first
 * chooses how pkexec or the installer behaves, then calls start() and waits for the screen that
 * the worker thread's result brings. That screen is posted to the main loop, so it can appear only
 * while the test lets the loop run. exits() holds the codes passed to exitProgram(), and the test
 * goes on after them.
 */
#include "comum/durable_write.h"
#include "install_progress.h"

#include "app_exit.h"
#include "run_close_guard.h"
#include "testing/privileged_standins.h"

#include <regex>

using namespace screen_test;

class InstallProgressTest : public PrivilegedRunTest {
  protected:
    // The screen is built before the call returns; the main loop is left to the test, so a fast
    // installer cannot have replaced the first screen before the test reads it.
    void start() { showInstallProgress(window, "4.5.1", "/origem/Quilmar.bin", installer, true); }
    std::string installLog() { return readText(home + "/.kovant/install.log"); }
    // The text of the first text view on the screen, or an empty string when there is none.
    std::string details() {
        auto views = textViews(root());
        return views.empty() ? "" : views[0];
    }
};

TEST_F(InstallProgressTest, SuccessShowsThePostInstallationScreenAndLogsTheOutput) {
    addPkexec();
    start();
    EXPECT_TRUE(label(root(), "Instalando Quilmar Kovant 4.5.1..."));
    ASSERT_TRUE(waitFor([&] { return label(root(), "✓  Quilmar Kovant 4.5.1 instalado!") != nullptr; }));
    EXPECT_EQ(readText(record + "/args0"), "bash -c");
    // The command has to name a file called kovant-installer- plus a suffix, with both paths in
    // single quotes for the shell. tmpLeftovers() below expects no temporary files after the run.
    std::regex command(R"('[^']*/kovant-installer-[^']+' --source '/origem/Quilmar.bin' --install)");
    EXPECT_TRUE(std::regex_match(script(), command)) << script();
    std::string text = installLog();
    EXPECT_NE(text.find("instalador: --source /origem/Quilmar.bin --install"), std::string::npos) << text;
    EXPECT_NE(text.find("aviso do instalador"), std::string::npos) << text;
    EXPECT_TRUE(tmpLeftovers().empty());
}

// Closing the window would end the program that reads the installer's output: while the installer
// runs the window has no close button and a close request is refused; its result then comes as usual.
TEST_F(InstallProgressTest, TheWindowStaysOpenUntilTheInstallerHasEnded) {
    addPkexec();
    EXPECT_FALSE(writeFile(installer, waitingInstaller(), 0755));
    // As the installation window: the gate first, then closing ends the program with code 1.
    (void)closeGateOf(window);
    // GTK calls delete-event handlers in the order they were connected and stops at the first that
    // returns TRUE. The gate can therefore refuse the close before this handler ends the program.
    g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                         exitProgram(ExitCode::Cancelled);
                         return TRUE;
                     }),
                     nullptr);
    start();
    // Both conditions matter: the installer has to be running and the close button gone, or the
    // close request below would come too early to prove anything.
    ASSERT_TRUE(waitFor([&] { return runs() == 1 && !gtk_window_get_deletable(window); }));
    gtk_window_close(window);
    pump();
    EXPECT_TRUE(exits().empty());
    EXPECT_TRUE(label(root(), "Instalando Quilmar Kovant 4.5.1..."));
    EXPECT_FALSE(button(root(), "Cancelar"));

    letInstallerFinish();
    ASSERT_TRUE(waitFor([&] { return label(root(), "✓  Quilmar Kovant 4.5.1 instalado!") != nullptr; }));
    EXPECT_TRUE(gtk_window_get_deletable(window));
    EXPECT_NE(readText(home + "/.kovant/update.log")
                  .find("janela mantida aberta: a instalação ainda está em andamento"),
              std::string::npos);
    // With the hold released the same request reaches the handler connected above, which exits
    // with code 1.
    gtk_window_close(window);
    pump();
    EXPECT_EQ(exits(), std::vector<int>{1});
}

TEST_F(InstallProgressTest, RefusedPasswordOffersRetryWhichRunsAgain) {
    // 126 is the status pkexec gives when the authentication dialog is dismissed, and it leads to
    // the retry screen instead of the failure screen.
    addPkexec(126);
    start();
    ASSERT_TRUE(waitFor([&] { return label(root(), "Autenticação necessária") != nullptr; }));
    EXPECT_TRUE(label(root(),
                      "A instalação requer permissão de administrador.\n\nA senha não foi informada ou foi "
                      "digitada incorretamente.\n\nDeseja tentar novamente?"));
    EXPECT_TRUE(button(root(), "Cancelar"));
    EXPECT_EQ(runs(), 1);
    EXPECT_TRUE(tmpLeftovers().empty());

    // From here on pkexec lets the installer run, so the second attempt succeeds; runs() counts
    // both.
    addPkexec();
    ASSERT_TRUE(click(root(), "Tentar novamente"));
    EXPECT_TRUE(label(root(), "Instalando Quilmar Kovant 4.5.1..."));
    ASSERT_TRUE(waitFor([&] { return label(root(), "✓  Quilmar Kovant 4.5.1 instalado!") != nullptr; }));
    EXPECT_EQ(runs(), 2);
    EXPECT_TRUE(exits().empty());
}

TEST_F(InstallProgressTest, CancelOnTheRetryScreenEndsWithCodeOne) {
    addPkexec(126);
    start();
    ASSERT_TRUE(waitFor([&] { return label(root(), "Autenticação necessária") != nullptr; }));
    ASSERT_TRUE(click(root(), "Cancelar"));
    EXPECT_EQ(exits(), std::vector<int>{1});
}

TEST_F(InstallProgressTest, FailureShowsTheErrorWithTheProcessOutput) {
    addPkexec();
    ::setenv("INSTALLER_STATUS", "3", 1);
    start();
    ASSERT_TRUE(waitFor([&] { return label(root(), "✗  Instalação falhou") != nullptr; }));
    std::string d = details();
    // rfind() with position 0 can match only at the start, so this compares the beginning of the
    // details. The installer's status 3 appears as "exit status 3" in the technical detail, and
    // the process output follows under its own heading.
    EXPECT_EQ(
        d.rfind(
            "A instalação falhou.\n\nOcorreu um erro ao instalar o Quilmar Kovant.\n\nTente novamente. Se o "
            "problema persistir, verifique os detalhes do erro.\n\nDetalhe técnico: Erro: exit status 3\n\n"
            "Detalhes do processo:\n",
            0),
        0u)
        << d;
    EXPECT_NE(d.find("instalador: --source"), std::string::npos);
    EXPECT_NE(d.find("aviso do instalador"), std::string::npos);
    EXPECT_NE(installLog().find("aviso do instalador"), std::string::npos);
    EXPECT_TRUE(tmpLeftovers().empty());
    ASSERT_TRUE(click(root(), "Fechar"));
    EXPECT_EQ(exits(), std::vector<int>{1});
}

TEST_F(InstallProgressTest, MissingInstallerIsAFailureWithoutAnyRun) {
    addPkexec();
    // A path that does not exist is noticed before pkexec is started, so nobody is asked for a
    // password in vain and runs() stays 0.
    installer = dir_ + "/nao-existe.bin";
    start();
    ASSERT_TRUE(waitFor([&] { return label(root(), "✗  Instalação falhou") != nullptr; }));
    EXPECT_NE(details().find("Detalhe técnico: installer não encontrado em " + installer), std::string::npos);
    EXPECT_EQ(runs(), 0);
}

TEST_F(InstallProgressTest, RetryButtonStartsOneRunPerScreen) {
    int retries = 0;
    // The callback only counts and changes no screen, so the disabled button is still there to be
    // pressed a second time.
    showAuthRetryDialog(window, Operation::Update, [&] { ++retries; });
    pump();
    EXPECT_TRUE(label(root(),
                      "A atualização requer permissão de administrador.\n\nA senha não foi informada ou foi "
                      "digitada incorretamente.\n\nDeseja tentar novamente?"));
    ASSERT_TRUE(click(root(), "Tentar novamente"));
    EXPECT_EQ(retries, 1);
    GtkWidget* again = button(root(), "Tentar novamente");
    EXPECT_FALSE(gtk_widget_is_sensitive(again));
    gtk_button_clicked(GTK_BUTTON(again)); // fires even on a disabled button
    EXPECT_EQ(retries, 1);
    int w = 0, h = 0;
    gtk_window_get_default_size(window, &w, &h);
    EXPECT_EQ(w, 460);
    EXPECT_EQ(h, 260);
}
