/*
 * Adds one application-priority style sheet to the default screen, giving disabled text colours
 * that the current theme itself defines, so it follows a light or a dark theme alike.
 */
#include "theme.h"

namespace {

// The base theme's own colour names: text views use theme_text_color, other widgets theme_fg_color.
const char* const kLegibleCss =
    "textview:disabled text, textview text:disabled { color: @theme_text_color; }\n"
    "label:disabled, button:disabled, button:disabled label,"
    " checkbutton:disabled, checkbutton:disabled label { color: @theme_fg_color; }\n";

} // namespace

void applyLegibleTheme(GtkApplication* /*app*/) {
    GdkScreen* screen = gdk_screen_get_default();
    if (!screen)
        return;
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, kLegibleCss, -1, nullptr);
    gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(provider),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The screen holds its own reference, so the provider stays in force after this one is
    // dropped.
    g_object_unref(provider);
}
