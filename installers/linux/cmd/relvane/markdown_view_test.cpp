/*
 * Renders Markdown samples through markdownView and compares the resulting plain text and the
 * names of the tags found at chosen places. The samples cover block and inline styles, nested
 * lists, plain and empty text, and bytes that are not valid UTF-8. Tag lookups go by character
 * offset, so positions found in the UTF-8 string are converted first.
 */
#include "markdown_view.h"
#include "testing/screen_test_support.h"

using namespace screen_test;

namespace {

// Names of the tags at the character offset.
std::vector<std::string> tagsAt(GtkTextBuffer* b, int offset) {
    GtkTextIter it;
    gtk_text_buffer_get_iter_at_offset(b, &it, offset);
    std::vector<std::string> names;
    // The caller frees the returned list but not the tags in it; the name read below is a copy and
    // is freed as well.
    GSList* tags = gtk_text_iter_get_tags(&it);
    for (GSList* l = tags; l; l = l->next) {
        gchar* name = nullptr;
        g_object_get(l->data, "name", &name, nullptr);
        names.push_back(name ? name : "");
        g_free(name);
    }
    g_slist_free(tags);
    return names;
}

bool has(const std::vector<std::string>& v, const std::string& x) {
    return std::find(v.begin(), v.end(), x) != v.end();
}

} // namespace

class MarkdownTest : public ScreenTest {};

TEST_F(MarkdownTest, BlocksAndInlinesBecomeTextWithTags) {
    GtkWidget* view =
        markdownView("# Título\n\nTexto **forte** e _leve_ com `código` e [elo](https://x).\nsegue\n\n"
                     "- um\n- dois\n  1. a\n  2. b\n\n### Menor\n\nfim");
    EXPECT_FALSE(gtk_text_view_get_editable(GTK_TEXT_VIEW(view)));
    EXPECT_EQ(gtk_text_view_get_wrap_mode(GTK_TEXT_VIEW(view)), GTK_WRAP_WORD);
    std::string text = textOf(view);
    EXPECT_EQ(
        text,
        "Título\n\nTexto forte e leve com código e elo. segue\n\n• um\n• dois\n1. a\n2. b\n\nMenor\n\nfim");
    GtkTextBuffer* b = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
    // Offsets in a text buffer count characters, while find() counts bytes: "Título" has 6
    // characters in 7 bytes, so "forte" is at byte 15 but at offset 14.
    auto at = [&](const std::string& needle) {
        return tagsAt(
            b, static_cast<int>(g_utf8_pointer_to_offset(text.c_str(), text.c_str() + text.find(needle))));
    };
    EXPECT_TRUE(has(at("Título"), "h1"));
    EXPECT_TRUE(has(at("forte"), "bold"));
    EXPECT_TRUE(has(at("leve"), "italic"));
    EXPECT_TRUE(has(at("código"), "code"));
    EXPECT_TRUE(has(at("elo."), "link"));
    EXPECT_FALSE(has(at("segue"), "link"));
    EXPECT_TRUE(has(at("• um"), "list1"));
    EXPECT_TRUE(has(at("1. a"), "list2"));
    EXPECT_TRUE(has(at("Menor"), "h3"));
    // No tag may remain on the last paragraph, which shows that the pushes and pops before it
    // balanced.
    EXPECT_TRUE(at("fim").empty());
}

TEST_F(MarkdownTest, PlainTextAndEmptyTextRender) {
    EXPECT_EQ(textOf(markdownView("Nenhuma informação de versão disponível.")),
              "Nenhuma informação de versão disponível.");
    EXPECT_EQ(textOf(markdownView("")), "");
}

// A terms or notes file saved in Latin-1 (or damaged) shows with replacement marks instead of an empty
// pane; G_DEBUG=fatal-warnings turns any toolkit complaint about the text into a failure.
TEST_F(MarkdownTest, TextThatIsNotUtf8StillShows) {
    // U+FFFD in UTF-8. One is expected for each bad byte: one for \xE3 and two for \xFF\xFE.
    const std::string r = "\xEF\xBF\xBD";
    EXPECT_EQ(textOf(markdownView("# Termo de Uso\n\nVers\xE3o 1 \xFF\xFE fim")),
              "Termo de Uso\n\nVers" + r + "o 1 " + r + r + " fim");
}
