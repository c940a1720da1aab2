#include "hosts_cleanup.h"

#include "comum/shell_quote.h"

namespace {

// Every character that an extended regular expression or the sed "/" delimiter would read
// specially is escaped, so the name matches only itself ("." is a dot, not any character).
std::string regexLiteral(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (std::string_view(".[]{}()\\*+?^$|/").find(c) != std::string_view::npos)
            out += '\\';
        out += c;
    }
    return out;
}

bool usableHostName(std::string_view name) {
    if (name.empty())
        return false;
    for (char c : name)
        if (c == '\n' || c == '\r' || c == ' ' || c == '\t' || c == '#' || c == '\0')
            return false;
    return true;
}

} // namespace

std::vector<std::string> hostsSedProgram(std::string_view hostName) {
    const std::string h = regexLiteral(hostName);
    // The name as a host field: after the address (and any other names), before white space, a
    // comment or the end of the line.
    const std::string field = "^([^#]*[^#[:space:]])[[:space:]]+" + h + "([[:space:]]|#|$)";
    return {
        // An empty line followed by an entry that maps only our name: both go.
        "/^[[:space:]]*$/{",
        "$b",
        "N",
        "/\\n[[:space:]]*[^#[:space:]]+[[:space:]]+" + h + "[[:space:]]*(#.*)?$/d",
        "P",
        "D",
        "}",
        // Comment lines and lines without the field are left alone.
        "/^[[:space:]]*#/b",
        "/" + field + "/!b",
        ":a",
        "s/" + field + "/\\1\\2/",
        "ta",
        // Nothing but the address is left: the line mapped only our name.
        "/^[[:space:]]*[^#[:space:]]+[[:space:]]*(#.*)?$/d",
    };
}

std::optional<std::string> hostsCleanupCmd(std::string_view hostsText, std::string_view hostName,
                                           const std::string& hostsPath) {
    if (!usableHostName(hostName) || hostsText.find(hostName) == std::string_view::npos)
        return std::nullopt;
    std::string cmd = "sed -i -E";
    for (const auto& piece : hostsSedProgram(hostName))
        cmd += " -e " + shellQuote(piece);
    return cmd + " " + shellQuote(hostsPath);
}
