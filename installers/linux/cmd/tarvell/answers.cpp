#include "answers.h"

#include "comum/text.h"

std::string normalizarResposta(std::string_view answer) {
    std::string s = toLowerAscii(trimSpace(answer));
    // Capitals of the Latin-1 block (U+00C0..U+00DE but U+00D7) are two bytes, 0xC3 then 0x80..0x9E; the
    // small letter is 0x20 further on.
    for (size_t i = 0; i + 1 < s.size(); ++i) {
        auto lead = static_cast<unsigned char>(s[i]);
        auto next = static_cast<unsigned char>(s[i + 1]);
        if (lead == 0xC3 && next >= 0x80 && next <= 0x9E && next != 0x97) {
            s[i + 1] = static_cast<char>(next + 0x20);
            ++i;
        }
    }
    return s;
}

bool respostaNegativa(const std::string& normalizedAnswer) {
    return normalizedAnswer == "n" || normalizedAnswer == "nao" || normalizedAnswer == "não" ||
           normalizedAnswer == "no";
}

bool recusaReinstalacao(std::string_view line) {
    std::string answer = normalizarResposta(line);
    return respostaNegativa(answer.substr(0, answer.find_first_of(" \t\r\v\f")));
}
