/*
 * Answers each request for the update window with a null pointer.
 */
#include "modes.h"

GtkWindow* openUpdateWindow(GtkApplication*, const std::string&, const std::string&) {
    return nullptr;
}
