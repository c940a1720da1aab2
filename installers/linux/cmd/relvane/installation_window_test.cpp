/*
 * Drives the two installation screens through their widgets and checks what the user sees, what is
 * logged and what the installer is given. Each test puts a screen in the fixture's window, finds
 * buttons and labels by their text and clicks through. Exits and installer runs are recorded by
 * the fixture instead of ending the test, so a test can go on after a refusal and read the
 * recorded codes, script and log.
 */
#include "installation_window.h"
#include "testing/offer_fixture.h"
#include "testing/privileged_standins.h"
#include "update_log.h"

using namespace screen_test;

class InstallationWindowTest : public PrivilegedRunTest {
  protected:
    // The same path serves as the offer's installer and as the source. Terms are empty unless
    // given, so by default "Próximo" skips the terms screen.
    void show(const std::string& current, const std::string& terms = "") {
        showInstallationDialog(
            window, offerFrom({.currentVersion = current, .newVersion = "4.5.1", .installerPath = installer}),
            installer, "## Novidades\n\n- item", terms);
        pump();
    }
    std::string log() { return readText(home + "/.kovant/update.log"); }
};

TEST_F(InstallationWindowTest, HeadingNamesTheKindOfInstallation) {
    struct Case {
        std::string current, heading;
    } cases[] = {
        {"", "Instalando Quilmar Kovant 4.5.1\n\nBem-vindo! Confira as novidades desta versão antes de "
             "instalar."},
        {"4.5.1",
         "Reinstalando Quilmar Kovant 4.5.1\n\nA versão 4.5.1 já está instalada. Deseja reinstalar?"},
        {"4.4.0",
         "Atualizando Quilmar Kovant\n\nVersão instalada: 4.4.0 → Nova versão: 4.5.1\n\nConfira as novidades "
         "antes de atualizar."},
    };
    // Each round puts a new screen in the same window. The expected texts are the rendered ones:
    // the "##" and "**" marks are gone and "- item" has become a bullet.
    for (const auto& c : cases) {
        show(c.current);
        auto views = textViews(root());
        // Must stop the test on failure, as the next lines index both views.
        ASSERT_EQ(views.size(), 2u);
        EXPECT_EQ(views[0], c.heading);
        EXPECT_EQ(views[1], "Novidades\n\n• item");
        EXPECT_TRUE(label(root(), "Novidades desta versão:"));
        GtkWidget* consent = find(root(), GTK_TYPE_CHECK_BUTTON, "Permitir o envio de dados anônimos");
        ASSERT_TRUE(consent);
        // Consent starts ticked; the user has to opt out.
        EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(consent)));
        EXPECT_TRUE(find(root(), GTK_TYPE_LABEL, "Email para suporte: ", true));
        EXPECT_TRUE(button(root(), "Cancelar"));
    }
}

TEST_F(InstallationWindowTest, CancelEndsWithCodeOne) {
    show("");
    ASSERT_TRUE(click(root(), "Cancelar"));
    EXPECT_EQ(exits(), std::vector<int>{1});
    EXPECT_NE(log().find("[relvane] instalação cancelada pelo usuário\n"), std::string::npos);
}

TEST_F(InstallationWindowTest, TermsRefusedEndWithCodeOne) {
    show("", "# Termo\n\nCláusula **um**.");
    ASSERT_TRUE(click(root(), "Próximo"));
    EXPECT_TRUE(label(root(), "Termo de Uso — Quilmar Kovant"));
    EXPECT_TRUE(label(root(), "Para prosseguir com a instalação, leia e aceite o Termo de Uso acima."));
    EXPECT_EQ(textViews(root()), std::vector<std::string>{"Termo\n\nCláusula um."});
    int w = 0, h = 0;
    // The size comes from the terms screen, which resizes the window once its content is set.
    gtk_window_get_default_size(window, &w, &h);
    EXPECT_EQ(w, 600);
    EXPECT_EQ(h, 580);
    ASSERT_TRUE(click(root(), "Recusar"));
    EXPECT_EQ(exits(), std::vector<int>{1});
    EXPECT_NE(log().find("termo de uso recusado — instalação cancelada"), std::string::npos);
    // Refusing must leave the installer unstarted, not merely end with the right code.
    EXPECT_EQ(runs(), 0);
}

TEST_F(InstallationWindowTest, UpdateTermsUseTheWordAtualizacao) {
    int accepted = 0;
    // Called directly, without the installation screen, as another flow would with its own
    // operation and callback.
    showTermsOfUseDialog(window, "Termo", Operation::Update, [&] { ++accepted; });
    pump();
    EXPECT_TRUE(label(root(), "Para prosseguir com a atualização, leia e aceite o Termo de Uso acima."));
    ASSERT_TRUE(click(root(), "Recusar"));
    EXPECT_EQ(exits(), std::vector<int>{1});
    EXPECT_NE(log().find("termo de uso recusado — atualização cancelada"), std::string::npos);
    // The recorded exit leaves the screen in place, so the same one can also be accepted. The
    // callback must have run once in total, which shows that the refusal did not run it.
    ASSERT_TRUE(click(root(), "Aceitar e continuar"));
    EXPECT_EQ(accepted, 1);
    EXPECT_NE(log().find("termo de uso aceito"), std::string::npos);
}

TEST_F(InstallationWindowTest, EmptyTermsRunTheAcceptanceAtOnce) {
    int accepted = 0;
    showTermsOfUseDialog(window, "", Operation::Installation, [&] { ++accepted; });
    // Checked with no click and no event handling in between: the callback has run by the time the
    // call returns.
    EXPECT_EQ(accepted, 1);
    EXPECT_NE(log().find("termo de uso não disponível — prosseguindo sem exibição"), std::string::npos);
}

TEST_F(InstallationWindowTest, AcceptedTermsLeadToProgressAndTheInstallerRunsWithConsent) {
    addPkexec();
    show("", "Termo");
    ASSERT_TRUE(click(root(), "Próximo"));
    ASSERT_TRUE(click(root(), "Aceitar e continuar"));
    // The installation finishes after the click has returned, so the final label is waited for.
    EXPECT_TRUE(waitFor([&] { return label(root(), "✓  Quilmar Kovant 4.5.1 instalado!") != nullptr; }));
    ASSERT_EQ(runs(), 1);
    // The consent box was left ticked, so the option that turns telemetry off must be absent.
    EXPECT_EQ(script().find("--sem-telemetria"), std::string::npos);
    EXPECT_NE(log().find("iniciando instalação — fonte: " + installer + ", telemetria: true"),
              std::string::npos);
}

TEST_F(InstallationWindowTest, EmptyTermsGoStraightToProgressAndUntickedConsentReachesTheInstaller) {
    addPkexec();
    show("");
    // Has to happen before "Próximo", whose handler reads the box.
    gtk_toggle_button_set_active(
        GTK_TOGGLE_BUTTON(find(root(), GTK_TYPE_CHECK_BUTTON, "Permitir o envio de dados anônimos")), FALSE);
    ASSERT_TRUE(click(root(), "Próximo"));
    EXPECT_TRUE(label(root(), "Instalando Quilmar Kovant 4.5.1..."));
    EXPECT_TRUE(label(root(), "Aguardando autenticação de administrador..."));
    EXPECT_TRUE(waitFor([&] { return label(root(), "✓  Quilmar Kovant 4.5.1 instalado!") != nullptr; }));
    ASSERT_EQ(runs(), 1);
    std::string s = script();
    // Compares the end of the script, so it also shows that no icon option stands between the two
    // options and that no migration script, which would end in an exit line, surrounds the
    // command.
    EXPECT_EQ(s.substr(s.size() - std::string(" --install --sem-telemetria").size()),
              " --install --sem-telemetria");
    EXPECT_NE(log().find("iniciando instalação — fonte: " + installer + ", telemetria: false"),
              std::string::npos);
}
