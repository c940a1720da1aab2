/*
 * Runs checkUpdateOffer on literal option sets and compares the offer or the refusal. The cases
 * cover a full set of options, the fewest that still give an offer, new versions that must be
 * refused and a current version that must be dropped.
 */
#include "update_offer.h"

#include <gtest/gtest.h>

namespace {

TEST(UpdateOffer, IsMadeOnceWithEverythingTheDownloadNeeds) {
    UpdateOfferCheck check =
        checkUpdateOffer({.currentVersion = "4.5.1",
                          .newVersion = "4.6.0",
                          .changelogURL = "https://d/4.6.0/RELEASE_NOTES_4.6.0.md",
                          .downloadURL = "https://d/4.6.0/Quilmar-Kovant-4.6.0-Linux-x86_64.bin",
                          .outputDir = "/home/ana/Downloads",
                          .installerPath = "/home/ana/Downloads/x.bin",
                          .configPath = "/home/ana/.kovant/update_config.json"});
    ASSERT_TRUE(check.offer);
    const UpdateOffer& o = *check.offer;
    EXPECT_FALSE(check.currentIgnored);
    EXPECT_EQ(o.currentVersion, "4.5.1");
    EXPECT_EQ(o.newVersion.text(), "4.6.0");
    EXPECT_TRUE(o.autonomous());
    EXPECT_EQ(o.signatureURL, "https://d/4.6.0/Quilmar-Kovant-4.6.0-Linux-x86_64.bin.minisig");
    EXPECT_EQ(o.notesURL, "https://d/4.6.0/RELEASE_NOTES_4.6.0.md");
    // The given path is carried over untouched, though its "x.bin" differs from the installer
    // name, which is built from the version.
    EXPECT_EQ(o.installerPath, "/home/ana/Downloads/x.bin");
    EXPECT_EQ(o.configPath, "/home/ana/.kovant/update_config.json");
    EXPECT_EQ(o.installerName, "Quilmar-Kovant-4.6.0-Linux-x86_64.bin");
    EXPECT_EQ(o.downloadedFile, "/home/ana/Downloads/Quilmar-Kovant-4.6.0-Linux-x86_64.bin");
}

TEST(UpdateOffer, WithoutDownloadAddressOrOutputDirectory) {
    UpdateOfferCheck check = checkUpdateOffer({.newVersion = "4.6.0"});
    ASSERT_TRUE(check.offer);
    EXPECT_FALSE(check.offer->autonomous());
    // Without a download address this must be empty, not a bare ".minisig" that would look like an
    // address.
    EXPECT_EQ(check.offer->signatureURL, "");
    // With no output directory the name stands alone, without a leading slash.
    EXPECT_EQ(check.offer->downloadedFile, "Quilmar-Kovant-4.6.0-Linux-x86_64.bin");
}

// A version that is not plain never becomes a path or an address: there is no offer at all.
TEST(UpdateOffer, Refusals) {
    struct Case {
        const char* newVersion;
        const char* refusal;
    };
    const Case cases[] = {
        {"", "relvane: --new-version é obrigatório"},
        {"../../.bashrc", "relvane: --new-version inválido: use uma versão simples como 4.6.0"},
        {"../../etc", "relvane: --new-version inválido: use uma versão simples como 4.6.0"},
    };
    for (const auto& c : cases) {
        // The download address is present in each case, so only the version can be the cause of
        // the refusal.
        UpdateOfferCheck check =
            checkUpdateOffer({.newVersion = c.newVersion, .downloadURL = "https://d/x.bin"});
        EXPECT_FALSE(check.offer) << c.newVersion;
        // Compared as a prefix, because the message for an invalid version goes on to list the
        // accepted characters.
        EXPECT_TRUE(check.refusal.starts_with(c.refusal)) << check.refusal;
    }
}

TEST(UpdateOffer, ACurrentVersionThatIsNotPlainCountsAsNone) {
    // The plain "4.5.1" at the start is not salvaged: the whole text is dropped, while the offer
    // for 4.6.0 still stands.
    UpdateOfferCheck check = checkUpdateOffer({.currentVersion = "4.5.1; rm -rf ~", .newVersion = "4.6.0"});
    ASSERT_TRUE(check.offer);
    EXPECT_TRUE(check.currentIgnored);
    EXPECT_EQ(check.offer->currentVersion, "");
}

} // namespace
