// Errors are values that carry their Portuguese message; a wrapping error is its context,
// ": " and the cause's text.
#pragma once
#include <string>
#include <string_view>
#include <utility>

struct [[nodiscard]] Error {
    std::string message;

    explicit operator bool() const { return !message.empty(); }
};

inline Error makeError(std::string message) {
    return Error{std::move(message)};
}

inline Error wrapError(std::string_view context, const Error& cause) {
    return Error{std::string(context) + ": " + cause.message};
}

// The text of errno as the C library words it (for example "No such file or directory").
std::string errnoText(int err);
Error errnoError(int err);

// A value or the error that prevented it.
template <class T> struct [[nodiscard]] Result {
    T value{};
    Error error;

    bool ok() const { return !error; }
};
