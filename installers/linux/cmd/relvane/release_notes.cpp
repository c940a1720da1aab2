/*
 * Finds the text of the release notes and always returns something to show. A given file settles
 * the matter without any request. Otherwise the candidate URLs are tried in order, the first 200
 * with a body wins, and each failure is logged before the next try.
 */
#include "release_notes.h"

#include "comum/download_server.h"
#include "comum/files.h"
#include "comum/http.h"
#include "comum/safe_file.h"
#include "update_log.h"

#include <chrono>
#include <vector>

namespace {

// 1,048,576 bytes, for the file and for each download.
const std::size_t kMaxNotesBytes = 1 << 20;

} // namespace

std::string loadReleaseNotes(const std::string& changelogFile, const std::string& changelogURL,
                             const PlainVersion& newVersion) {
    if (!changelogFile.empty()) {
        // Never a FIFO or a device (which would hold the start for ever), never more than the cap.
        auto content = readRegularFile(changelogFile, kMaxNotesBytes);
        // An unreadable file and an empty one end alike, in the fallback text.
        if (content.ok() && !content.value.empty())
            return content.value;
        return noReleaseNotesText;
    }

    std::vector<std::string> candidates;
    if (!changelogURL.empty())
        candidates.push_back(changelogURL);
    std::string derived = releaseNotesURL(downloadBaseURL(), newVersion.text());
    // Equal URLs are tried once, so a failing address does not cost a second wait.
    if (derived != changelogURL)
        candidates.push_back(derived);

    for (const std::string& url : candidates) {
        logUpdate("tentando baixar changelog de: %s", url.c_str());
        HttpRequest req;
        req.url = url;
        // Applies to each candidate separately.
        req.timeout = std::chrono::seconds(5);
        req.maxBody = kMaxNotesBytes;
        HttpResponse res = httpRequest(req);
        if (res.error) {
            logUpdate("erro ao baixar changelog (%s): %s", url.c_str(), res.error.message.c_str());
            continue;
        }
        if (res.status == 200) {
            // An empty page is no use to the reader, so the next candidate gets its turn.
            if (res.body.empty())
                continue;
            logUpdate("changelog baixado com sucesso (%zu bytes) de %s", res.body.size(), url.c_str());
            return res.body;
        }
        logUpdate("changelog não encontrado (%s): HTTP %ld", url.c_str(), res.status);
    }
    return noReleaseNotesText;
}
