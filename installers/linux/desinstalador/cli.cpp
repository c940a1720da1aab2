/*
 * Runs the uninstaller's text dialogue: prints the found items under numbers, reads a choice, asks
 * for confirmation, removes the chosen items and prints what came of it, then detects again and
 * starts over. The numbers typed are positions in the vector just printed, so the list must not
 * change between printing it and reading the answer. One reader serves both questions in every
 * round, because a single read may bring in several answers at once.
 */
#include "cli.h"

#include "comum/fd_io.h"
#include "comum/text.h"
#include "removal.h"
#include "uninstall_log.h"

#include <cerrno>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

// Reads standard input a line at a time through one buffer, kept for the whole dialogue.
class LineReader {
  public:
    // The next line without its newline; at the end of input or on an error, whatever was read.
    std::string readLine() {
        std::string line;
        while (true) {
            // Refilled only once the buffer is used up: bytes after a new line stay for the next
            // question, so a piped "1\ns\n" answers both the choice and the confirmation.
            if (pos_ == len_) {
                ssize_t n = readSome(0, buf_, sizeof buf_);
                // A closed input ends the dialogue: an empty choice selects nothing and an empty
                // confirmation cancels.
                if (n <= 0)
                    return line;
                pos_ = 0;
                len_ = static_cast<size_t>(n);
            }
            while (pos_ < len_) {
                char c = buf_[pos_++];
                if (c == '\n')
                    return line;
                line += c;
            }
        }
    }

  private:
    char buf_[4096];
    size_t pos_ = 0;
    size_t len_ = 0;
};

std::string itemLabel(const InstallItem& item) {
    if ((item.Type == "Debian" || item.Type == "RPM") && !item.Package.empty())
        return item.Name + " - pacote: " + item.Package;
    // The brackets in the list are empty for an item without a type, so its path is shown to tell
    // it apart.
    if (item.Type.empty() && !item.Path.empty())
        return item.Name + " - " + item.Path;
    return item.Name;
}

void printList(const std::vector<InstallItem>& items) {
    std::printf("Foram encontrados %zu itens:\n", items.size());
    for (size_t i = 0; i < items.size(); ++i)
        std::printf("%zu) [%s] %s\n", i + 1, items[i].Type.c_str(), itemLabel(items[i]).c_str());
}

std::string prompt(LineReader& reader, const char* text) {
    std::fputs(text, stdout);
    // The question ends without a new line, so it could stay in the stdio buffer while the reader
    // waits on descriptor 0.
    std::fflush(stdout);
    return reader.readLine();
}

// Digits with at most one leading sign; a sign alone or an empty piece is refused.
bool isWholeNumber(const std::string& piece) {
    size_t i = (piece[0] == '+' || piece[0] == '-') ? 1 : 0;
    if (i == piece.size())
        return false;
    for (; i < piece.size(); ++i)
        if (piece[i] < '0' || piece[i] > '9')
            return false;
    return true;
}

// The 1-based position the number names, or 0 when it names none (zero, negative, beyond the list,
// or too large for any list).
size_t listPosition(const std::string& number, size_t count) {
    if (number[0] == '-')
        return 0;
    size_t value = 0;
    for (char c : number) {
        if (c == '+')
            continue;
        value = value * 10 + static_cast<size_t>(c - '0');
        // Checked after each digit, so a long number stops before it can overflow: with 3 items,
        // "12999" ends at 12.
        if (value > count)
            return 0;
    }
    return value;
}

// With three items, "1, x,,9" selects the first, reports "x", and passes over the empty piece and
// the 9 in silence.
std::vector<InstallItem> selectionFrom(const std::string& answer, const std::vector<InstallItem>& items) {
    if (toLowerAscii(answer) == "all")
        return items;
    std::vector<InstallItem> selection;
    for (const auto& raw : splitString(answer, ",")) {
        std::string piece = trimSpace(raw);
        if (piece.empty())
            continue;
        if (!isWholeNumber(piece)) {
            std::printf("Ignorando entrada inválida: %s\n", piece.c_str());
            continue;
        }
        if (size_t pos = listPosition(piece, items.size()); pos >= 1)
            selection.push_back(items[pos - 1]);
    }
    return selection;
}

} // namespace

void runCLI(std::vector<InstallItem> items) {
    logUninstall("CLI mode detected — %zu uninstall candidates found", items.size());
    LineReader reader;
    while (true) {
        if (items.empty()) {
            std::printf("Nenhum item do Quilmar Kovant encontrado.\n");
            return;
        }
        printList(items);
        std::string answer = trimSpace(prompt(
            reader,
            "Digite os números separados por vírgula (ex: 1,3) ou 'all' para todos (ou 'q' para sair): "));
        if (toLowerAscii(answer) == "q")
            return;
        std::vector<InstallItem> selection = selectionFrom(answer, items);
        if (selection.empty()) {
            std::printf("Nenhum item selecionado. Saindo.\n");
            return;
        }
        std::string confirmText = formatText("Confirma desinstalar %zu item(s)? (s/N): ", selection.size());
        std::string confirmation = trimSpace(toLowerAscii(prompt(reader, confirmText.c_str())));
        // Anything else cancels, a bare Enter included.
        if (confirmation != "s" && confirmation != "sim" && confirmation != "y") {
            std::printf("Cancelado.\n");
            return;
        }
        for (const auto& line : uninstallItems(selection))
            std::printf("%s\n", line.c_str());
        std::fflush(stdout);
        // Detected afresh, so an item whose removal failed is offered again under its new number.
        items = detectAll();
    }
}
