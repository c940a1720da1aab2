/*
 * Turns Markdown text into styled text in a GtkTextBuffer. The input is first made valid UTF-8,
 * cmark parses it into a tree, and Renderer visits that tree in document order. Containers report
 * an enter and an exit event, leaves just an enter event. Styling is kept as a stack of tags: a
 * styled container pushes its tag on enter and pops it on exit, and text inserted in between gets
 * the whole stack. Blank lines are mostly written by the block that ends, so the surplus at the
 * end of the text is trimmed last.
 */
#include "markdown_view.h"

#include "comum/text.h"

#include <cmark.h>
#include <memory>
#include <string>
#include <vector>

namespace {

// Freeing the root node frees the whole tree below it, so one owner for the document is enough.
struct NodeFree {
    void operator()(cmark_node* n) const { cmark_node_free(n); }
};
// The iterator refers to nodes of the tree, so the document must outlive its use; render() keeps
// the iterator local while its caller owns the document.
struct IterFree {
    void operator()(cmark_iter* i) const { cmark_iter_free(i); }
};

// Creates a tag on first use and finds it again afterwards. Clearing a buffer's text leaves its
// tag table alone, so a second rendering meets the tags of the first, and the table refuses a
// second tag of the same name.
GtkTextTag* tagNamed(GtkTextBuffer* buffer, const char* name) {
    GtkTextTagTable* table = gtk_text_buffer_get_tag_table(buffer);
    if (GtkTextTag* tag = gtk_text_tag_table_lookup(table, name))
        return tag;
    std::string n = name;
    if (n == "h1")
        return gtk_text_buffer_create_tag(buffer, name, "weight", PANGO_WEIGHT_BOLD, "scale", 1.6,
                                          "pixels-below-lines", 4, nullptr);
    if (n == "h2")
        return gtk_text_buffer_create_tag(buffer, name, "weight", PANGO_WEIGHT_BOLD, "scale", 1.35,
                                          "pixels-below-lines", 4, nullptr);
    if (n == "h3")
        return gtk_text_buffer_create_tag(buffer, name, "weight", PANGO_WEIGHT_BOLD, "scale", 1.15,
                                          "pixels-below-lines", 2, nullptr);
    if (n == "bold")
        return gtk_text_buffer_create_tag(buffer, name, "weight", PANGO_WEIGHT_BOLD, nullptr);
    if (n == "italic")
        return gtk_text_buffer_create_tag(buffer, name, "style", PANGO_STYLE_ITALIC, nullptr);
    if (n == "code")
        return gtk_text_buffer_create_tag(buffer, name, "family", "monospace", nullptr);
    if (n == "link")
        return gtk_text_buffer_create_tag(buffer, name, "foreground", "#1a5fb4", "underline",
                                          PANGO_UNDERLINE_SINGLE, nullptr);
    if (n == "quote")
        return gtk_text_buffer_create_tag(buffer, name, "style", PANGO_STYLE_ITALIC, "left-margin", 24,
                                          nullptr);
    // "list1", "list2", ...: the indentation of a list item by its depth.
    if (n.rfind("list", 0) == 0) {
        // std::stoi throws when no digits follow "list"; enter() appends the list depth to the
        // name.
        int depth = std::stoi(n.substr(4));
        return gtk_text_buffer_create_tag(buffer, name, "left-margin", 12 + 20 * depth, "indent", -12,
                                          nullptr);
    }
    return gtk_text_buffer_create_tag(buffer, name, nullptr);
}

// Walks the document and writes it into the buffer.
class Renderer {
  public:
    explicit Renderer(GtkTextBuffer* buffer) : buffer_(buffer) {}

    void render(cmark_node* doc) {
        std::unique_ptr<cmark_iter, IterFree> iter(cmark_iter_new(doc));
        cmark_event_type ev;
        // The first cmark_iter_next() is what moves the iterator onto the document node, so it has
        // to come before cmark_iter_get_node().
        while ((ev = cmark_iter_next(iter.get())) != CMARK_EVENT_DONE) {
            cmark_node* node = cmark_iter_get_node(iter.get());
            if (ev == CMARK_EVENT_ENTER)
                enter(node);
            else if (ev == CMARK_EVENT_EXIT)
                exit(node);
        }
        trimTrailingNewlines();
    }

  private:
    // One entry per list that is open at the moment; `next` is the number for the coming item and
    // is used in ordered lists alone.
    struct ListState {
        bool ordered;
        int next;
    };

    // Appends at the end of the buffer and applies the active tags to just the new part. An empty
    // text returns early and so leaves afterMarker_ as it was.
    void insert(const std::string& text) {
        if (text.empty())
            return;
        afterMarker_ = false;
        GtkTextIter end;
        gtk_text_buffer_get_end_iter(buffer_, &end);
        // Inserting invalidates iterators, so the start is remembered as a character offset and
        // looked up again afterwards.
        int startOffset = gtk_text_iter_get_offset(&end);
        gtk_text_buffer_insert(buffer_, &end, text.c_str(), static_cast<int>(text.size()));
        GtkTextIter start;
        gtk_text_buffer_get_iter_at_offset(buffer_, &start, startOffset);
        gtk_text_buffer_get_end_iter(buffer_, &end);
        for (GtkTextTag* tag : active_)
            gtk_text_buffer_apply_tag(buffer_, tag, &start, &end);
    }

    // An empty buffer counts as a line start, so the first block gets no line end before it.
    bool atLineStart() {
        GtkTextIter end;
        gtk_text_buffer_get_end_iter(buffer_, &end);
        return gtk_text_iter_is_start(&end) || gtk_text_iter_starts_line(&end);
    }

    // Makes sure a block starts on its own line. It adds at most one line end; the blank line
    // between blocks comes from exit() of the block before.
    void newBlock() {
        if (afterMarker_) { // an item's first block goes on the marker's line
            afterMarker_ = false;
            return;
        }
        if (!atLineStart())
            insert("\n");
    }

    void push(const char* tag) { active_.push_back(tagNamed(buffer_, tag)); }
    void pop() {
        if (!active_.empty())
            active_.pop_back();
    }

    // A paragraph counts as tight when its direct parent is an item of a tight list; one inside a
    // quote within that item does not.
    static bool inTightList(cmark_node* node) {
        cmark_node* parent = cmark_node_parent(node);
        if (!parent || cmark_node_get_type(parent) != CMARK_NODE_ITEM)
            return false;
        cmark_node* list = cmark_node_parent(parent);
        return list && cmark_node_get_list_tight(list);
    }

    void enter(cmark_node* node) {
        // cmark gives null for node types that hold no text, hence the fallbacks to "" below.
        const char* literal = cmark_node_get_literal(node);
        switch (cmark_node_get_type(node)) {
        case CMARK_NODE_HEADING: {
            // Called before push(), so that a separating line end does not take the heading's tag.
            newBlock();
            int level = cmark_node_get_heading_level(node);
            // Levels 4 to 6 share the look of level 3.
            push(level <= 1 ? "h1" : level == 2 ? "h2" : "h3");
            break;
        }
        case CMARK_NODE_PARAGRAPH:
            newBlock();
            break;
        case CMARK_NODE_LIST:
            newBlock();
            lists_.push_back(
                {cmark_node_get_list_type(node) == CMARK_ORDERED_LIST, cmark_node_get_list_start(node)});
            break;
        case CMARK_NODE_ITEM: {
            newBlock();
            // The item's own list is already on lists_, so an item of an outermost list gets
            // "list1".
            push(("list" + std::to_string(lists_.size())).c_str());
            std::string marker = "• ";
            // A list that starts at 3 has next = 3: its items get "3. ", then "4. ".
            if (!lists_.empty() && lists_.back().ordered)
                marker = std::to_string(lists_.back().next++) + ". ";
            insert(marker);
            // Set after insert(marker), because insert() clears the flag.
            afterMarker_ = true;
            break;
        }
        case CMARK_NODE_BLOCK_QUOTE:
            newBlock();
            push("quote");
            break;
        case CMARK_NODE_CODE_BLOCK:
            newBlock();
            push("code");
            insert(literal ? literal : "");
            pop();
            // A code block's text brings its own line end, so this one, outside the "code" tag,
            // makes the blank line after the block.
            insert("\n");
            break;
        case CMARK_NODE_HTML_BLOCK:
            newBlock();
            insert(literal ? literal : "");
            break;
        case CMARK_NODE_THEMATIC_BREAK:
            newBlock();
            insert("――――――――――\n\n");
            break;
        case CMARK_NODE_TEXT:
        case CMARK_NODE_HTML_INLINE:
            insert(literal ? literal : "");
            break;
        case CMARK_NODE_CODE:
            push("code");
            insert(literal ? literal : "");
            pop();
            break;
        case CMARK_NODE_SOFTBREAK:
            // A line end inside a paragraph of the source becomes a space, which leaves the
            // wrapping to the view.
            insert(" ");
            break;
        case CMARK_NODE_LINEBREAK:
            insert("\n");
            break;
        case CMARK_NODE_STRONG:
            push("bold");
            break;
        case CMARK_NODE_EMPH:
            push("italic");
            break;
        case CMARK_NODE_LINK:
            push("link");
            break;
        default:
            break;
        }
    }

    void exit(cmark_node* node) {
        switch (cmark_node_get_type(node)) {
        case CMARK_NODE_HEADING:
            // Popped first, so that the blank line after the heading is not tagged as part of it.
            pop();
            insert("\n\n");
            break;
        case CMARK_NODE_PARAGRAPH:
            insert(inTightList(node) ? "\n" : "\n\n");
            break;
        case CMARK_NODE_LIST:
            if (!lists_.empty())
                lists_.pop_back();
            // A nested list adds no blank line of its own; the outermost one does it once for all
            // levels.
            if (lists_.empty())
                insert("\n");
            break;
        case CMARK_NODE_ITEM:
        case CMARK_NODE_BLOCK_QUOTE:
        case CMARK_NODE_STRONG:
        case CMARK_NODE_EMPH:
        case CMARK_NODE_LINK:
            // Matches the one push() that enter() made for each of these node types; a push
            // without its pop would style the rest of the text.
            pop();
            break;
        default:
            break;
        }
    }

    void trimTrailingNewlines() {
        GtkTextIter end, start;
        gtk_text_buffer_get_end_iter(buffer_, &end);
        start = end;
        // Walks back to the last character that is not a line end: for "fim\n\n" the start stops
        // at offset 3 and offsets 3 to 5 are deleted. With nothing but line ends it reaches offset
        // 0 and the buffer ends up empty.
        while (gtk_text_iter_backward_char(&start)) {
            if (gtk_text_iter_get_char(&start) != '\n') {
                gtk_text_iter_forward_char(&start);
                break;
            }
        }
        gtk_text_buffer_delete(buffer_, &start, &end);
    }

    GtkTextBuffer* buffer_;
    // The tags of the containers now open, outermost first; the buffer's tag table owns them.
    std::vector<GtkTextTag*> active_;
    std::vector<ListState> lists_;
    // True from an item's marker until the next block or text, so that the item's first paragraph
    // does not move to a new line.
    bool afterMarker_ = false;
};

} // namespace

void renderMarkdown(GtkTextBuffer* buffer, const std::string& markdown) {
    gtk_text_buffer_set_text(buffer, "", 0);
    // Texts from files and the network may be in another encoding or damaged: the toolkit takes only
    // UTF-8 and would show nothing at all of a text with one bad byte.
    const std::string text = validUtf8(markdown);
    std::unique_ptr<cmark_node, NodeFree> doc(
        cmark_parse_document(text.data(), text.size(), CMARK_OPT_DEFAULT));
    // The buffer was cleared above, so a failed parse leaves it empty rather than with the old
    // text.
    if (!doc)
        return;
    Renderer(buffer).render(doc.get());
}

GtkWidget* markdownView(const std::string& markdown) {
    GtkWidget* view = gtk_text_view_new();
    gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), GTK_WRAP_WORD);
    gtk_text_view_set_editable(GTK_TEXT_VIEW(view), FALSE);
    gtk_text_view_set_cursor_visible(GTK_TEXT_VIEW(view), FALSE);
    gtk_text_view_set_left_margin(GTK_TEXT_VIEW(view), 4);
    gtk_text_view_set_right_margin(GTK_TEXT_VIEW(view), 4);
    // A view that is not editable refuses the user's typing, not changes made through its buffer.
    renderMarkdown(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), markdown);
    return view;
}
