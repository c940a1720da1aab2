/*
 * Shows the notification for an update from 4.5.1 to 4.6.0, presses its buttons and compares the
 * decision passed to the handler with the telemetry events that arrive. The decision is checked
 * right after the click, while events are awaited because they arrive on their own time. A test
 * that expects no event waits a fixed time before it looks.
 */
#include "notification.h"
#include "testing/offer_fixture.h"
#include "testing/screen_test_support.h"
#include "testing/telemetry_recorder.h"

#include <optional>

using namespace screen_test;

namespace {

class NotificationTest : public ScreenTest {
  protected:
    void show(const std::string& terms = "", InstallOffer install = InstallOffer::Offered) {
        showNotification(
            window, offerFrom({.currentVersion = "4.5.1", .newVersion = "4.6.0"}),
            "# Novidades\n\n- **assinatura** em lote", terms,
            [this](const UpdateDecision& d) { decision = d; }, install);
        pump();
    }
    GtkWidget* snoozeBox() {
        return find(root(), GTK_TYPE_CHECK_BUTTON,
                    "Não perguntar sobre a versão 4.6.0 pelos próximos 30 dias");
    }
    GtkWidget* consentBox() {
        return find(root(), GTK_TYPE_CHECK_BUTTON, "Permitir o envio de dados anônimos");
    }
    static void set(GtkWidget* box, bool on) { gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(box), on); }
    // Waits for at least n events of that name; a test that needs an exact number checks the count
    // afterwards.
    bool eventually(const std::string& event, int n = 1) {
        return waitFor([&] { return telemetry.count(event) >= n; }, std::chrono::seconds(10));
    }

    TelemetryRecorder telemetry;
    // Empty until the handler runs, which tells "no decision yet" from a decision whose fields are
    // all false.
    std::optional<UpdateDecision> decision;
};

TEST_F(NotificationTest, ShowsTheOfferAndAnnouncesIt) {
    show();
    auto views = textViews(root());
    ASSERT_GE(views.size(), 2u);
    // The text view holds the rendered text, so the heading and bold marks of the Markdown source
    // are gone.
    EXPECT_EQ(views[0], "Quilmar Kovant 4.6.0 disponível\n\nVersão instalada: 4.5.1 → Nova versão: 4.6.0");
    EXPECT_NE(views[1].find("assinatura em lote"), std::string::npos);
    EXPECT_TRUE(label(root(), "Novidades desta versão:"));
    ASSERT_TRUE(snoozeBox());
    EXPECT_FALSE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(snoozeBox())));
    ASSERT_TRUE(consentBox());
    EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(consentBox())));
    EXPECT_TRUE(find(root(), GTK_TYPE_LABEL, "Email para suporte: ", true));
    EXPECT_TRUE(button(root(), "Agora não"));
    EXPECT_TRUE(gtk_style_context_has_class(gtk_widget_get_style_context(button(root(), "Próximo")),
                                            "suggested-action"));
    ASSERT_TRUE(eventually("atualizacao_notificada"));
    // Showing the screen sends an event but decides nothing.
    EXPECT_FALSE(decision);
}

TEST_F(NotificationTest, NotNowPassesTheSnoozeAndSendsIgnored) {
    show();
    set(snoozeBox(), true);
    ASSERT_TRUE(click(root(), "Agora não"));
    // Fields left out of the initializer keep their false defaults, so this also checks that
    // update and always are false.
    EXPECT_EQ(decision, (UpdateDecision{.snooze = true, .telemetry = true}));
    ASSERT_TRUE(eventually("atualizacao_ignorada"));
    // The press must not announce the offer a second time.
    EXPECT_EQ(telemetry.count("atualizacao_notificada"), 1);
}

TEST_F(NotificationTest, WithoutConsentThePressSendsNothing) {
    show();
    // The box starts checked, so the first event is on its way; waiting for it before clearing the
    // box leaves the press as the only possible source of another.
    ASSERT_TRUE(eventually("atualizacao_notificada"));
    set(consentBox(), false);
    ASSERT_TRUE(click(root(), "Agora não"));
    EXPECT_EQ(decision, (UpdateDecision{}));
    // A sender would have posted by now; the collector is on this machine.
    waitFor([] { return false; }, std::chrono::milliseconds(500));
    // The whole list is compared, so an event of any other name would fail too.
    EXPECT_EQ(telemetry.names(), std::vector<std::string>{"atualizacao_notificada"});
}

TEST_F(NotificationTest, NextShowsTheTermsAndDecidesOnAcceptanceWithTheStatesAtThePress) {
    show("# Termo\n\nAceite.");
    set(snoozeBox(), true);
    ASSERT_TRUE(click(root(), "Próximo"));
    // With terms to show, the press alone decides nothing.
    EXPECT_FALSE(decision);
    EXPECT_TRUE(label(root(), "Para prosseguir com a atualização, leia e aceite o Termo de Uso acima."));
    // Arrives before "Aceitar e continuar" is pressed, since the event belongs to the press on
    // "Próximo".
    ASSERT_TRUE(eventually("atualizacao_aceita"));
    ASSERT_TRUE(click(root(), "Aceitar e continuar"));
    EXPECT_EQ(decision, (UpdateDecision{.update = true, .snooze = true, .telemetry = true}));
}

TEST_F(NotificationTest, NextWithoutTermsDecidesAtOnce) {
    show();
    set(consentBox(), false);
    ASSERT_TRUE(click(root(), "Próximo"));
    // With empty terms the decision is there as soon as the click returns.
    EXPECT_EQ(decision, (UpdateDecision{.update = true}));
    // Absence cannot be awaited, so the condition is never true and the full 300 ms pass.
    waitFor([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(telemetry.count("atualizacao_aceita"), 0);
}

} // namespace

// Under the administrator's "somente_avisar" the user learns of the version and cannot install it.
TEST_F(NotificationTest, ManagedByTheAdministratorThereIsNoWayToInstall) {
    show("", InstallOffer::ManagedByAdministrator);
    EXPECT_TRUE(label(root(), adminManagedUpdatesText));
    EXPECT_FALSE(button(root(), "Próximo"));
    set(snoozeBox(), true);
    ASSERT_TRUE(click(root(), "Agora não"));
    EXPECT_EQ(decision, (UpdateDecision{.snooze = true, .telemetry = true}));
}
