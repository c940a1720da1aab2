// The update preferences file, which any program of the user may have written. Whatever it holds,
// reading it gives a record that is written and read back unchanged, and every snooze time that reads
// as a moment reads back as the same moment once written the way relvane writes it.
#include "comum/update_config.h"
#include "comum/clock_text.h"
#include "fuzz_check.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("TZ", "America/Sao_Paulo", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    updateConfig cfg = decodeUpdateConfig(std::string(reinterpret_cast<const char*>(data), size));
    updateConfig again = decodeUpdateConfig(encodeUpdateConfig(cfg.AlwaysUpdate, cfg.SnoozedVersions));
    FUZZ_CHECK(again.AlwaysUpdate == cfg.AlwaysUpdate && again.SnoozedVersions == cfg.SnoozedVersions,
               "o registro escrito e lido de novo mudou");
    for (const auto& [version, when] : cfg.SnoozedVersions) {
        (void)isSnoozed(cfg, version, 1700000000);
        auto moment = parseRfc3339(when);
        if (moment) {
            auto back = parseRfc3339(rfc3339Local(*moment));
            FUZZ_CHECK(back && *back == *moment, "o momento escrito lê outro momento");
        }
    }
    return 0;
}
