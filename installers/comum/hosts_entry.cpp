/*
 * Builds the installer's hosts line and searches hosts text for a name in two ways. lineMapsHost
 * splits a line into fields and wants a whole host field, while linesNamingHost accepts the name
 * anywhere in the line. Both lower the ASCII case of the two sides first.
 */
#include "comum/hosts_entry.h"

#include "comum/text.h"

namespace {

// With "\r" among the blanks, a file with CRLF line ends does not leave it stuck to the last name.
constexpr std::string_view kBlank = " \t\r\v\f";

// The lines of the text, a last line without its new line included.
std::vector<std::string_view> linesOf(std::string_view text) {
    // The views point into the caller's text, which must outlive them. "a\nb" and "a\nb\n" both
    // give "a" and "b".
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        size_t end = text.find('\n');
        lines.push_back(text.substr(0, end));
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

} // namespace

std::string hostsEntryLine(std::string_view host) {
    return "127.0.0.1\t" + std::string(host);
}

std::string hostsEntryRecordText(std::string_view host) {
    return hostsEntryLine(host) + "\n";
}

bool recordSaysEntryAdded(std::string_view recordText, std::string_view host) {
    return !host.empty() && recordText == hostsEntryRecordText(host);
}

bool lineMapsHost(std::string_view line, std::string_view host) {
    if (host.empty())
        return false;
    // Without a "#", find gives npos and substr keeps the whole line.
    line = line.substr(0, line.find('#'));
    const std::string wanted = toLowerAscii(host);
    bool address = true; // the first field is the address
    while (true) {
        size_t start = line.find_first_not_of(kBlank);
        if (start == std::string_view::npos)
            return false;
        line.remove_prefix(start);
        size_t end = line.find_first_of(kBlank);
        std::string_view field = line.substr(0, end);
        if (!address && toLowerAscii(field) == wanted)
            return true;
        address = false;
        if (end == std::string_view::npos)
            return false;
        line.remove_prefix(end);
    }
}

bool hostsMapsHost(std::string_view text, std::string_view host) {
    for (auto line : linesOf(text))
        if (lineMapsHost(line, host))
            return true;
    return false;
}

std::vector<std::string> linesNamingHost(std::string_view text, std::string_view host) {
    std::vector<std::string> found;
    // An empty name is contained in every line, so it would report the whole file.
    if (host.empty())
        return found;
    const std::string wanted = toLowerAscii(host);
    for (auto line : linesOf(text))
        if (containsText(toLowerAscii(line), wanted))
            found.emplace_back(line);
    return found;
}

std::vector<std::string> otherLinesNamingHost(std::string_view text, std::string_view host) {
    std::vector<std::string> found = linesNamingHost(text, host);
    // Exact comparison: the same entry with a space for the tab, or with a trailing "\r", stays in
    // the result.
    std::erase(found, hostsEntryLine(host));
    return found;
}
