// Markdown shown as rich text: cmark's tree walked into a GtkTextBuffer with tags for headings,
// bold, italic, lists, inline code and links.
#pragma once
#include <gtk/gtk.h>
#include <string>

// A read-only, word-wrapped text view holding the rendered text.
GtkWidget* markdownView(const std::string& markdown);
// Replaces the buffer's content with the rendered text (the buffer's tag table gets the tags).
void renderMarkdown(GtkTextBuffer* buffer, const std::string& markdown);
