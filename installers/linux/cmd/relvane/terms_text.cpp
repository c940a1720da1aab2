/*
 * Loads the terms of use, treating an unusable file as no terms. Only the blank test looks at
 * trimmed text; the text returned keeps its surrounding white space.
 */
#include "terms_text.h"

#include "comum/files.h"
#include "comum/safe_file.h"
#include "comum/text.h"
#include "update_log.h"

std::string loadTermsText(const std::string& path) {
    if (path.empty())
        return "";
    auto content = readRegularFile(path, termsSizeLimit);
    if (!content.ok()) {
        if (pathExistsNoFollow(path))
            logUpdate("termo de uso ignorado: %s", content.error.message.c_str());
        return "";
    }
    std::string text = validUtf8(content.value);
    return trimSpace(text).empty() ? "" : text;
}
