/*
 * Turns errno values into message text and Error values.
 */
#include "comum/error.h"

#include <cstring>

std::string errnoText(int err) {
    return std::strerror(err);
}

Error errnoError(int err) {
    return Error{errnoText(err)};
}
