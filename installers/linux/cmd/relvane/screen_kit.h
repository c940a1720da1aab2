// Building blocks that every screen of the assistant uses: one window whose content is replaced
// screen by screen, labels, separators, button rows and the support line.
#pragma once
#include "operation.h"
#include <functional>
#include <gtk/gtk.h>
#include <string>

// Replaces the window's only child with `content` and shows it.
void setWindowContent(GtkWindow* window, GtkWidget* content);
// Sets the window's size and centres it on the screen.
void resizeAndCenter(GtkWindow* window, int width, int height);
// Closes the window the way the program does (no close interception): the window is destroyed.
void closeWindow(GtkWindow* window);

GtkWidget* boldCenteredLabel(const std::string& text);
GtkWidget* boldLabel(const std::string& text);
GtkWidget* wrappedCenteredLabel(const std::string& text);
GtkWidget* plainLabel(const std::string& text);
GtkWidget* separator();
// "Email para suporte: <e-mail>  ·  Telefone: <phone>", centred and word-wrapped.
GtkWidget* supportLine();

GtkWidget* primaryButton(const std::string& text);   // "suggested-action"
GtkWidget* dangerousButton(const std::string& text); // "destructive-action"
GtkWidget* plainButton(const std::string& text);
// Runs `fn` on every click of the button.
void onClicked(GtkWidget* button, std::function<void()> fn);

// A grid of two equal columns holding the two buttons.
GtkWidget* twoButtonGrid(GtkWidget* left, GtkWidget* right);
// The widget centred in its own row.
GtkWidget* centeredRow(GtkWidget* child);

// A vertical box with the screens' padding.
GtkWidget* paddedVBox();
GtkWidget* vbox();
void boxAppend(GtkWidget* box, GtkWidget* child, bool expand = false);
// Top, centre (taking the remaining height; may be null) and bottom.
GtkWidget* borderLayout(GtkWidget* top, GtkWidget* centre, GtkWidget* bottom);
// A vertical scroll area with a minimum height.
GtkWidget* verticalScroll(GtkWidget* child, int minHeight);

// "Novidades desta versão:" over the release notes (Markdown) in a scroll area of that minimum height.
GtkWidget* releaseNotesPane(const std::string& releaseNotes, int minHeight);
// The consent to anonymous data, ticked until the user says otherwise.
GtkWidget* consentCheckBox();

// "instalação"/"atualização", or "Instalação"/"Atualização" when capitalised.
const char* operationWord(Operation operation, bool capitalised = false);
