#include "hosts_cleanup.h"

#include "comum/hosts_entry.h"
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

bool holdsEntry(std::string_view text, const std::string& entry) {
    for (size_t at = text.find(entry); at != std::string_view::npos; at = text.find(entry, at + 1)) {
        size_t end = at + entry.size();
        if ((at == 0 || text[at - 1] == '\n') && (end == text.size() || text[end] == '\n'))
            return true;
    }
    return false;
}

} // namespace

std::vector<std::string> hostsSedProgram(std::string_view hostName) {
    const std::string e = regexLiteral(hostsEntryLine(hostName)); // the tab stays a literal tab
    // Each rule takes the last match (the greedy prefix) and, once one has changed the text, "t" ends
    // the program: one line goes, the one the installer appended.
    return {
        // The empty line that the installer wrote above its entry goes with it (the whole file when it
        // was empty).
        "s/^(.*\\n)?\\n" + e + "(\\n|$)/\\1/",
        "t",
        // The file had no final new line: the installer's new line ended its last line.
        "s/^(.*[^\\n])\\n" + e + "\\n$/\\1/",
        "t",
        // A copy of the exact entry without the empty line above it.
        "s/^(.*\\n)?" + e + "(\\n|$)/\\1/",
    };
}

std::optional<std::string> hostsCleanupCmd(std::string_view hostsText, std::string_view hostName,
                                           const std::string& hostsPath) {
    if (!usableHostName(hostName) || !holdsEntry(hostsText, hostsEntryLine(hostName)))
        return std::nullopt;
    std::string sed = "sed -z -E";
    for (const auto& piece : hostsSedProgram(hostName))
        sed += " -e " + shellQuote(piece);
    // Written as the installer writes: a temporary file beside the link's target, synced, renamed over
    // it, and the directory synced, so that a power loss leaves the old file or the new one. A linked
    // file stays a link; owner and mode are carried over. A file that cannot be renamed over (a mount
    // point of its own, bind-mounted by a container) is written over in place, cut and synced: never
    // emptied first.
    const std::string path = shellQuote(hostsPath);
    return "hosts_real=$(readlink -e -- " + path +
           ") && hosts_dir=$(dirname -- \"$hosts_real\") && "
           "hosts_tmp=$(mktemp --suffix=.tmp -- \"$hosts_dir/.$(basename -- "
           "\"$hosts_real\").XXXXXXXXXXXXXXXX\") && "
           "{ " +
           sed +
           " \"$hosts_real\" > \"$hosts_tmp\" && chmod --reference=\"$hosts_real\" -- \"$hosts_tmp\" && "
           "chown --reference=\"$hosts_real\" -- \"$hosts_tmp\" && sync -- \"$hosts_tmp\" && "
           "if mv -f -T -- \"$hosts_tmp\" \"$hosts_real\" 2>/dev/null; then sync -- \"$hosts_dir\"; else "
           "dd if=\"$hosts_tmp\" of=\"$hosts_real\" conv=notrunc,fsync status=none && "
           "truncate -s \"$(stat -c %s -- \"$hosts_tmp\")\" -- \"$hosts_real\" && sync -- \"$hosts_real\"; "
           "fi; }; "
           "hosts_status=$?; rm -f -- \"$hosts_tmp\"; [ $hosts_status -eq 0 ]";
}

HostsCleanup planHostsCleanup(std::string_view hostsText, const std::optional<std::string>& recordText,
                              std::string_view hostName, const std::string& hostsPath) {
    if (!recordText || !recordSaysEntryAdded(*recordText, hostName))
        return {std::nullopt, linesNamingHost(hostsText, hostName)};
    return {hostsCleanupCmd(hostsText, hostName, hostsPath), otherLinesNamingHost(hostsText, hostName)};
}
