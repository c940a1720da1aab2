// Version texts that arrive from the download server or a command line end up in file names, paths and
// URLs, so they are used only in a plain form.
#pragma once
#include <optional>
#include <string>
#include <string_view>

// Letters, digits, ".", "-", "_" and "+", 1 to 64 characters, not starting with "." or "-".
bool isPlainVersion(std::string_view text);

// A version text that passed isPlainVersion: the only kind that goes into names, paths and addresses.
class PlainVersion {
  public:
    // The version, or nothing when the text is not plain.
    static std::optional<PlainVersion> parse(std::string_view text);

    const std::string& text() const { return text_; }
    const char* c_str() const { return text_.c_str(); }
    bool operator==(const PlainVersion&) const = default;

  private:
    explicit PlainVersion(std::string_view text) : text_(text) {}
    std::string text_;
};
