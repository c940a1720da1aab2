// Helpers for in-process screen tests: find widgets by their text, click like a user, wait for the
// main loop, and a scratch home directory per test.
#pragma once
#include "comum/durable_write.h"
#include "comum/files.h"
#include "comum/testing/scratch_dir.h"

#include <chrono>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace screen_test {

inline std::vector<int>& exits() {
    static std::vector<int> codes;
    return codes;
}
inline void recordExit(int code) {
    exits().push_back(code);
}

inline void collect(GtkWidget* w, std::vector<GtkWidget*>& out) {
    out.push_back(w);
    if (GTK_IS_CONTAINER(w))
        gtk_container_forall(
            GTK_CONTAINER(w),
            +[](GtkWidget* c, gpointer data) { collect(c, *static_cast<std::vector<GtkWidget*>*>(data)); },
            &out);
}

inline std::vector<GtkWidget*> allWidgets(GtkWidget* root) {
    std::vector<GtkWidget*> out;
    collect(root, out);
    return out;
}

inline std::string textOf(GtkWidget* w) {
    if (GTK_IS_BUTTON(w)) {
        const char* l = gtk_button_get_label(GTK_BUTTON(w));
        return l ? l : "";
    }
    if (GTK_IS_LABEL(w))
        return gtk_label_get_text(GTK_LABEL(w));
    if (GTK_IS_TEXT_VIEW(w)) {
        GtkTextBuffer* b = gtk_text_view_get_buffer(GTK_TEXT_VIEW(w));
        GtkTextIter s, e;
        gtk_text_buffer_get_bounds(b, &s, &e);
        char* t = gtk_text_buffer_get_text(b, &s, &e, FALSE);
        std::string out = t;
        g_free(t);
        return out;
    }
    return "";
}

// The first widget of the type whose text equals `text` (or contains it, with `partial`).
inline GtkWidget* find(GtkWidget* root, GType type, const std::string& text, bool partial = false) {
    for (GtkWidget* w : allWidgets(root)) {
        if (!G_TYPE_CHECK_INSTANCE_TYPE(w, type))
            continue;
        std::string t = textOf(w);
        if (partial ? t.find(text) != std::string::npos : t == text)
            return w;
    }
    return nullptr;
}

inline GtkWidget* button(GtkWidget* root, const std::string& label) {
    return find(root, GTK_TYPE_BUTTON, label);
}
inline GtkWidget* label(GtkWidget* root, const std::string& text) {
    return find(root, GTK_TYPE_LABEL, text);
}

inline std::vector<std::string> textViews(GtkWidget* root) {
    std::vector<std::string> out;
    for (GtkWidget* w : allWidgets(root))
        if (GTK_IS_TEXT_VIEW(w))
            out.push_back(textOf(w));
    return out;
}

inline void pump() {
    while (gtk_events_pending())
        gtk_main_iteration_do(FALSE);
}

// Runs the main loop until the condition holds or the time is up.
inline bool waitFor(const std::function<bool()>& cond,
                    std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(2000);
    }
    pump();
    return true;
}

// Clicks like a user: only a visible, mapped and sensitive button.
inline ::testing::AssertionResult click(GtkWidget* root, const std::string& labelText) {
    GtkWidget* b = button(root, labelText);
    if (!b)
        return ::testing::AssertionFailure() << "botão ausente: " << labelText;
    // A user clicks once the screen is on display: a new screen is mapped after the X server's answer.
    waitFor([b] { return gtk_widget_get_mapped(b); }, std::chrono::seconds(5));
    if (!gtk_widget_is_visible(b) || !gtk_widget_get_mapped(b) || !gtk_widget_is_sensitive(b))
        return ::testing::AssertionFailure()
               << "botão não clicável: " << labelText << " (visível " << gtk_widget_is_visible(b)
               << ", mapeado " << gtk_widget_get_mapped(b) << ", sensível " << gtk_widget_is_sensitive(b)
               << ")";
    gtk_button_clicked(GTK_BUTTON(b));
    pump();
    return ::testing::AssertionSuccess();
}

inline std::string readText(const std::string& path) {
    auto r = readFile(path);
    return r.ok() ? r.value : "";
}

// A shown window and a scratch HOME (and TMPDIR) for one test; the exit recorder is emptied.
class ScreenTest : public ::testing::Test {
  protected:
    void SetUp() override {
        scratch_ = ScratchDir("relvane-test-");
        dir_ = scratch_.path();
        home = dir_ + "/home";
        tmp = dir_ + "/tmp";
        EXPECT_FALSE(makeDirs(home, 0755));
        EXPECT_FALSE(makeDirs(tmp, 0755));
        savedPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("TMPDIR", tmp.c_str(), 1);
        ::unsetenv("APPDIR");
        ::unsetenv("XDG_CONFIG_HOME");
        exits().clear();
        window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
        gtk_widget_show(GTK_WIDGET(window));
        weak_ = GTK_WIDGET(window);
        g_object_add_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&weak_));
    }
    void TearDown() override {
        if (weak_)
            gtk_widget_destroy(weak_); // popups go with it (destroy with parent)
        pump();
        ::setenv("PATH", savedPath_.c_str(), 1);
        scratch_ = {};
    }

    GtkWidget* root() { return GTK_WIDGET(window); }
    bool windowAlive() const { return weak_ != nullptr; }
    // Puts an executable script on PATH ahead of everything else.
    void addTool(const std::string& name, const std::string& script) {
        std::string bin = dir_ + "/bin";
        EXPECT_FALSE(makeDirs(bin, 0755));
        EXPECT_FALSE(writeFile(bin + "/" + name, script, 0755));
        ::setenv("PATH", (bin + ":" + savedPath_).c_str(), 1);
    }

    GtkWindow* window = nullptr;
    std::string home, tmp;
    ScratchDir scratch_;
    std::string dir_;

  private:
    GtkWidget* weak_ = nullptr;
    std::string savedPath_;
};

} // namespace screen_test
